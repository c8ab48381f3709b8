"""Scenes on a Dask cluster: the same bits as in memory, whatever the chunking and failures."""

import os
import signal
import numpy as np
import pytest
import xarray as xr

import fourstream
import scene_fixtures as sf
from fourstream import distributed as fd

distributed = pytest.importorskip("distributed")

VARIABLES = ("brightness_temperature", "brightness_temperature_clear_sky", "solver", "sensor_zenith_angle",
             "liquid_water_path", "ice_water_path")


@pytest.fixture(scope="module")
def client():
    """A LocalCluster of two worker processes, one thread each."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as c:
        yield c


def grid_scene(ny=3, nx=5, nlev=30):
    """A small (y, x, level) scene: every column a little different."""
    rows = [sf.scene(nx=nx, nlev=nlev) for _ in range(ny)]
    ds = xr.concat(rows, dim="y")
    ds["t"] = (ds["t"] + xr.DataArray(np.arange(ny, dtype=np.float64), dims="y") * 0.7).assign_attrs(ds["t"].attrs)
    ds = ds.transpose("y", "x", ...)
    return ds.assign_coords(y=np.arange(ny) * 10.0, x=np.arange(nx) * 10.0)


def assert_same(a: xr.Dataset, b: xr.Dataset):
    for v in VARIABLES:
        if v in b:
            np.testing.assert_array_equal(a[v].values, b[v].values, err_msg=v)
            assert a[v].dims == b[v].dims
    for c in ("channel", "frequency", "polarization"):
        np.testing.assert_array_equal(a[c].values, b[c].values)


def test_block_chunks_merge_small_blocks():
    sizes = {"y": 100, "x": 40}
    # blocks of 10 x 40 = 400 columns grow along y to >= 1000 columns, in whole chunks of y
    assert fd.block_chunks(sizes, ["y", "x"], {"y": 10, "x": 40}, 1000) == {"y": 30, "x": 40}
    # big enough already: kept; never beyond the dim
    assert fd.block_chunks(sizes, ["y", "x"], {"y": 50, "x": 40}, 1000) == {"y": 50, "x": 40}
    assert fd.block_chunks(sizes, ["y", "x"], {"y": 10, "x": 40}, 10 ** 6) == {"y": 100, "x": 40}
    assert fd._blocks({"y": 7, "x": 3}, ["y", "x"], 7) == [{"y": slice(0, 3)}, {"y": slice(3, 6)}, {"y": slice(6, 7)}]


@pytest.mark.parametrize("chunks, columns_per_block", [
    ({"y": 1, "x": 5}, 1),       # one row per block
    ({"y": 2, "x": 2}, 1),       # uneven chunks in both dims
    ({"y": 1, "x": 1}, 4),       # single columns, merged into blocks of >= 4
    ({"y": 3, "x": 5}, 1),       # one block
])
def test_lazy_scene_equals_the_in_memory_result(client, chunks, columns_per_block):
    ds = grid_scene()
    want = fourstream.simulate(ds, sf.conical(), clear_sky=True, threads=1)
    lazy = fourstream.simulate(ds.chunk(chunks), sf.conical(), clear_sky=True,
                               columns_per_block=columns_per_block)
    assert lazy["brightness_temperature"].chunks is not None  # lazy until computed
    got = lazy.compute()
    assert_same(got, want)
    assert got.attrs["sensor"] == want.attrs["sensor"]


def test_lazy_scene_with_per_pixel_angles(client):
    ds = grid_scene()
    angle = xr.DataArray(np.linspace(0, 60, ds.sizes["y"] * ds.sizes["x"]).reshape(ds.sizes["y"], ds.sizes["x"]),
                         dims=("y", "x"))
    want = fourstream.simulate(ds, sf.cross_track(), angle=angle, threads=1)
    got = fourstream.simulate(ds.chunk({"y": 1}), sf.cross_track(), angle=angle.chunk({"y": 1}),
                              columns_per_block=1).compute()
    assert_same(got, want)


def test_scene_file_equals_simulate_even_when_a_worker_is_killed(client, tmp_path):
    ds = grid_scene(ny=8, nx=5)
    path = tmp_path / "scene.nc"
    ds.to_netcdf(path)
    want = fourstream.simulate(xr.open_dataset(path), sf.conical(), threads=1)

    # a plain run, two columns per block (rows of 5 columns)
    out = tmp_path / "tb.nc"
    stats = fd.run_scene(path, sf.conical(), out, client=client, columns_per_block=5, progress=False)
    assert stats["blocks"] == 8 and stats["columns"] == 40
    with xr.open_dataset(out) as got:
        assert_same(got, want)
        assert set(got.data_vars) == set(want.data_vars)

    # a worker process killed while it computes a block, once the first block is written:
    # its blocks are computed again
    out2 = tmp_path / "tb2.nc"
    killed = []

    def kill_once(done, total, columns):
        if killed:
            return
        busy = [w for w, keys in client.processing().items() if keys]
        if busy:
            pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

    fd.run_scene(path, sf.conical(), out2, client=client, columns_per_block=5, in_flight=4, progress=False,
                 on_block=kill_once)
    assert killed, "no worker was busy when a block was written"
    client.wait_for_workers(2, timeout=60)
    assert killed[0] not in client.run(os.getpid).values()  # the nanny started a new process
    with xr.open_dataset(out2) as got:
        assert_same(got, want)
    assert not (tmp_path / "tb2.nc.part").exists()


def test_scene_command(tmp_path):
    import subprocess
    import sys
    ds = grid_scene(ny=4, nx=3)
    path = tmp_path / "scene.nc"
    ds.to_netcdf(path)
    sensor = tmp_path / "imager.toml"
    sensor.write_text(fourstream.sensors.get("gmi").to_toml())
    want = fourstream.simulate(xr.open_dataset(path), "gmi", clear_sky=True, threads=1)
    out = tmp_path / "out.nc"
    run = [sys.executable, "-m", "fourstream", "scene"]
    r = subprocess.run(run + [str(path), "--sensor", str(sensor), "--output", str(out), "--chunks", "3",
                              "--workers", "2", "--clear-sky"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert "12 columns in 4 blocks" in r.stdout
    with xr.open_dataset(out) as got:
        assert_same(got, want)
    bad = tmp_path / "bad.nc"
    hot = ds.copy(deep=True)
    hot["t"][2, 1, 5] = -4.0
    hot.to_netcdf(bad)
    for args, message in [
        ([str(tmp_path / "missing.nc"), "--sensor", "gmi", "--output", str(out)], "missing.nc: no such file"),
        ([str(path), "--sensor", "nosuch", "--output", str(out)], "unknown sensor 'nosuch'"),
        ([str(path), "--sensor", "gmi"], "--output"),
        ([str(tmp_path), "--sensor", "gmi", "--output", str(out)], "not a regular file"),
        ([str(bad), "--sensor", "gmi", "--output", str(out), "--chunks", "3", "--workers", "1"],
         "-4 K at {'y': 2, 'x': 1, 'level': 5}"),   # the pixel in the scene, not in its block
    ]:
        r = subprocess.run(run + args, capture_output=True, text=True, timeout=60)
        assert r.returncode == 1 and message in r.stderr and "Traceback" not in r.stderr, r.stderr
    assert not (tmp_path / "out.nc.part").exists()


def test_lazy_scene_errors_name_the_pixel_in_the_scene(client):
    ds = grid_scene()
    ds["t"][2, 3, 4] = -4.0
    with pytest.raises(ValueError, match=r"-4 K at \{'y': 2, 'x': 3, 'level': 4\}"):
        fourstream.simulate(ds.chunk({"y": 1}), sf.conical(), columns_per_block=1).compute()


def test_a_lazy_scene_without_columns_gives_an_empty_result():
    ds = sf.scene(nx=3).isel(x=slice(0, 0)).chunk()
    out = fourstream.simulate(ds, sf.conical())
    assert out["brightness_temperature"].shape == (0, 4)
    assert set(out.data_vars) >= {"brightness_temperature", "solver"}


def test_a_scheduler_without_workers_is_an_error_not_a_wait(tmp_path, monkeypatch):
    sf.scene(nx=2).to_netcdf(tmp_path / "in.nc")
    monkeypatch.setattr(fd, "WORKER_WAIT", 1.0)
    with distributed.LocalCluster(n_workers=0, processes=False, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as c:
        with pytest.raises(ValueError, match="the Dask scheduler has no worker: none joined within 1 s"):
            fd.run_scene(tmp_path / "in.nc", "gmi", tmp_path / "out.nc", client=c, progress=False)
    assert os.listdir(tmp_path) == ["in.nc"]


def test_a_corrupted_chunk_is_named_with_its_file_variable_and_block(client, tmp_path):
    ds = grid_scene(ny=6, nx=4, nlev=30)
    rng = np.random.default_rng(1)
    ds["t"] = ds["t"] + xr.DataArray(rng.normal(0.0, 0.01, ds["t"].shape), dims=ds["t"].dims)
    ds["t"].attrs.update(units="K", standard_name="air_temperature")
    path = tmp_path / "scene.nc"
    ds.to_netcdf(path, encoding={"t": {"zlib": True, "chunksizes": (1, 4, 30)}})
    # Garbage in the middle of the compressed chunk of row y = 3 (its place from HDF5's index).
    h5py = pytest.importorskip("h5py")
    with h5py.File(path, "r") as f:
        info = f["t"].id.get_chunk_info_by_coord((3, 0, 0))
    raw = bytearray(path.read_bytes())
    middle = info.byte_offset + info.size // 2
    raw[middle:middle + 32] = bytes(range(200, 232))
    path.write_bytes(bytes(raw))
    with pytest.raises(ValueError,
                       match=rf"{path}: variable 't' cannot be read in the block y 3\.\.3: NetCDF: HDF error"):
        fd.run_scene(path, "gmi", tmp_path / "out.nc", client=client, columns_per_block=4, progress=False)
    assert not (tmp_path / "out.nc").exists()


def test_the_scene_command_names_its_own_angle_option(tmp_path):
    import subprocess
    import sys
    sf.scene(nx=2).to_netcdf(tmp_path / "in.nc")
    run = [sys.executable, "-m", "fourstream", "scene", str(tmp_path / "in.nc"), "--sensor", "mhs", "--output",
           str(tmp_path / "out.nc"), "--workers", "1", "--quiet"]
    r = subprocess.run(run, capture_output=True, text=True, timeout=300)
    assert r.returncode == 1 and "pass --angle DEG or give the scene a sensor_zenith_angle" in r.stderr, r.stderr
    assert "angle=" not in r.stderr
    r = subprocess.run(run + ["--angle", "30"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    want = fourstream.simulate(xr.open_dataset(tmp_path / "in.nc"), "mhs", angle=30.0, threads=1)
    with xr.open_dataset(tmp_path / "out.nc") as got:
        np.testing.assert_array_equal(got["brightness_temperature"].values, want["brightness_temperature"].values)
