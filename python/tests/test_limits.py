"""One table of limits: the program (a column file), ``simulate`` (a scene) and the low level
(``columns``) refuse the same column with the same value and range, and warn for the same
columns computed beyond the ocean model's fitted range; frequencies outside 1-1000 GHz are
refused at every entry."""

import subprocess
import warnings

import numpy as np
import pytest
import xarray as xr

import fourstream
from fourstream.sensors import Channel, Sensor

# A clear column from the ground up: height m, pressure hPa, temperature K, relative humidity %.
LEVELS = [(0, 1010.0, 295.0, 80.0), (1000, 900.0, 288.0, 70.0), (3000, 700.0, 275.0, 50.0),
          (8000, 360.0, 245.0, 30.0), (15000, 120.0, 210.0, 5.0)]
BASE = {"surface": "ocean", "surface_parameter": 35.0, "surface_temperature": 290.0, "wind_speed": 5.0}
LAND = {"surface": "emissivity", "surface_parameter": 0.9}

# (case, settings of the spoiled column, level (k, temperature) or None, channel GHz,
#  "refuse" or "warn", words every message holds)
CASES = [
    ("ocean at 320 K", {"surface_temperature": 320.0}, None, 89.0, "refuse",
     ["320 K", "271 .. 313", ": the ocean model holds for liquid sea water"]),
    ("ocean at 320 K with wind 90 m/s", {"surface_temperature": 320.0, "wind_speed": 90.0}, None, 89.0, "refuse",
     ["320 K", "271 .. 313", ": the ocean model holds for liquid sea water"]),
    ("frozen ocean at 265 K", {"surface_temperature": 265.0}, None, 89.0, "refuse", ["265 K", "271 .. 313"]),
    ("ocean wind 90 m/s", {"wind_speed": 90.0}, None, 89.0, "refuse",
     ["90 m/s", "0 .. 70", ": the ocean model's foam cover reaches the whole surface at about 70 m/s"]),
    ("land wind 101 m/s", {**LAND, "wind_speed": 101.0}, None, 89.0, "refuse", ["101", "0 .. 100"]),
    ("land surface at 99 K", {**LAND, "surface_temperature": 99.0}, None, 89.0, "refuse", ["99", "100 .. 400"]),
    ("salinity 50", {"surface_parameter": 50.0}, None, 89.0, "refuse", ["50", "0 .. 45"]),
    ("air at 401 K", {}, (2, 401.0), 89.0, "refuse", ["401", "100 .. 400"]),
    ("ocean wind 40 m/s", {"wind_speed": 40.0}, None, 89.0, "warn",
     ["40 m/s", "0 .. 35 m/s the ocean model is fitted for", "; its results are extrapolated"]),
    ("ocean at 420 GHz", {}, None, 420.0, "warn",
     ["420", "1.4 .. 410 GHz the ocean model is fitted for; its results are extrapolated"]),
    ("land wind 90 m/s", {**LAND, "wind_speed": 90.0}, None, 89.0, "none", []),
    ("ocean wind 35 m/s at 410 GHz", {"wind_speed": 35.0, "surface_temperature": 313.0}, None, 410.0, "none", []),
]
IDS = [c[0] for c in CASES]


def column_text(settings: dict, level) -> str:
    lines = [f"{k} = {v}" for k, v in settings.items()]
    for k, (z, p, t, rh) in enumerate(LEVELS):
        if level is not None and level[0] == k:
            t = level[1]
        lines.append(f"{z} {p} {t} {rh} 0 0 0 0 0")
    return "\n".join(lines) + "\n"


def scene_of(settings: dict, level) -> xr.Dataset:
    """Two pixels along x: pixel 0 the base column, pixel 1 the spoiled one."""
    z, p, t, rh = (np.array([lv[i] for lv in LEVELS], dtype=np.float64) for i in range(4))
    t2 = np.stack([t, t])
    if level is not None:
        t2[1, level[0]] = level[1]
    spoiled = {**BASE, **settings}
    per_pixel = lambda key: np.array([BASE[key], spoiled[key]])  # noqa: E731
    kind = {"ocean": 0, "emissivity": 1}
    ds = xr.Dataset({
        "p": (("x", "level"), np.stack([p, p]), {"units": "hPa"}),
        "t": (("x", "level"), t2, {"units": "K"}),
        "z": (("x", "level"), np.stack([z, z]), {"units": "m"}),
        "rh": (("x", "level"), np.stack([rh, rh]), {"units": "%"}),
        "ts": ("x", per_pixel("surface_temperature"), {"standard_name": "surface_temperature", "units": "K"}),
        "wind": ("x", per_pixel("wind_speed"), {"standard_name": "wind_speed", "units": "m s-1"}),
        "surface_type": ("x", np.array([0, kind[spoiled["surface"]]], dtype=np.int32)),
    })
    param = per_pixel("surface_parameter")
    if spoiled["surface"] == "ocean":
        ds["sss"] = ("x", param, {"units": "psu"})
    else:
        ds["emissivity"] = ("x", param, {"units": "1"})
    return ds


def sensor_at(ghz: float) -> Sensor:
    return Sensor(name="one", kind="conical", channels=(Channel(f"{ghz:g}V", ghz, (), "V", (), 52.8),))


def lowlevel_args(settings: dict, level) -> dict:
    """The keyword arguments of ``columns`` for the base and the spoiled column, their vapour
    from the program's reader of the base column."""
    z, p, t, rh = (np.array([lv[i] for lv in LEVELS], dtype=np.float32) for i in range(4))
    v = fourstream._core.vapour_from_relative_humidity(p, t, rh.astype(np.float64))
    t2 = np.stack([t, t])
    if level is not None:
        t2[1, level[0]] = level[1]
    spoiled = {**BASE, **settings}
    return dict(pressure=np.stack([p, p]), temperature=t2, height=np.stack([z, z]), vapour=np.stack([v, v]),
                surface=[BASE["surface"], spoiled["surface"]],
                surface_parameter=[BASE["surface_parameter"], spoiled["surface_parameter"]],
                surface_temperature=[BASE["surface_temperature"], spoiled["surface_temperature"]],
                wind_speed=[BASE["wind_speed"], spoiled["wind_speed"]], threads=1)


@pytest.mark.parametrize("case, settings, level, ghz, expect, words", CASES, ids=IDS)
def test_the_program_and_python_refuse_and_warn_alike(program, tmp_path, case, settings, level, ghz, expect,
                                                      words):
    path = tmp_path / "spoiled.col"
    path.write_text(column_text({**BASE, **settings}, level))
    r = subprocess.run([program, "run", str(path), "--channels", f"{ghz:g}"], capture_output=True, text=True,
                       timeout=60)
    ds = scene_of(settings, level)
    args = lowlevel_args(settings, level)
    with warnings.catch_warnings(record=True) as scene_warned:
        warnings.simplefilter("always")
        try:
            fourstream.simulate(ds, sensor_at(ghz), threads=1)
            scene_error = None
        except ValueError as e:
            scene_error = str(e)
    with warnings.catch_warnings(record=True) as low_warned:
        warnings.simplefilter("always")
        try:
            fourstream.columns(**args, channels=[ghz])
            low_error = None
        except ValueError as e:
            low_error = str(e)
    scene_warned = [str(w.message) for w in scene_warned if issubclass(w.category, RuntimeWarning)]
    low_warned = [str(w.message) for w in low_warned if issubclass(w.category, RuntimeWarning)]

    if expect == "refuse":
        assert r.returncode != 0 and "warning" not in r.stderr, r.stderr
        assert scene_error is not None and "'x': 1" in scene_error, scene_error
        assert low_error is not None and low_error.startswith("column 1: "), low_error
        for text in (r.stderr, scene_error, low_error):
            for w in words:
                assert w in text, (w, text)
    else:
        assert r.returncode == 0, r.stderr
        assert scene_error is None and low_error is None, (scene_error, low_error)
        program_warned = [line for line in r.stderr.splitlines() if "warning" in line]
        if expect == "warn":
            assert len(program_warned) == 1 and len(scene_warned) == 1 and len(low_warned) == 1, \
                (program_warned, scene_warned, low_warned)
            if ghz <= 410:  # the wind: the spoiled pixel only (a channel names the first ocean pixel)
                assert "{'x': 1}" in scene_warned[0] and "{'x': 0}" not in scene_warned[0], scene_warned
            for text in (program_warned[0], scene_warned[0], low_warned[0]):
                for w in words:
                    assert w in text, (w, text)
        else:
            assert not program_warned and not scene_warned and not low_warned, \
                (program_warned, scene_warned, low_warned)


def test_the_table_is_the_programs():
    t = fourstream.LIMITS
    assert (t["ocean_surface_temperature"]["lo"], t["ocean_surface_temperature"]["hi"]) == (271.0, 313.0)
    assert t["ocean_wind_speed"]["kind"] == "refuse" and t["ocean_fitted_wind_speed"]["kind"] == "warn"
    assert t["air_pressure"]["range"] == "(0, 1200]" and t["angle"]["range"] == "[0, 90)"
    assert all(v["reason"] for v in t.values())
    # the ocean model's limits carry the words of their messages, which every entry prints
    assert all(bool(v["message"]) == k.startswith("ocean_") for k, v in t.items())
    # The scene reader's bounds are the table's.
    from fourstream.quantities import BOUNDS
    assert BOUNDS["air_temperature"] == (t["air_temperature"]["lo"], t["air_temperature"]["hi"], True)


def test_a_land_column_without_emissivity_is_the_programs(program, tmp_path):
    # the default land emissivity (0.9) is the same for a column file and for a scene, bit for bit
    path = tmp_path / "land.col"
    path.write_text(column_text({"surface": "emissivity", "surface_temperature": BASE["surface_temperature"],
                                 "wind_speed": BASE["wind_speed"]}, None))
    r = subprocess.run([program, "run", str(path), "--channels", "18.7", "--format", "csv", "--exact"],
                       capture_output=True, text=True, timeout=60, check=True)
    row = r.stdout.splitlines()[1].split(",")
    ds = scene_of(LAND, None).drop_vars("emissivity")
    out = fourstream.simulate(ds, sensor_at(18.7), threads=1, top=None)
    assert out.attrs["land_emissivity"] == "0.9 (default)"
    assert np.float32(row[4]) == out["brightness_temperature"].values[1, 0], (row, out["brightness_temperature"].values)


@pytest.mark.parametrize("channels, words", [
    ([1e-9], "1e-09 GHz is outside 1 .. 1000"),
    ([1e6], "1e+06 GHz is outside 1 .. 1000"),
    ([(995.0, 10.0)], "upper sideband (1005 GHz) outside 1 .. 1000"),
    ([(5.0, 4.5)], "lower sideband (0.5 GHz) outside 1 .. 1000"),
])
def test_frequencies_outside_the_model_are_refused_at_every_entry(program, tmp_path, channels, words):
    args = lowlevel_args({}, None)
    with pytest.raises(ValueError, match=r"channels\[0\]\.(centre|offset): .*" + words.replace("(", r"\(")
                       .replace(")", r"\)").replace(".", r"\.").replace("+", r"\+")):
        fourstream.columns(**args, channels=channels)
    ch = channels[0]
    centre, offsets = (ch, ()) if np.ndim(ch) == 0 else (ch[0], (ch[1],))
    with pytest.raises(ValueError, match="outside 1 .. 1000 GHz"):
        Channel("c", centre, offsets, "V")
    sensor_file = tmp_path / "s.toml"
    sensor_file.write_text(f'name = "s"\nkind = "cross-track"\n[[channel]]\nname = "c"\nfrequency = {centre!r}\n'
                           + (f"offsets = [{offsets[0]!r}]\n" if offsets else "") + 'polarization = "V"\n')
    with pytest.raises(ValueError, match="outside 1 .. 1000 GHz"):
        Sensor.from_file(sensor_file)
    label = f"{centre!r}" + (f"+-{offsets[0]!r}" if offsets else "")
    col = tmp_path / "c.col"
    col.write_text(column_text(BASE, None))
    r = subprocess.run([program, "run", str(col), "--channels", label], capture_output=True, text=True, timeout=60)
    assert r.returncode != 0 and "outside 1 .. 1000 GHz" in r.stderr, r.stderr
