"""The air above a scene's top: the AFGL atmospheres, the join, the switch, the cut-top table."""

import warnings

import numpy as np
import pytest

import fourstream
import scene_fixtures as sf
from fourstream import climatology
from fourstream import profiles
from fourstream.sensors import Channel, Sensor


@pytest.mark.parametrize("lat, month, name", [
    (10.0, 1, "tropical"), (-29.0, 0, "tropical"), (45.0, 7, "midlatitude_summer"), (45.0, 1, "midlatitude_winter"),
    (-45.0, 1, "midlatitude_summer"), (-45.0, 7, "midlatitude_winter"), (70.0, 6, "subarctic_summer"),
    (-70.0, 6, "subarctic_winter"), (45.0, 0, "us_standard"), (np.nan, 7, "us_standard"),
])
def test_atmosphere_by_latitude_and_month(lat, month, name):
    assert climatology.choose([lat], [month])[0] == name


def test_afgl_tables_are_whole_and_hydrostatic():
    for name in climatology.ATMOSPHERES:
        a = climatology.atmosphere(name)
        assert len(a["pressure"]) == 50 and a["height"][-1] == 120000.0
        assert (np.diff(a["pressure"]) < 0).all() and (a["mixing_ratio"] > 0).all()
        # each 1 km step of the lowest 10 km follows the hypsometric equation within 1 %
        dz = 287.05 * 0.5 * (a["temperature"][:10] + a["temperature"][1:11]) / 9.80665 * np.log(
            a["pressure"][:10] / a["pressure"][1:11])
        np.testing.assert_allclose(dz, 1000.0, rtol=2e-2)
    with pytest.raises(ValueError, match="'arctic' is not an AFGL atmosphere"):
        climatology.atmosphere("arctic")


def test_extension_joins_without_a_step_and_says_so():
    ds = sf.scene(nx=2).assign_coords(latitude=("x", [15.0, 50.0]), time=np.datetime64("2026-07-01"))
    with pytest.warns(UserWarning, match=r"2 of 2 column\(s\) extended above their top \(at up to 67.69\d* hPa\) "
                                         r"to 2.2\de-05 hPa with the AFGL midlatitude_summer, tropical"):
        r = fourstream.simulate(ds, sf.conical())
    assert r.attrs["top"].startswith("2 of 2 column(s) extended")
    cols = profiles.read_columns(ds)
    n = cols.nlev
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        profiles.extend_top(cols, ds, "climatology")
    for k, name in enumerate(("tropical", "midlatitude_summer")):
        a = climatology.atmosphere(name)
        p, t, z = cols.p[k, :cols.nlevels[k]], cols.t[k, :cols.nlevels[k]], cols.z[k, :cols.nlevels[k]]
        top = n - 1
        # the column's own levels unchanged, from the ground up
        np.testing.assert_array_equal(p[:n], (ds["p"].values[k] / 100.0).astype(np.float32))
        # no step at the join: from the top to the first level above, the climatology's own change
        # plus the part of the shift at the top that fades over that much of a decade of pressure
        tc = np.interp(-np.log([p[top], p[top + 1]]), -np.log(a["pressure"]), a["temperature"])
        fade = np.log(p[top] / p[top + 1]) / np.log(10.0)
        assert abs(t[top + 1] - t[top]) <= abs(tc[1] - tc[0]) + fade * abs(t[top] - tc[0]) + 1e-3
        assert z[top + 1] > z[top] and p[top + 1] < 0.98 * p[top]
        # a decade of pressure above the top the climatology is itself again
        far = p < p[top] / 10.0
        np.testing.assert_allclose(t[far], np.interp(-np.log(p[far]), -np.log(a["pressure"]), a["temperature"]),
                                   rtol=1e-6)
    # switched off, or a top already above 1 hPa: the scene as it is, without a word
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        off = fourstream.simulate(ds, sf.conical(), top=None)
        high = sf.scene(nx=1)
        z, p, t, q = sf.profile(30, top_km=60.0)    # a top at 0.3 hPa
        for name, v in (("p", p * 100.0), ("z", z), ("t", t)):
            high[name] = (("x", "level"), v[None], high[name].attrs)
        high_r = fourstream.simulate(high, sf.conical())
    assert "top" not in high_r.attrs
    assert "top" not in off.attrs
    assert not np.array_equal(off["brightness_temperature"].values, r["brightness_temperature"].values)


def test_extension_by_name_or_profile():
    ds = sf.scene(nx=1)
    with pytest.warns(UserWarning, match="subarctic_winter"):
        named = fourstream.simulate(ds, sf.conical(), top="subarctic_winter")
    a = climatology.atmosphere("subarctic_winter")
    with pytest.warns(UserWarning, match="the given profile"):
        given = fourstream.simulate(ds, sf.conical(), top=a)
    np.testing.assert_array_equal(named["brightness_temperature"].values, given["brightness_temperature"].values)
    with pytest.raises(ValueError, match="'polar' is not an AFGL atmosphere"):
        fourstream.simulate(ds, sf.conical(), top="polar")


def test_extension_of_a_relative_humidity_scene():
    # Relative humidity has no vapour density where the saturation pressure exceeds the
    # pressure (about 1.5 hPa and 264 K above a 20 km top): the added levels carry a density.
    ds = sf.scene(nx=2)
    p, t = ds["p"].values / 100.0, ds["t"].values
    e = ds["q"].values * p / (0.622 + 0.378 * ds["q"].values)
    es = 6.1121 * np.exp(17.502 * (t - 273.15) / (t - 32.18))      # over water, for the scene only
    rh = ds.drop_vars("q")
    rh["rh"] = (("x", "level"), np.minimum(100.0 * e / es, 100.0), {"standard_name": "relative_humidity", "units": "%"})
    with pytest.warns(UserWarning, match="extended above their top"):
        r = fourstream.simulate(rh, sf.conical())
        q = fourstream.simulate(ds, sf.conical())
    tb_rh, tb_q = r["brightness_temperature"].values, q["brightness_temperature"].values
    assert np.isfinite(tb_rh).all()
    # the same air above the top (the join follows each scene's own top humidity)
    np.testing.assert_allclose(tb_rh, tb_q, atol=0.5)


# The cut-top table: the bundled cyclone (at 20 N in September) cut at 500, 300, 100 and 10 hPa,
# computed as it is and extended, against the full scene (bench/python/cut_top.py prints it).
FREQUENCIES = [("23.8", 23.8, ()), ("50.3", 50.3, ()), ("52.8", 52.8, ()), ("53.596", 53.596, ()),
               ("54.4", 54.4, ()), ("54.94", 54.94, ()), ("55.5", 55.5, ()), ("57.29", 57.29, ()),
               ("89", 89.0, ()), ("166", 166.0, ()), ("183.31+-1", 183.31, (1.0,)),
               ("183.31+-3", 183.31, (3.0,)), ("183.31+-7", 183.31, (7.0,))]


@pytest.fixture(scope="module")
def cut_top_table():
    scene = fourstream.scenes.tropical_cyclone(nx=4, ny=4).assign_coords(
        latitude=20.0, time=np.datetime64("2026-09-15T12:00"))
    s = Sensor(name="cut-top", kind="conical", altitude_km=833.0, max_scan_angle=None, description="",
               channels=tuple(Channel(n, f, o, "V", (), 52.8) for n, f, o in FREQUENCIES))
    full = fourstream.simulate(scene, s, clear_sky=True)
    out = {}
    for cut in (500.0, 300.0, 100.0, 10.0):
        keep = np.flatnonzero((scene["air_pressure"].values / 100.0 >= cut).all(axis=(0, 1)))
        part = scene.isel(level=keep)
        with pytest.warns(UserWarning, match="extended above their top"):
            ext = fourstream.simulate(part, s, clear_sky=True)
        bare = fourstream.simulate(part, s, clear_sky=True, top=None)
        for sky, var in (("clear", "brightness_temperature_clear_sky"), ("all", "brightness_temperature")):
            for kind, r in (("cut", bare), ("extended", ext)):
                out[(cut, sky, kind)] = np.abs(r[var].values.astype(np.float64) - full[var].values).mean(axis=(0, 1))
    return out


def test_cut_top_table(cut_top_table):
    t = cut_top_table
    for cut in (500.0, 300.0, 100.0, 10.0):
        bare, ext = t[(cut, "clear", "cut")], t[(cut, "clear", "extended")]
        # where the missing air matters (more than 1 K), the climatology takes at least 2/3 of the error away
        big = bare > 1.0
        assert (ext[big] < bare[big] / 3.0).all(), (cut, bare, ext)
        assert ext.max() < 7.0
        if cut <= 100.0:
            # a top at 100 hPa or above: within 1 K of the full scene, clear and cloudy
            assert ext.max() < 1.0 and t[(cut, "all", "extended")].max() < 1.0
    # the sounding channels peak high: a top at 500 hPa without the air above is tens of kelvin off
    assert t[(500.0, "clear", "cut")][FREQUENCIES.index(("57.29", 57.29, ()))] > 30.0


@pytest.mark.parametrize("parts, want", [
    # the counts added, the highest of the tops extended and the lowest new top
    ([(2, 4, 50.0, 1e-4, "the AFGL tropical atmosphere(s)"), (3, 4, 70.5, 2e-5, "the AFGL tropical atmosphere(s)")],
     (5, 8, 70.5, 2e-5, "the AFGL tropical atmosphere(s)")),
    # the atmospheres of every part
    ([(1, 2, 10.0, 1e-4, "the AFGL tropical atmosphere(s)"),
      (2, 2, 10.0, 1e-4, "the AFGL midlatitude summer, subarctic summer atmosphere(s)")],
     (3, 4, 10.0, 1e-4, "the AFGL midlatitude summer, subarctic summer, tropical atmosphere(s)")),
    ([(1, 3, 300.0, 2.25e-05, "the given profile")], (1, 3, 300.0, 2.25e-05, "the given profile")),
])
def test_top_notes_of_parts_merge_into_the_wholes(parts, want):
    notes = [profiles.top_note(*p) for p in parts]
    assert profiles.merge_top_notes(notes, want[1]) == profiles.top_note(*want)


def test_merging_refuses_what_is_not_a_top_note():
    with pytest.raises(ValueError, match="not top notes"):
        profiles.merge_top_notes(["levels dropped"], 4)
