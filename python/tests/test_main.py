"""``python -m fourstream``: the bundled scene end to end, its summary and its errors."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import fourstream
from fourstream import __main__ as entry

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def run(*args, cwd=None, umask=None):
    # The child imports the package this test imported, from any working folder.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(fourstream.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package_parent] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    command = [PYTHON, "-m", "fourstream", *args]
    if umask is not None:
        # Set by a shell, not by preexec_fn, which is unsafe in this threaded process.
        command = ["sh", "-c", f"umask {umask:03o} && exec \"$@\"", "sh", *command]
    return subprocess.run(command, capture_output=True, text=True, cwd=cwd, env=env, timeout=600)


def test_end_to_end_writes_tb_nc_and_a_map_and_prints_the_summary(tmp_path):
    out = tmp_path / "out"                                   # made by the program
    r = run("--size", "8", "--threads", "2", "--output-dir", str(out), umask=0o022)
    assert r.returncode == 0, r.stderr
    tb = xr.open_dataset(out / "tb.nc")["brightness_temperature"].load()
    assert tb.sizes["y"] == 8 and tb.sizes["x"] == 8 and np.isfinite(tb.values).all()
    names = [str(c) for c in tb["channel"].values]
    assert len(names) == 13                                  # GMI
    # Every channel's row holds the minimum, mean and maximum of the written file.
    rows = {m[0]: tuple(map(float, m[1:])) for m in
            re.findall(r"^(\S+)\s+[\d.]+\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)$", r.stdout, re.M)}
    assert sorted(rows) == sorted(names)
    for name in names:
        v = tb.sel(channel=name).values.astype(float)
        assert rows[name] == pytest.approx((v.min(), v.mean(), v.max()), abs=0.006), name
    assert "64 columns" in r.stdout and "61 levels" in r.stdout
    assert re.search(r"^time: [\d.]+ s, \d+ columns per second on 2 threads$", r.stdout, re.M)
    assert f"wrote {out / 'tb.nc'} and {out / 'tb_map.png'}" in r.stdout
    img = __import__("matplotlib.image", fromlist=["imread"]).imread(str(out / "tb_map.png"))
    assert len(np.unique(img.reshape(-1, img.shape[-1]), axis=0)) > 50
    for name in ("tb.nc", "tb_map.png"):                     # an ordinary new file
        assert (out / name).stat().st_mode & 0o777 == 0o644
    assert sorted(os.listdir(out)) == ["tb.nc", "tb_map.png"]   # no temporary left
    # The eyewall's winds exceed what the ocean model is fitted for: said in the command's words,
    # one line, without Python's source line.
    assert r.stderr.startswith("python -m fourstream: warning: wind_speed beyond the 0 .. 35 m/s"), r.stderr
    assert len(r.stderr.splitlines()) == 1 and ".py:" not in r.stderr


def test_quiet_prints_nothing_and_still_writes(tmp_path):
    r = run("--size", "2", "--quiet", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""
    assert xr.open_dataset(tmp_path / "tb.nc")["brightness_temperature"].sizes["x"] == 2
    assert (tmp_path / "tb_map.png").stat().st_size > 0


@pytest.mark.parametrize("args, message", [
    (["--size", "0"], "argument --size: 0 is not at least 1"),
    (["--size", "2000"], "argument --size: 2000 is more than 1024"),
    (["--threads", "two"], "argument --threads: 'two' is not a whole number"),
    (["--colour"], "unrecognized arguments: --colour"),
])
def test_bad_options_end_with_one_line_and_status_1(args, message):
    r = run(*args)
    assert r.returncode == 1
    assert r.stderr == f"python -m fourstream: error: {message}\n"
    assert r.stdout == ""


def test_an_output_dir_that_is_a_file_is_an_error(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    r = run("--size", "2", "--output-dir", str(blocker))
    assert r.returncode == 1
    assert r.stderr.startswith("python -m fourstream: error: ") and r.stderr.count("\n") == 1
    assert "Traceback" not in r.stderr and blocker.read_text() == "x"


def test_an_unknown_sensor_is_an_error(tmp_path):
    r = run("--size", "2", "--sensor", "no-such-radiometer", "--output-dir", str(tmp_path))
    assert r.returncode == 1
    assert r.stderr.startswith("python -m fourstream: error: ") and r.stderr.count("\n") == 1
    assert "no-such-radiometer" in r.stderr and os.listdir(tmp_path) == []


GMI = ["10.65V", "10.65H", "18.7V", "18.7H", "23.8V", "36.64V", "36.64H", "89V", "89H",
       "166V", "166H", "183.31+-3V", "183.31+-7V"]


@pytest.mark.parametrize("names, want", [
    (GMI, ["10.65H", "18.7V", "36.64V", "89V", "166V", "183.31+-7V"]),
    (["a", "b", "c"], ["a", "b", "c"]),
    ([f"c{k}" for k in range(1, 23)], ["c1", "c5", "c9", "c14", "c18", "c22"]),
    (["89V", "x", "y", "z", "w", "u", "t"], ["89V", "x", "y", "w", "u", "t"]),   # one is not enough
])
def test_map_channels(names, want):
    assert entry._map_channels(names) == want


@pytest.mark.parametrize("x_km, altitude_km", [(0.0, 833.0), (160.0, 833.0), (-75.0, 870.0), (1000.0, 824.0)])
def test_swath_centre_zenith_by_vectors(x_km, altitude_km):
    r = entry.EARTH_RADIUS_KM
    theta = abs(x_km) / r
    ground = r * np.array([np.sin(theta), np.cos(theta)])
    satellite = np.array([0.0, r + altitude_km])
    sight = satellite - ground
    cos_zenith = sight @ (ground / r) / np.linalg.norm(sight)
    assert entry.swath_centre_zenith(x_km, altitude_km) == pytest.approx(np.degrees(np.arccos(cos_zenith)), abs=1e-9)


def test_a_cross_track_sounder_sees_the_scene_at_its_swath_centre(tmp_path):
    r = run("--size", "6", "--sensor", "mhs", "--output-dir", str(tmp_path))
    assert r.returncode == 0, r.stderr
    assert "sensor: MHS, 5 channels" in r.stdout
    out = xr.open_dataset(tmp_path / "tb.nc")
    zenith = out["sensor_zenith_angle"].transpose("y", "x", ...).values    # per channel, too
    want = entry.swath_centre_zenith(out["x"].values, 870.0)[:, None] if zenith.ndim == 3 else \
        entry.swath_centre_zenith(out["x"].values, 870.0)
    np.testing.assert_allclose(zenith, np.broadcast_to(want, zenith.shape), atol=1e-4)
    assert 9.0 < zenith.max() < 14.0 and zenith.min() < 3.0
