"""fourstream.simulate: finding and converting a scene's variables, angles, level order,
output layout, failures and the netCDF round trip."""

import functools
import pickle

import numpy as np
import pytest
import xarray as xr

import fourstream
import scene_fixtures as sf
from scene_fixtures import Channel, Sensor

# The scenes here stop at 12-20 km and are compared with the low level, which has no air above
# a column's top: simulate computes them as they are (top=None), without the climatology above.
simulate = functools.partial(fourstream.simulate, top=None)

WINDOW = Sensor(name="w", kind="conical", altitude_km=None, max_scan_angle=None, description="",
                channels=(Channel("18.7V", 18.7, (), "V", (), 52.8), Channel("18.7H", 18.7, (), "H", (), 52.8),
                          Channel("89V", 89.0, (), "V", (), 52.8)))
FREQS = [18.7, 89.0]


def library_scene(nx=3, nlev=30, top_down=False):
    """A scene already in the library's units (hPa, K, m, g/m3), so that the low level's
    arguments are its numbers as they are."""
    z, p, t, q = sf.profile(nlev)
    rng = np.random.default_rng(7)
    temp = t[None, :] + rng.uniform(-1, 1, (nx, 1))
    vap = 1000.0 * q[None, :] * p[None, :] / (2.87 * temp) * rng.uniform(0.8, 1.0, (nx, 1))
    ds = xr.Dataset(coords={"x": np.arange(nx)})
    dims = ("x", "level")
    ds["pres"] = (dims, np.tile(p, (nx, 1)), {"units": "hPa"})
    ds["temp"] = (dims, temp, {"units": "K"})
    ds["height"] = (dims, np.tile(z, (nx, 1)), {"units": "m"})
    ds["vapour_density"] = (dims, vap, {"units": "g m-3"})
    scale = np.linspace(0.0, 1.0, nx)[:, None]
    for name, c in zip(("lwc", "rwc", "iwc", "swc", "gwc"), sf.cloud(z)):
        ds[name] = (dims, 1000.0 * c[None, :] * scale, {"units": "g m-3"})
    ds["ts"] = ("x", np.linspace(295.0, 302.0, nx), {"units": "K"})
    ds["wind_speed"] = ("x", np.linspace(2.0, 15.0, nx), {"units": "m/s"})
    if top_down:
        ds = ds.isel(level=slice(None, None, -1))
    return ds


def library_arguments(ds):
    """The low level's arguments for library_scene()."""
    f = lambda name: ds[name].transpose("x", "level").values  # noqa: E731
    return dict(pressure=f("pres"), temperature=f("temp"), height=f("height"), vapour=f("vapour_density"),
                cloud_liquid=f("lwc"), rain=f("rwc"), cloud_ice=f("iwc"), snow=f("swc"), graupel=f("gwc"),
                surface_temperature=ds["ts"].values, wind_speed=ds["wind_speed"].values)


def tb(ds, sensor=WINDOW, **kw):
    return simulate(ds, sensor, **kw)["brightness_temperature"].values


# --- the computation against the low level ---------------------------------------------------


def test_channels_are_the_low_level_results_bit_for_bit():
    ds = library_scene()
    r = simulate(ds, sf.conical())
    args = library_arguments(ds)
    low = fourstream.columns(**args, channels=[18.7, 89.0], angle=52.8)
    bt = r["brightness_temperature"]
    np.testing.assert_array_equal(bt.sel(channel="18.7V"), low["tb_v"][:, 0])
    np.testing.assert_array_equal(bt.sel(channel="18.7H"), low["tb_h"][:, 0])
    np.testing.assert_array_equal(bt.sel(channel="89V"), low["tb_v"][:, 1])
    # a double-sideband channel: the float64 mean of its two sidebands rounded to float32 is
    # the program's 0.5f * (lower + upper)
    dsb = fourstream.columns(**args, channels=[(183.31, 7.0)], angle=49.2)
    np.testing.assert_array_equal(bt.sel(channel="183.31+-7V"), dsb["tb_v"][:, 0])
    np.testing.assert_array_equal(r["solver"].sel(channel="89V"), low["solver"][:, 1])
    np.testing.assert_array_equal(r["sensor_zenith_angle"].sel(channel="183.31+-7V"), np.float32(49.2))
    # water paths: kg/m2 from the library's g/m2
    np.testing.assert_array_equal(r["liquid_water_path"], (low["lwp"][:, 0] / 1000.0).astype(np.float32))
    np.testing.assert_array_equal(r["ice_water_path"], (low["iwp"][:, 0] / 1000.0).astype(np.float32))
    assert r["liquid_water_path"][0] == 0 and r["liquid_water_path"][-1] > 0.1


@pytest.mark.parametrize("kept, lwp_positive, iwp_positive", [
    ("lwc", True, False), ("rwc", True, False), ("iwc", False, True), ("swc", False, True), ("gwc", False, True)])
def test_water_paths_count_the_right_species(kept, lwp_positive, iwp_positive):
    ds = library_scene().drop_vars([n for n in ("lwc", "rwc", "iwc", "swc", "gwc") if n != kept])
    r = simulate(ds, WINDOW)
    assert (r["liquid_water_path"][-1] > 0) == lwp_positive
    assert (r["ice_water_path"][-1] > 0) == iwp_positive


@pytest.mark.parametrize("form, key, name, units, value", [
    ("specific", "specific", "specific_humidity", "kg kg-1", lambda q: q),
    ("mixing_ratio", "mixing_ratio", "humidity_mixing_ratio", "kg/kg", lambda q: q / (1 - q)),
    ("rh", "rh", "relative_humidity", "%", lambda q: np.clip(q / 0.02 * 100, 0, 95)),
])
def test_conversions_equal_the_program_reader(tmp_path, form, key, name, units, value):
    # The program's column reader is the reference: the same numbers as a column file with
    # contents in kg/kg and as a scene give the same bits.
    z, p, t, q = sf.profile(25, top_km=15)
    h = value(q)
    cl = sf.cloud(z)
    rows = ["name = c", f"humidity = {key}", "contents = kg_kg", "surface_temperature = 300.5",
            "wind_speed = 7.25"]
    for k in range(len(z)):
        rows.append(" ".join(repr(float(v)) for v in (z[k], p[k], t[k], h[k]) + tuple(c[k] for c in cl)))
    path = tmp_path / "c.col"
    path.write_text("\n".join(rows) + "\n")
    ref = fourstream.column(**fourstream.arguments(fourstream.read_column(path)), channels=FREQS, angle=52.8)

    dims = ("level",)
    ds = xr.Dataset({
        "p": (dims, p, {"standard_name": "air_pressure", "units": "hPa"}),
        "t": (dims, t, {"standard_name": "air_temperature", "units": "K"}),
        "z": (dims, z, {"standard_name": "height", "units": "m"}),
        "h": (dims, h, {"standard_name": name, "units": units}),
        "ts": ((), 300.5, {"standard_name": "surface_temperature", "units": "K"}),
        "ws": ((), 7.25, {"standard_name": "wind_speed", "units": "m s-1"}),
    })
    for middle, c in zip(("cloud_liquid_water", "rain", "cloud_ice", "snow", "graupel"), cl):
        ds[middle] = (dims, c, {"standard_name": f"mass_fraction_of_{middle}_in_air", "units": "kg kg-1"})
    r = simulate(ds, WINDOW)
    np.testing.assert_array_equal(r["brightness_temperature"].values, [ref["tb_v"][0], ref["tb_h"][0], ref["tb_v"][1]])
    assert r["brightness_temperature"].dims == ("channel",)


# --- units ------------------------------------------------------------------------------------

# (variable of library_scene, new units, function from the library's value to the value in
# those units, by hand)
UNIT_CASES = [
    ("pres", "Pa", lambda v: v * 100.0),
    ("pres", "kPa", lambda v: v / 10.0),
    ("temp", "degC", lambda v: v - 273.15),
    ("height", "km", lambda v: v / 1000.0),
    ("vapour_density", "kg m-3", lambda v: v / 1000.0),
    ("vapour_density", "kg m**-3", lambda v: v / 1000.0),
    ("lwc", "kg/m3", lambda v: v / 1000.0),
    ("swc", "mg m-3", lambda v: v * 1000.0),
    ("wind_speed", "km h-1", lambda v: v * 3.6),
    ("ts", "degC", lambda v: v - 273.15),
]


@pytest.mark.parametrize("name, units, to", UNIT_CASES)
def test_unit_conversions(name, units, to):
    ds = library_scene()
    ref = tb(ds)
    ds2 = ds.copy()
    ds2[name] = (ds[name].dims, to(ds[name].values), {"units": units})
    np.testing.assert_allclose(tb(ds2), ref, rtol=0, atol=2e-4)
    with xr.set_options(keep_attrs=True):
        assert not np.array_equal(tb(ds2.assign({name: ds2[name] * 1.1})), ref)  # the variable is used


# humidity and hydrometeor forms: (standard name, units, value) pairs that are the same air
def humidity_scene(name, units, values, clouds=None):
    z, p, t, q = sf.profile(20, top_km=12)
    ds = xr.Dataset({
        "p": ("level", p, {"units": "hPa"}), "t": ("level", t, {"units": "K"}), "z": ("level", z, {"units": "m"}),
        "hum": ("level", values(q), {"standard_name": name, "units": units}),
        "ts": ((), 300.0, {"units": "K"}),
    })
    for k, (n, u, f) in enumerate(clouds or ()):
        ds[f"c{k}"] = ("level", f(sf.cloud(z)[k]), {"standard_name": n, "units": u})
    return ds


@pytest.mark.parametrize("a, b", [
    (("specific_humidity", "kg kg-1", lambda q: q), ("specific_humidity", "g kg-1", lambda q: q * 1000.0)),
    (("specific_humidity", "kg kg-1", lambda q: q), ("specific_humidity", "1", lambda q: q)),
    (("humidity_mixing_ratio", "kg/kg", lambda q: q), ("humidity_mixing_ratio", "g/kg", lambda q: q * 1e3)),
    (("relative_humidity", "%", lambda q: q * 3000.0), ("relative_humidity", "1", lambda q: q * 30.0)),
    (("relative_humidity", "%", lambda q: q * 3000.0), ("relative_humidity", "percent", lambda q: q * 3000.0)),
    (("mass_concentration_of_water_vapor_in_air", "g m-3", lambda q: q * 1000.0),
     ("mass_concentration_of_water_vapor_in_air", "kg m-3", lambda q: q)),
])
def test_humidity_units(a, b):
    np.testing.assert_allclose(tb(humidity_scene(*a)), tb(humidity_scene(*b)), rtol=0, atol=2e-4)


def test_specific_humidity_is_converted_through_the_mixing_ratio():
    # q = r / (1 + r): the same air as a specific humidity and as a mixing ratio
    r = lambda q: q  # noqa: E731
    q_of_r = lambda q: q / (1 + q)  # noqa: E731
    np.testing.assert_allclose(tb(humidity_scene("specific_humidity", "kg kg-1", q_of_r)),
                               tb(humidity_scene("humidity_mixing_ratio", "kg kg-1", r)), rtol=0, atol=2e-4)
    assert not np.allclose(tb(humidity_scene("specific_humidity", "kg kg-1", r)),
                           tb(humidity_scene("humidity_mixing_ratio", "kg kg-1", r)), rtol=0, atol=2e-3)


def test_mass_fractions_use_the_moist_air_density():
    # by hand: c (g/m3) = c (kg/kg) * rho * 1000, rho = (p - e)/(Rd T) + e/(Rv T), e = r p/(eps + r),
    # p in hPa with Rd = 2.87, Rv = 2.87/0.622 (the column reader's constants)
    z, p, t, q = sf.profile(20, top_km=12)
    p32, t32 = p.astype(np.float32).astype(np.float64), t.astype(np.float32).astype(np.float64)
    r = q / (1 - q)
    e = r * p32 / (0.622 + r)
    rho = (p32 - e) / (2.87 * t32) + e / (2.87 / 0.622 * t32)
    assert 1.0 < rho[0] < 1.25 and rho[-1] < 0.35
    rain = sf.cloud(z)[1]
    frac = humidity_scene("specific_humidity", "kg kg-1", lambda q: q,
                          [("mass_fraction_of_rain_in_air", "kg kg-1", lambda c: c)])
    conc = humidity_scene("specific_humidity", "kg kg-1", lambda q: q,
                          [("mass_concentration_of_rain_in_air", "g m-3", lambda c: (c * rho) * 1000.0)])
    np.testing.assert_array_equal(tb(frac), tb(conc))
    # on layers: the mean of the two levels' densities
    lay = 0.5 * (rho[:-1] + rho[1:])
    c_lay = 0.5 * (rain[:-1] + rain[1:])
    frac_l = frac.drop_vars("c0").assign(c0=("layer", c_lay, {"standard_name": "mass_fraction_of_rain_in_air",
                                                              "units": "kg kg-1"}))
    conc_l = frac.drop_vars("c0").assign(c0=("layer", (c_lay * lay) * 1000.0, {"units": "g m-3",
                                             "standard_name": "mass_concentration_of_rain_in_air"}))
    np.testing.assert_array_equal(tb(frac_l), tb(conc_l))
    assert not np.array_equal(tb(frac_l), tb(frac))


def test_the_density_is_the_column_models(tmp_path):
    # one implementation in double (the column model's moist_air_density): dry air is p/(Rd T)
    # exactly, vapour makes air lighter, and the column-file reader's kg/kg contents are
    # c * rho * 1000 with the same density, which the scene layer uses
    from fourstream import _core
    p = np.array([1013.25, 500.0], np.float32)
    t = np.array([288.15, 250.0], np.float32)
    dry = _core.moist_air_density(p, t, np.zeros(2))
    assert dry.dtype == np.float64
    assert (_core.RD_HPA, _core.EPS, _core.RV_HPA) == (2.87, 0.622, 2.87 / 0.622)  # Rd = 287, Rv = Rd/eps
    np.testing.assert_array_equal(dry, p.astype(np.float64) / (_core.RD_HPA * t.astype(np.float64)))
    assert abs(dry[0] - 1.225) < 1e-3
    assert (_core.moist_air_density(p, t, np.full(2, 0.02)) < dry).all()
    path = tmp_path / "kgkg.col"
    path.write_text("humidity = mixing_ratio\ncontents = kg_kg\n"
                    "0 1013.25 288.15 0.012 0 0.001 0 0 0\n5000 500 250 0.002 0 0.0005 0 0 0\n")
    col = _core.read_column(str(path))
    rho = _core.moist_air_density(col["pressure"], col["temperature"], np.array([0.002, 0.012]))
    np.testing.assert_array_equal(col["rain"], ((np.array([0.0005, 0.001]) * rho) * 1000.0).astype(np.float32))


def test_contents_on_layers_equal_the_low_level():
    ds = library_scene()
    args = library_arguments(ds)
    lay = ds.copy()
    for name, key in (("lwc", "cloud_liquid"), ("rwc", "rain"), ("iwc", "cloud_ice"), ("swc", "snow"),
                      ("gwc", "graupel")):
        v = ds[name].values
        lay[name] = (("x", "half"), 0.3 * v[:, :-1] + 0.7 * v[:, 1:], {"units": "g m-3"})
        args[key] = lay[name].values
    low = fourstream.columns(**args, channels=[89.0], angle=52.8)
    np.testing.assert_array_equal(tb(lay)[:, 2], low["tb_v"][:, 0])


def test_several_humidities_take_the_specific_one():
    ds = sf.scene()
    ref = tb(ds)
    both = ds.assign(rh=(("x", "level"), np.full(ds["q"].shape, 5.0),
                         {"standard_name": "relative_humidity", "units": "%"}))
    np.testing.assert_array_equal(tb(both), ref)
    assert "specific_humidity" in simulate(both, WINDOW).attrs["humidity_source"]


def test_short_names_and_geopotential():
    ds = sf.scene()
    ref = tb(ds)
    short = xr.Dataset({n: (ds[n].dims, ds[n].values, {"units": ds[n].attrs["units"]})
                        for n in ("p", "t", "q", "ts")}, coords=ds.coords)
    short["zg"] = (ds["z"].dims, ds["z"].values * 9.80665, {"units": "m2 s-2", "standard_name": "geopotential"})
    short["wspd"] = (ds["wind"].dims, ds["wind"].values, {"units": "m s-1"})
    for k, n in enumerate(("clwc", "crwc", "ciwc", "cswc", "cgwc")):
        src = list(v for v in ds.data_vars if v.startswith("q_"))[k]
        short[n] = (ds[src].dims, ds[src].values, {"units": "kg/kg"})
    np.testing.assert_allclose(tb(short), ref, rtol=0, atol=2e-4)


# --- geometry ---------------------------------------------------------------------------------


def test_per_pixel_angles_equal_single_pixels():
    ds = sf.scene(nx=2)
    ds["sza"] = ("x", [0.0, 53.0], {"standard_name": "sensor_zenith_angle", "units": "degree"})
    both = simulate(ds, sf.cross_track())
    for i, a in enumerate((0.0, 53.0)):
        one = simulate(ds.drop_vars("sza").isel(x=[i]), sf.cross_track(), angle=a)
        np.testing.assert_array_equal(both["brightness_temperature"][i], one["brightness_temperature"][0])
        np.testing.assert_array_equal(both["sensor_zenith_angle"][i], np.float32(a))
    assert not np.array_equal(both["brightness_temperature"][0], both["brightness_temperature"][1])
    # angle= overrides the scene's angles, as a DataArray over the horizontal dims too
    over = simulate(ds, sf.cross_track(), angle=xr.DataArray([53.0, 0.0], dims="x"))
    one = simulate(ds.isel(x=[0]).drop_vars("sza"), sf.cross_track(), angle=53.0)
    np.testing.assert_array_equal(over["brightness_temperature"][0], one["brightness_temperature"][0])


def test_conical_channels_group_by_incidence():
    ds = library_scene()
    r = simulate(ds, sf.conical(incidence=30.0, high_incidence=10.0))
    args = library_arguments(ds)
    np.testing.assert_array_equal(r["brightness_temperature"].sel(channel="89V"),
                                  fourstream.columns(**args, channels=[89.0], angle=30.0)["tb_v"][:, 0])
    np.testing.assert_array_equal(r["brightness_temperature"].sel(channel="183.31+-7V"),
                                  fourstream.columns(**args, channels=[(183.31, 7.0)], angle=10.0)["tb_v"][:, 0])


def test_looking_up_defaults_to_the_zenith():
    ds = library_scene()
    r = simulate(ds, sf.cross_track(), view="up")
    low = fourstream.columns(**library_arguments(ds), channels=[23.8], angle=0.0, view="up")
    np.testing.assert_array_equal(r["brightness_temperature"][:, 0], low["tb_v"][:, 0])
    assert r["brightness_temperature"].attrs["standard_name"] == "brightness_temperature"
    assert r["brightness_temperature"].sel(channel="23.8")[0] < 100   # the cold clear sky in a window


def test_a_dask_backed_scene():
    ds = sf.scene(nx=4)
    np.testing.assert_array_equal(tb(ds.chunk({"x": 2})), tb(ds))


def test_top_down_equals_bottom_up():
    for make in (sf.scene, library_scene):
        up, down = make(), make(top_down=True)
        a = simulate(up, sf.conical(), clear_sky=True)
        b = simulate(down, sf.conical(), clear_sky=True)
        for v in ("brightness_temperature", "brightness_temperature_clear_sky", "liquid_water_path", "solver"):
            np.testing.assert_array_equal(a[v], b[v])


def test_any_horizontal_dims_and_a_single_column():
    ds = sf.scene(nx=6)
    ref = tb(ds)
    grid = (ds.drop_vars("x").assign_coords(y=("x", [0, 0, 0, 1, 1, 1]), x2=("x", [0, 1, 2, 0, 1, 2]))
            .set_index(x=["y", "x2"]).unstack("x").rename(x2="x").transpose("y", "x", ...))
    assert grid["t"].dims == ("y", "x", "level")
    r = simulate(grid, WINDOW)
    assert r["brightness_temperature"].dims == ("y", "x", "channel")
    np.testing.assert_array_equal(r["brightness_temperature"].values.reshape(6, 3), ref)
    one = simulate(ds.isel(x=4), WINDOW)
    assert one["brightness_temperature"].dims == ("channel",)
    np.testing.assert_array_equal(one["brightness_temperature"], ref[4])
    # a profile variable shared by every column (pressure on a 1-D level coordinate)
    shared = ds.drop_vars("p").assign_coords(p=("level", ds["p"].values[0], dict(ds["p"].attrs)))
    np.testing.assert_array_equal(tb(shared), ref)


# --- surfaces ---------------------------------------------------------------------------------


def test_surface_kinds_and_parameters():
    ds = library_scene(nx=4)
    args = library_arguments(ds)
    low = fourstream.columns(**args, channels=[18.7], angle=52.8, surface=["ocean", "emissivity", "sea_ice", "snow"],
                             surface_parameter=[33.0, 0.8, 2, 1])
    flagged = ds.assign(
        st=("x", np.array([0, 1, 2, 3], dtype=np.int8), {"flag_values": np.array([0, 1, 2, 3], dtype=np.int8),
                                                         "flag_meanings": "sea land sea_ice snow",
                                                         "standard_name": "surface_type"}),
        salt=("x", [33.0, np.nan, np.nan, np.nan], {"standard_name": "sea_water_salinity", "units": "psu"}),
        emis=("x", [np.nan, 0.8, np.nan, np.nan], {"standard_name": "surface_emissivity", "units": "1"}))
    np.testing.assert_array_equal(tb(flagged)[:, 0], low["tb_v"][:, 0])
    # a land mask: land is an emissivity surface of 0.9 (the column files' default) unless the
    # scene gives one
    masked = ds.assign(lsm=("x", [0.0, 1.0, 0.2, 0.9], {"standard_name": "land_binary_mask", "units": "1"}))
    low = fourstream.columns(**args, channels=[18.7], angle=52.8, surface=["ocean", "emissivity", "ocean",
                                                                           "emissivity"],
                             surface_parameter=[35.0, 0.9, 35.0, 0.9])
    np.testing.assert_array_equal(tb(masked)[:, 1], low["tb_h"][:, 0])


def test_surface_temperature_defaults_to_the_lowest_level():
    ds = library_scene(top_down=True).drop_vars("ts")
    low_args = library_arguments(library_scene())
    low_args["surface_temperature"] = low_args["temperature"][:, 0]
    low = fourstream.columns(**low_args, channels=[18.7], angle=52.8)
    np.testing.assert_array_equal(tb(ds)[:, 0], low["tb_v"][:, 0])


def test_wind_from_its_components():
    ds = library_scene().drop_vars("wind_speed")
    ds["u10"] = ("x", [3.0, -6.0, 0.0], {"standard_name": "eastward_wind", "units": "m s-1"})
    ds["v10"] = ("x", [4.0, 8.0, 0.0], {"standard_name": "northward_wind", "units": "m s-1"})
    args = library_arguments(library_scene())
    args["wind_speed"] = [5.0, 10.0, 0.0]
    np.testing.assert_array_equal(tb(ds)[:, 1], fourstream.columns(**args, channels=[18.7])["tb_h"][:, 0])


# --- errors -----------------------------------------------------------------------------------


def with_value(ds, name, idx, value, units=None):
    out = ds.copy(deep=True)
    out[name][idx] = value
    if units:
        out[name].attrs["units"] = units
    return out


BASE = sf.scene(nx=4)
ERRORS = [
    ("missing pressure", BASE.drop_vars("p"), ["air_pressure"]),
    ("missing temperature", BASE.drop_vars("t"), ["air_temperature"]),
    ("missing height", BASE.drop_vars("z"), ["height"]),
    ("missing humidity", BASE.drop_vars("q"), ["humidity", "specific_humidity"]),
    ("unknown units", BASE.assign(t=BASE["t"].assign_attrs(units="F")), ["air_temperature 't'", "'F'"]),
    ("no units", BASE.assign(p=(BASE["p"].dims, BASE["p"].values, {"standard_name": "air_pressure"})),
     ["air_pressure 'p'", "no units"]),
    ("negative pressure", with_value(BASE, "p", (3, 5), -10.0),
     ["air_pressure 'p'", "-10 Pa", "'x': 3", "'level': 5"]),
    ("temperature below zero", with_value(BASE, "t", (3, 0), -5.0),
     ["air_temperature 't'", "-5 K", "{'x': 3, 'level': 0}"]),
    ("temperature in degC labelled K", BASE.assign(t=(BASE["t"].dims, BASE["t"].values - 273.15, BASE["t"].attrs)),
     ["air_temperature 't'", "outside 100 .. 400 K"]),
    ("not a number", with_value(BASE, "z", (1, 2), np.nan), ["height 'z'", "nan m", "'x': 1", "not a finite number"]),
    ("negative content", with_value(BASE, "q_rain", (2, 4), -1e-5),
     ["mass_fraction_of_rain_in_air 'q_rain'", "-1e-05", "'x': 2", "'level': 4"]),
    ("content in g/kg labelled kg/kg", BASE.assign(q_snow=(BASE["q_snow"].dims, BASE["q_snow"].values * 1000.0,
                                                           BASE["q_snow"].attrs)),
     ["mass_fraction_of_snow_in_air 'q_snow'", "outside 0 .. 0.1 kg kg-1"]),
    ("negative wind", with_value(BASE, "wind", 1, -3.0), ["wind_speed 'wind'", "-3 m s-1", "{'x': 1}"]),
    ("surface temperature in degC labelled K", BASE.assign(ts=("x", BASE["ts"].values - 273.15, BASE["ts"].attrs)),
     ["surface_temperature 'ts'", "27.85 K", "outside 100 .. 400 K"]),
    ("infinite humidity", with_value(BASE, "q", (0, 9), np.inf),
     ["specific_humidity 'q'", "inf", "not a finite number"]),
    ("non-monotonic pressure", with_value(BASE, "p", (2, 6), 90000.0), ["pixel {'x': 2}", "pressure"]),
    ("contents of two kinds", BASE.assign(q_rain=(("x", "lay"), BASE["q_rain"].values[:, 1:],
                                                  dict(BASE["q_rain"].attrs))), ["levels", "layers"]),
    ("contents on a wrong dim", BASE.assign(q_rain=(("x", "lay"), BASE["q_rain"].values[:, 3:],
                                                    dict(BASE["q_rain"].attrs))), ["q_rain", "'lay'", "27 values"]),
    ("a fraction with concentration units", BASE.assign(q_rain=BASE["q_rain"].assign_attrs(units="g m-3")),
     ["mass_fraction_of_rain_in_air 'q_rain'", "unknown units 'g m-3'"]),
    ("two pressures", BASE.assign(p2=BASE["p"]), ["air_pressure", "'p'", "'p2'"]),
    ("surface code", BASE.assign(st=("x", [0, 1, 7, 0], {"standard_name": "surface_type"})),
     ["surface_type 'st'", "7", "'x': 2"]),
    ("angle of 90 degrees", BASE.assign(sza=("x", [10.0, 90.0, 0.0, 0.0], {"standard_name": "sensor_zenith_angle",
                                                                           "units": "degree"})),
     ["sensor_zenith_angle 'sza'", "'x': 1"]),
]


@pytest.mark.parametrize("case, scene, words", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_name_the_variable_and_the_value(case, scene, words):
    with pytest.raises(ValueError) as e:
        simulate(scene, WINDOW)
    for w in words:
        assert w in str(e.value), (case, str(e.value))


def test_relative_humidity_limits():
    ds = humidity_scene("relative_humidity", "%", lambda q: q * 3000.0)
    for value, word in ((100.5, "100.5 %"), (-1.0, "-1 %")):
        bad = with_value(ds, "hum", 3, value)
        with pytest.raises(ValueError, match=f"relative_humidity 'hum': {word} at {{'level': 3}} is outside 0 .. 100"):
            simulate(bad, WINDOW)


def test_relative_humidity_where_it_cannot_be_converted():
    z = np.linspace(0.0, 55000.0, 12)
    ds = xr.Dataset({
        "p": ("level", 1000.0 * np.exp(-z / 7000.0), {"units": "hPa"}),
        "t": ("level", np.full(12, 280.0), {"units": "K"}),
        "z": ("level", z, {"units": "m"}),
        "rh": ("level", np.full(12, 10.0), {"units": "%"}),
    })
    # at 55 km (0.39 hPa) the saturation vapour pressure at 280 K (about 9.9 hPa) exceeds the pressure
    # (280 K, so that the ocean below, at the lowest level's temperature, is liquid)
    with pytest.raises(ValueError, match=r"relative_humidity 'rh': 10 % at \{'level': \d+\} cannot be converted"):
        simulate(ds, WINDOW)
    ok = ds.assign(q=("level", np.full(12, 1e-6), {"units": "kg kg-1"})).drop_vars("rh")
    assert np.isfinite(tb(ok)).all()


def test_argument_errors():
    ds = sf.scene()
    with pytest.raises(ValueError, match="options: unknown 'mixing'"):
        simulate(ds, WINDOW, options={"mixing": "EV"})
    with pytest.raises(ValueError, match="channel '23.8' has no nominal incidence"):
        simulate(ds, sf.cross_track())
    with pytest.raises(ValueError, match="view"):
        simulate(ds, WINDOW, view="sideways")
    with pytest.raises(ValueError, match="options: graupel_density: -1"):
        simulate(ds, WINDOW, options={"graupel_density": -1.0})
    with pytest.raises(ValueError, match="angle: 95 degrees"):
        simulate(ds, WINDOW, angle=95.0)


def test_options_reach_the_library():
    ds = library_scene()
    args = library_arguments(ds)
    r = simulate(ds, WINDOW, options={"mixing_rule": "EV", "rain_n0": 8e6})
    low = fourstream.columns(**args, channels=[89.0], angle=52.8, mixing_rule="EV", rain_n0=8e6)
    np.testing.assert_array_equal(r["brightness_temperature"][:, 2], low["tb_v"][:, 0])
    assert not np.array_equal(r["brightness_temperature"][-1], tb(ds)[-1])
    assert r.attrs["mixing_rule"] == "EV" and r.attrs["rain_n0"] == 8e6 and r.attrs["reflection"] == "specular"


# --- output -----------------------------------------------------------------------------------


def test_clear_sky():
    r = simulate(sf.scene(nx=3), sf.conical(), clear_sky=True)
    cloudy, clear = r["brightness_temperature"], r["brightness_temperature_clear_sky"]
    np.testing.assert_array_equal(cloudy[0], clear[0])            # column 0 has no hydrometeors
    assert (cloudy.sel(channel="18.7H")[1:] > clear.sel(channel="18.7H")[1:] + 5).all()   # emission over the sea
    assert (cloudy.sel(channel="183.31+-7V")[2] < clear.sel(channel="183.31+-7V")[2] - 5)  # scattering by ice
    assert (r["solver"][1:] == 2).all() and (r["solver"][0] == 1).all()
    assert clear.attrs["standard_name"] == "toa_brightness_temperature_assuming_clear_sky"


def test_output_layout_and_netcdf_round_trip(tmp_path):
    ds = sf.scene(nx=3).assign_coords(lat=("x", [10.0, 10.5, 11.0], {"units": "degrees_north"}))
    r = simulate(ds, sf.conical(), clear_sky=True)
    bt = r["brightness_temperature"]
    assert bt.dtype == np.float32 and bt.dims == ("x", "channel") and bt.attrs["units"] == "K"
    assert bt.attrs["standard_name"] == "toa_brightness_temperature"
    assert list(r["channel"].values) == ["18.7V", "18.7H", "89V", "183.31+-7V"]
    assert list(r["sideband_offset"].values) == [0, 0, 0, 7.0]
    assert list(r["polarization"].values) == ["V", "H", "V", "V"]
    assert r["lat"].dims == ("x",) and "level" not in r.dims
    assert r["solver"].dtype == np.int8
    assert r["solver"].attrs["flag_meanings"] == "none non_scattering four_stream failed"
    assert r["liquid_water_path"].dims == ("x",) and r["liquid_water_path"].attrs["units"] == "kg m-2"
    assert r.attrs["Conventions"] == "CF-1.8" and r.attrs["source"] == f"fourstream {fourstream.__version__}"
    path = tmp_path / "tb.nc"
    r.to_netcdf(path)
    with xr.open_dataset(path) as back:
        for v in r.variables:
            np.testing.assert_array_equal(back[v].values, r[v].values)
        assert back["brightness_temperature"].dtype == np.float32
        assert back.attrs["mixing_rule"] == "MG"


def test_failed_columns_are_nan_with_a_warning(monkeypatch):
    real = fourstream._lowlevel.columns

    def failing(*a, **kw):
        r = real(*a, **kw)
        r["tb_v"][1, 0] = r["tb_h"][1, 0] = np.nan
        r["solver"][1, 0] = 3
        r["failures"] = [(1, 0, "failed in gettb: SGBSV INFO: 3")]
        return r

    monkeypatch.setattr(fourstream._lowlevel, "columns", failing)
    with pytest.warns(RuntimeWarning, match=r"pixel \{'x': 1\} at 18.7 GHz: failed in gettb: SGBSV INFO: 3"):
        r = simulate(sf.scene(nx=3), WINDOW)
    bt = r["brightness_temperature"]
    assert np.isnan(bt[1, :2]).all() and np.isfinite(bt[1, 2]) and np.isfinite(bt[[0, 2]]).all()
    assert (r["solver"][1, :2] == 3).all()


def test_a_channel_takes_the_four_stream_solver_of_any_of_its_points(monkeypatch):
    real = fourstream._lowlevel.columns

    def mixed(*a, **kw):
        r = real(*a, **kw)
        r["solver"][:, 0] = 1      # the lower sideband without scattering
        r["solver"][:, 1] = 2      # the upper one with
        return r

    monkeypatch.setattr(fourstream._lowlevel, "columns", mixed)
    sensor = Sensor(name="d", kind="conical", altitude_km=None, max_scan_angle=None, description="",
                    channels=(Channel("183.31+-7V", 183.31, (7.0,), "V", (), 53.0),))
    r = simulate(sf.scene(nx=2), sensor)
    assert (r["solver"] == 2).all()


def test_quasi_polarized_channels_mix_by_the_pixel_angle():
    sensor = Sensor(name="x", kind="cross-track", altitude_km=None, max_scan_angle=None, description="",
                    channels=(Channel("31V", 31.4, (), "V"), Channel("31H", 31.4, (), "H"),
                              Channel("31QV", 31.4, (), "QV"), Channel("31QH", 31.4, (), "QH")))
    ds = sf.scene(nx=3)
    ds["sza"] = ("x", [58.0, 30.0, 0.0], {"standard_name": "sensor_zenith_angle", "units": "degree"})
    bt = simulate(ds, sensor)["brightness_temperature"].values.astype(np.float64)
    c2 = np.cos(np.radians([58.0, 30.0, 0.0])) ** 2
    np.testing.assert_allclose(bt[:, 2], bt[:, 0] * c2 + bt[:, 1] * (1 - c2), rtol=0, atol=1e-4)
    np.testing.assert_allclose(bt[:, 3], bt[:, 0] * (1 - c2) + bt[:, 1] * c2, rtol=0, atol=1e-4)
    assert bt[2, 2] == bt[2, 0] and bt[0, 2] < bt[0, 0] - 10     # nadir: V; clear sea at 58 degrees: V and H differ


def test_public_functions_pickle():
    from fourstream._jacobian import jacobian
    from fourstream.compute import simulate_in_memory
    from fourstream.scene import simulate
    for f in (fourstream.simulate, simulate, jacobian, simulate_in_memory):
        assert pickle.loads(pickle.dumps(f)) is f


def test_the_package_attribute_jacobian_stays_the_function():
    import fourstream._jacobian as module  # noqa: F401  (what pickle and "from ... import" do)
    assert callable(fourstream.jacobian)
    assert pickle.loads(pickle.dumps(fourstream.jacobian)) is fourstream.jacobian


@pytest.mark.parametrize("name, attrs, dims", [
    ("ts", {"standard_name": "surface_temperature", "units": "K"}, ("time", "x")),
    ("wind", {"standard_name": "wind_speed", "units": "m s-1"}, ("member", "x")),
    ("u10", {"units": "m s-1"}, ("time", "x")),
])
def test_a_surface_value_with_another_dimension_is_refused_not_passed_over(name, attrs, dims):
    ds = sf.scene(nx=2, nlev=10)
    extra = dims[0]
    values = np.full((3, 2), 290.0 if name == "ts" else 7.0)
    ds = ds.drop_vars(["ts", "wind"]).assign({name: (dims, values, attrs)})
    if name == "u10":  # both components along time: the 10 m wind would be 0
        ds = ds.assign(v10=(dims, np.full((3, 2), 1.0), {"units": "m s-1"}))
    with pytest.raises(ValueError, match=rf"'{name}': dimension '{extra}' is not a horizontal one \(x\): one value "
                                         rf"per column is needed \(select one '{extra}' first"):
        fourstream.simulate(ds, WINDOW)
    # one of them selected: computed with it
    chosen = ds.isel({extra: 0})
    assert np.isfinite(tb(chosen)).all()
    # a profile (the vertical dimension) is not a surface value: passed over, as before
    profile = sf.scene(nx=2, nlev=10).drop_vars("wind").assign(
        wind=(("x", "level"), np.full((2, 10), 7.0), {"standard_name": "wind_speed", "units": "m s-1"}))
    assert np.isfinite(tb(profile)).all()
