"""The low level: the binding against the C++ program, threads, orders, angles and errors."""

import csv
import io
import pickle
import subprocess
import sys

import numpy as np
import pytest

import fourstream
from conftest import EXAMPLES

EXAMPLE_FILES = ["tropical_rain.col", "midlatitude_clear.col", "snowfall_land.col",
                 "us_standard_clear.col", "storm_full_height.col"]
CHANNELS = "10.65,23.8,36.64,89,166,183.31+-3,183.31+-7"
CHANNEL_LIST = [10.65, 23.8, 36.64, 89, 166, (183.31, 3), (183.31, 7)]
ANGLES = (0.0, 52.8)


def program_rows(program, path, up):
    args = [program, "run", str(path), "--format", "csv", "--exact", "--channels", CHANNELS,
            "--angle", ",".join(map(str, ANGLES))]
    if up:
        args.append("--up")
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return list(csv.DictReader(io.StringIO(out)))


@pytest.mark.parametrize("view", ["down", "up"])
@pytest.mark.parametrize("name", EXAMPLE_FILES)
def test_binding_equals_program_bit_for_bit(program, name, view):
    path = EXAMPLES / name
    rows = program_rows(program, path, view == "up")
    col = fourstream.read_column(path)
    assert len(rows) == len(ANGLES) * len(CHANNEL_LIST)
    for a, angle in enumerate(ANGLES):
        r = fourstream.column(**fourstream.arguments(col), channels=CHANNEL_LIST, angle=angle, view=view)
        for c in range(len(CHANNEL_LIST)):
            row = rows[a * len(CHANNEL_LIST) + c]
            assert float(row["angle_deg"]) == angle and row["view"] == view
            for key, field in (("tb_v", "tb_v_k"), ("tb_h", "tb_h_k"), ("lwp", "lwp_g_m2"), ("iwp", "iwp_g_m2")):
                assert r[key][c] == np.float32(row[field]), (name, view, angle, row["channel_ghz"], key)
            assert fourstream.SOLVERS[r["solver"][c]] == row["solver"]


def batch(n=12):
    """n columns cycling through the bundled 20 km examples (same level count), perturbed."""
    cols = [fourstream.arguments(fourstream.read_column(EXAMPLES / f))
            for f in ("tropical_rain.col", "midlatitude_clear.col", "snowfall_land.col")]
    assert len({len(c["pressure"]) for c in cols}) == 1
    rng = np.random.default_rng(1)
    out = {k: [] for k in ("pressure", "temperature", "height", "vapour", "cloud_liquid", "rain",
                           "cloud_ice", "snow", "graupel", "surface", "surface_parameter",
                           "surface_temperature", "wind_speed")}
    for k in range(n):
        c = cols[k % 3]
        dt = rng.uniform(-2, 2)
        s = rng.uniform(0.5, 1.5)
        for key in out:
            v = c[key]
            if key == "temperature":
                v = v + np.float32(dt)
            elif key in ("cloud_liquid", "rain", "cloud_ice", "snow", "graupel"):
                v = v * np.float32(s)
            out[key].append(v)
    return {k: (np.array(v) if k != "surface" else np.array(v)) for k, v in out.items()}


def test_results_do_not_depend_on_the_thread_count():
    b = batch()
    runs = [fourstream.columns(**b, channels=CHANNEL_LIST, angle=52.8, threads=t) for t in (1, 2, 3, None)]
    for r in runs[1:]:
        for key in ("tb_v", "tb_h", "lwp", "iwp", "solver"):
            np.testing.assert_array_equal(r[key], runs[0][key])
    # and a batch equals its columns one by one
    for k in (0, 4, 11):
        one = fourstream.column(**{key: v[k] for key, v in b.items()}, channels=CHANNEL_LIST, angle=52.8)
        np.testing.assert_array_equal(one["tb_v"], runs[0]["tb_v"][k])
        np.testing.assert_array_equal(one["tb_h"], runs[0]["tb_h"][k])


def test_levels_either_order_and_per_column_angles():
    b = batch(4)
    flipped = {k: (v[:, ::-1] if v.ndim == 2 else v) for k, v in b.items()}
    angles = np.array([0.0, 30.0, 52.8, 70.0])
    for view in ("down", "up"):
        r = fourstream.columns(**b, channels=[18.7, 89], angle=angles, view=view)
        f = fourstream.columns(**flipped, channels=[18.7, 89], angle=angles, view=view)
        np.testing.assert_array_equal(r["tb_v"], f["tb_v"])
        np.testing.assert_array_equal(r["tb_h"], f["tb_h"])
        for k, a in enumerate(angles):
            one = fourstream.columns(**{key: v[k:k + 1] for key, v in b.items()}, channels=[18.7, 89],
                                     angle=a, view=view)
            np.testing.assert_array_equal(one["tb_v"][0], r["tb_v"][k])
    # the angle matters: 0 and 70 degrees differ in polarisation over the ocean
    assert not np.array_equal(r["tb_v"][0], r["tb_v"][3])


def test_contents_on_layers():
    c = fourstream.arguments(fourstream.read_column(EXAMPLES / "tropical_rain.col"))
    nlev = len(c["pressure"])
    profile = {k: c[k] for k in ("pressure", "temperature", "height", "vapour")}
    common = dict(surface_temperature=c["surface_temperature"], wind_speed=c["wind_speed"], channels=[36.64, 89])
    # a uniform rain on levels is the same rain on every layer
    on_levels = fourstream.column(**profile, rain=np.full(nlev, 0.3), **common)
    on_layers = fourstream.column(**profile, rain=np.full(nlev - 1, 0.3), **common)
    np.testing.assert_array_equal(on_levels["tb_v"], on_layers["tb_v"])
    # rain in one layer only: more than nothing, less than everywhere
    one = np.zeros(nlev - 1, dtype=np.float32)
    one[-3] = 0.3
    some = fourstream.column(**profile, rain=one, **common)
    clear = fourstream.column(**profile, **common)
    assert some["lwp"][0] > 0 and clear["lwp"][0] == 0
    assert not np.array_equal(some["tb_v"], clear["tb_v"])


@pytest.mark.parametrize("change, message", [
    (dict(pressure=np.ones((2, 3))), "temperature: an array of shape"),
    (dict(surface="land"), "surface: 'land' is not a surface kind"),
    (dict(surface=7), "surface: 7 is not a surface code"),
    (dict(surface="emissivity", surface_parameter=None), "surface_parameter: needed for the surface 'emissivity'"),
    (dict(channels=[89, -3]), "channels[1]"),
    (dict(channels=[(183.31, 200)]), "channels[0]"),
    (dict(channels=[]), "channels: no channel given"),
    (dict(view="sideways"), "view: 'sideways'"),
    (dict(angle=95.0), "column 0: views[0].angle: 95"),
    (dict(threads=0), "threads: a whole number"),
    (dict(mixing_rule="XX"), "mixing_rule: 'XX'"),
    (dict(reflection="mirror"), "reflection: 'mirror'"),
    (dict(rain=np.ones((3, 5))), "contents: all on levels"),
    (dict(surface_temperature=-1.0), "column 0: surface_temperature: -1"),
    # Arguments that are not numbers are named, not a bare conversion error.
    (dict(channels=[None]), "channels[0]: None is not a number"),
    (dict(channels=["89"]), "channels[0]: '89' is not a number"),
    (dict(channels=[(183.31, "x")]), "channels[0]: 'x' is not a number"),
    (dict(rain_n0="many"), "rain_n0: 'many' is not a number"),
    (dict(graupel_density=None), "graupel_density: None is not a number"),
    (dict(snow_distribution=3), "snow_distribution: 3 is not a string"),
    (dict(surface_temperature="warm"), "surface_temperature: numbers are needed, not 'warm'"),
    (dict(wind_speed=[1, "x", 2]), "wind_speed: numbers are needed"),
])
def test_invalid_arguments_raise_value_error(change, message):
    b = batch(3)
    args = dict(b, channels=[89], angle=52.8)
    args.update(change)
    with pytest.raises(ValueError) as e:
        fourstream.columns(**args)
    assert message in str(e.value)


def test_an_invalid_column_is_named_by_its_index():
    b = batch(6)
    b["pressure"][4, 3] = b["pressure"][4, 2]  # not strictly monotonic
    with pytest.raises(ValueError, match=r"^column 4: levels\[3\]\.pressure"):
        fourstream.columns(**b, channels=[89], threads=2)


def test_read_column_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        fourstream.read_column(tmp_path / "missing.col")
    bad = tmp_path / "bad.col"
    bad.write_text((EXAMPLES / "midlatitude_clear.col").read_text().replace("surface = ocean", "surface = lava"))
    with pytest.raises(ValueError, match="bad.col:"):
        fourstream.read_column(bad)


def test_public_functions_pickle():
    for f in (fourstream.column, fourstream.columns, fourstream.read_column, fourstream.arguments):
        assert pickle.loads(pickle.dumps(f)) is f


def test_import_without_numpy_says_what_is_missing():
    code = "import sys; sys.modules['numpy'] = None; import fourstream"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode != 0
    assert "fourstream needs numpy" in r.stderr and "python3-numpy" in r.stderr


def _tb_of_batch(threads):
    b = batch(6)
    return fourstream.columns(**b, channels=[18.7, 89], angle=52.8, threads=threads)["tb_v"]


def test_concurrent_calls_from_python_threads_and_a_forked_child():
    import multiprocessing
    import threading
    want = _tb_of_batch(1)
    got = {}

    def call(key, threads):
        got[key] = _tb_of_batch(threads)

    # several Python threads at once, some on the pool, some on their own thread
    workers = [threading.Thread(target=call, args=(k, 2 if k % 2 else 1)) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=120)
    assert len(got) == 4
    for v in got.values():
        np.testing.assert_array_equal(v, want)
    # a child forked after the pool's threads started has none of them: it starts its own
    _tb_of_batch(2)
    with multiprocessing.get_context("fork").Pool(1) as p:
        child = p.apply_async(_tb_of_batch, (2,)).get(timeout=120)
    np.testing.assert_array_equal(child, want)


def test_the_gil_is_released_while_columns_compute():
    import threading
    import time
    b = batch(150)
    done = threading.Event()

    def compute():
        fourstream.columns(**b, channels=CHANNEL_LIST, angle=52.8, threads=1)
        done.set()

    def spin(until):
        n = 0
        while not until():
            n += 1
        return n

    # this thread's rate of Python work alone, then while the other thread computes
    t0 = time.perf_counter()
    alone = spin(lambda: time.perf_counter() - t0 > 0.2) / 0.2
    t = threading.Thread(target=compute)
    t0 = time.perf_counter()
    t.start()
    spins = spin(done.is_set)
    t.join()
    seconds = time.perf_counter() - t0
    assert seconds > 0.1  # long enough to tell
    # released, this thread keeps most of its pace; held, it would only run while the other
    # converts its arguments in Python (a few milliseconds)
    assert spins > 0.3 * alone * seconds, (spins, alone, seconds)
