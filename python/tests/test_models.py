"""Model files: the WRF and reanalysis readers, levels below the ground, water that keeps its
mass, the surface from the model's fields."""

import warnings

import numpy as np
import pytest
import xarray as xr

import fourstream
import model_fixtures as mf
import scene_fixtures as sf
from fourstream import conversions, models, profiles

G_IFS = 9.80665


def tb(result):
    return result["brightness_temperature"].values


def channel_index(sensor, name):
    return [c.name for c in sensor.channels].index(name)


# --- WRF ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("theta_m", [0, 1])
def test_wrf_column_by_the_formats_formulas(theta_m):
    ds, truth = mf.wrf(nt=1, ny=1, nx=2, theta_m=theta_m)
    sc = models.read_wrf(ds)
    col = {k: np.asarray(v) for k, v in ds.isel(Time=0, south_north=0, west_east=1).data_vars.items()}
    out = sc.isel(Time=0, south_north=0, west_east=1)
    # heights: the geopotential on the interfaces over WRF's g
    zw = (col["PH"] + col["PHB"]) / 9.81
    np.testing.assert_array_equal(out["height"].values, zw)
    # temperature on the mass levels: theta = T + 300 (over 1 + Rv/Rd qv when moist), times (p/p0)^(Rd/cp)
    p = col["P"] + col["PB"]
    theta = col["T"] + 300.0
    if theta_m:
        theta = theta / (1.0 + 461.6 / 287.0 * col["QVAPOR"])
    tm = theta * (p / 1.0e5) ** (2.0 / 7.0)
    np.testing.assert_allclose(tm, truth["t_m"][0, :, 0, 1], rtol=1e-12)
    # on the interfaces between them, linear in height; the surface at PSFC
    zm = 0.5 * (zw[:-1] + zw[1:])
    w = (zw[1:-1] - zm[:-1]) / (zm[1:] - zm[:-1])
    np.testing.assert_allclose(out["air_temperature"].values[1:-1], tm[:-1] + w * (tm[1:] - tm[:-1]), rtol=1e-12)
    np.testing.assert_allclose(out["air_pressure"].values[1:-1], np.exp(np.log(p[:-1]) + w * np.log(p[1:] / p[:-1])),
                               rtol=1e-12)
    assert out["air_pressure"].values[0] == col["PSFC"]
    # the reader's interface pressures are within 2 % of the model's own (eta) ones
    np.testing.assert_allclose(out["air_pressure"].values, truth["p_w"][0, :, 0, 1], rtol=2e-2)


def column_integral(content, height):
    """kg/m2 of g/m3 contents on the layers between the levels."""
    return (content * np.diff(height, axis=-1)).sum(axis=-1) / 1000.0


@pytest.mark.parametrize("variable, species", [("QCLOUD", "cloud_liquid"), ("QRAIN", "rain"),
                                               ("QICE", "cloud_ice"), ("QSNOW", "snow"), ("QGRAUP", "graupel")])
def test_wrf_layers_keep_the_models_water(variable, species):
    ds, truth = mf.wrf()
    sc = models.read_wrf(ds)
    pw = truth["p_w"]
    model = (ds[variable].values * (pw[:, :-1] - pw[:, 1:])).sum(axis=1) / 9.81
    got = column_integral(sc[f"{species}_content"].values, sc["height"].values)
    np.testing.assert_allclose(got, model, rtol=5e-3)
    # the contents lie on the model's own mass layers, one per layer
    assert sc[f"{species}_content"].sizes["bottom_top"] == ds.sizes["bottom_top"]


def test_wsm3_cloud_and_rain_are_ice_and_snow_at_and_below_freezing():
    ds, truth = mf.wrf(mp_physics=3, hydrometeors=("QCLOUD", "QRAIN"))
    sc = models.read_wrf(ds)
    cold = truth["t_m"] <= 273.15
    assert cold.any() and (~cold).any()
    tr = lambda a: np.moveaxis(a, 1, -1)  # noqa: E731  (Time, level, y, x) -> (Time, y, x, level)
    for liquid, frozen, var in (("cloud_liquid", "cloud_ice", "QCLOUD"), ("rain", "snow", "QRAIN")):
        q = tr(ds[var].values)
        wet, ice = sc[f"{liquid}_content"].values, sc[f"{frozen}_content"].values
        assert (ice[tr(~cold)] == 0).all() and (wet[tr(cold)] == 0).all()
        assert (ice[tr(cold) & (q > 1e-9)] > 0).all() and (wet[tr(~cold) & (q > 1e-9)] > 0).all()
    # what the scheme calls cloud water and rain below freezing is ice and snow to the radiation
    as_liquid = models.read_wrf(ds, species={"QCLOUD": "cloud_liquid", "QRAIN": "rain"})
    gmi = fourstream.sensors.get("gmi")
    k = channel_index(gmi, "166V")
    diff = tb(fourstream.simulate(sc, gmi))[..., k] - tb(fourstream.simulate(as_liquid, gmi))[..., k]
    assert np.abs(diff).mean() > 0.5


def test_rain_intercept_from_the_number_concentration():
    ds, truth = mf.wrf(mp_physics=8, qnrain=True)
    sc = models.read_wrf(ds)
    n0 = sc["rain_intercept"].values
    rain = sc["rain_content"].values * 1e-3                    # kg/m3
    z = sc["height"].values
    p = sc["air_pressure"].values
    rho = (p[..., :-1] - p[..., 1:]) / (9.81 * np.diff(z, axis=-1))
    n = np.moveaxis(ds["QNRAIN"].values, 1, -1) * rho         # drops per m3
    wet = n0 > 0
    assert wet.sum() > 10 and (n0[rain <= 0] == 0).all()
    # an exponential distribution: n = N0 / lambda and L = pi rho_w N0 / lambda^4
    lam = n0[wet] / n[wet]
    np.testing.assert_allclose(np.pi * 1000.0 * n0[wet] / lam ** 4, rain[wet], rtol=1e-9)
    assert sc.attrs["graupel_density"] == 0.5


@pytest.mark.parametrize("attrs, kwargs, message", [
    ({"MP_PHYSICS": 99}, {}, "MP_PHYSICS = 99 is not a scheme this reader knows (0 none (no microphysics); "
                             "1 Kessler; 2 Purdue Lin; 3 WSM3"),
    ({"MP_PHYSICS": None}, {}, "no global attribute MP_PHYSICS"),
    ({"MP_PHYSICS": 99}, {"species": {"QCLOUD": "drizzle"}}, "names no species"),
])
def test_wrf_unknown_schemes_are_refused(attrs, kwargs, message):
    ds, _ = mf.wrf(nt=1, ny=1, nx=1)
    for k, v in attrs.items():
        if v is None:
            del ds.attrs[k]
        else:
            ds.attrs[k] = v
    with pytest.raises(ValueError, match=re_escape(message)):
        models.read_wrf(ds, **kwargs)


def re_escape(text):
    import re
    return re.escape(text)


def test_wrf_unknown_scheme_with_the_users_mapping():
    ds, _ = mf.wrf(nt=1, ny=1, nx=2)
    ds.attrs["MP_PHYSICS"] = 99
    mapping = {"QCLOUD": "cloud_liquid", "QRAIN": "rain", "QICE": "cloud_ice", "QSNOW": "snow",
               "QGRAUP": "graupel"}
    got = models.read_wrf(ds, species=mapping)
    ds.attrs["MP_PHYSICS"] = 4   # WSM5: the same variables but graupel
    want = models.read_wrf(ds)
    for sp in ("cloud_liquid", "rain", "cloud_ice", "snow"):
        np.testing.assert_array_equal(got[f"{sp}_content"].values, want[f"{sp}_content"].values)
    assert "graupel_content" in got and "graupel_content" not in want


@pytest.mark.parametrize("field, value, kind", [
    ("XLAND", 1.0, 1), ("XLAND", 2.0, 0), ("LAKEMASK", 1.0, 0), ("SEAICE", 0.6, 2), ("SEAICE", 0.4, 0),
])
def test_wrf_surface_kinds(field, value, kind):
    ds, _ = mf.wrf(nt=1, ny=1, nx=2)
    ds[field][0, 0, 1] = value
    sc = models.read_wrf(ds)
    assert int(sc["surface_type"].values[0, 0, 1]) == kind
    assert int(sc["surface_type"].values[0, 0, 0]) == 0
    if field == "LAKEMASK":
        assert sc["sea_water_salinity"].values[0, 0, 1] == 0.0


def test_wrf_snow_cover_over_land():
    ds, _ = mf.wrf(nt=1, ny=1, nx=3, land_col=(slice(None), slice(1, 3)))
    ds["SNOWC"][0, 0, 2] = 1.0
    ds["SNOWC"][0, 0, 0] = 1.0       # over the sea: no snow surface
    np.testing.assert_array_equal(models.read_wrf(ds)["surface_type"].values[0, 0], [0, 1, 3])


def test_wrf_every_time_step_and_coordinates():
    ds, _ = mf.wrf(nt=2, ny=2, nx=3)
    r = fourstream.simulate(ds, "gmi")
    assert r["brightness_temperature"].dims == ("Time", "south_north", "west_east", "channel")
    assert r["Time"].dtype.kind == "M" and str(r["Time"].values[1])[:19] == "2026-08-28T12:00:00"
    np.testing.assert_array_equal(r["latitude"].values, ds["XLAT"].values[0])
    # the second time step alone gives the same bits
    alone = fourstream.simulate(ds.isel(Time=[1]), "gmi")
    np.testing.assert_array_equal(tb(alone)[0], tb(r)[1])
    assert r.attrs["microphysics"] == "WSM6 (MP_PHYSICS = 6)" and r.attrs["graupel_density"] == 0.5


# --- reanalysis files ---------------------------------------------------------------------------

def test_pressure_levels_below_the_ground_give_each_columns_own_bits():
    sp = [[101300.0, 85000.0, 70000.0], [95000.0, 101300.0, 60000.0]]
    zs = [[0.0, 1500.0, 3000.0], [500.0, 0.0, 4200.0]]
    ds = mf.pressure_levels(surface_pressure=sp, orography=zs)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        r = fourstream.simulate(ds, "gmi", clear_sky=True)
    assert "surface level inserted" in r.attrs["surface_level"]
    for i in range(2):
        for j in range(3):
            above = np.flatnonzero(ds["level"].values * 100.0 < sp[i][j])
            alone = fourstream.simulate(ds.isel(latitude=[i], longitude=[j], level=above), "gmi", clear_sky=True)
            for v in ("brightness_temperature", "brightness_temperature_clear_sky", "ice_water_path"):
                np.testing.assert_array_equal(alone[v].values[0, 0], r[v].values[i, j], err_msg=f"{v} {i} {j}")
    # higher ground, less vapour above it: 183.31+-7 GHz warmer than at sea level
    k = channel_index(fourstream.sensors.get("gmi"), "183.31+-7V")
    assert tb(r)[0, 2, k] > tb(r)[0, 0, k] + 2.0


def cf_columns_with_masked_levels():
    ds = sf.scene(nx=3, nlev=30)
    ds["ps"] = ("x", [1010.0, 900.0, 700.0], {"standard_name": "surface_air_pressure", "units": "hPa"})
    p = ds["p"].values / 100.0
    for v in ("p", "t", "z", "q"):
        ds[v] = ds[v].where(p < ds["ps"].values[:, None])   # NaN below the ground
    return ds


def test_cf_scene_with_masked_levels_below_a_surface_pressure():
    ds = cf_columns_with_masked_levels()
    r = fourstream.simulate(ds, sf.conical())
    for i in range(3):
        above = np.flatnonzero(np.isfinite(ds["p"].values[i]))
        alone = fourstream.simulate(ds.isel(x=[i], level=above), sf.conical())
        np.testing.assert_array_equal(tb(alone)[0], tb(r)[i])
    # a level with no value above the ground is refused, naming it
    bad = ds.copy(deep=True)
    bad["t"][1, 20] = np.nan
    with pytest.raises(ValueError, match=r"air_temperature 't': nan K at \{'x': 1, 'level': 20\}"):
        fourstream.simulate(bad, sf.conical())
    gap = ds.copy(deep=True)
    gap["p"][2, 20] = np.nan
    with pytest.raises(ValueError, match=r"at \{'x': 2\} a level above the ground has no value"):
        fourstream.simulate(gap, sf.conical())


@pytest.mark.parametrize("species", ["clwc", "ciwc", "cswc"])
def test_model_levels_keep_the_models_water_and_integrate_heights(species):
    ds, truth = mf.model_levels()
    sc = models.read_model_levels(ds)
    name = {"clwc": "cloud_liquid", "ciwc": "cloud_ice", "cswc": "snow"}[species]
    ph = truth["p_half"]
    model = (ds[species].values * np.diff(ph, axis=0)).sum(axis=0) / G_IFS
    np.testing.assert_allclose(column_integral(sc[f"{name}_content"].values, sc["height"].values), model,
                               rtol=1e-9)
    # heights: Rd Tv ln(p_below / p_above) / g per layer from the surface (below the 0 Pa top)
    t, q = ds["t"].values[::-1], ds["q"].values[::-1]
    tv = t * (1.0 + (461.5250 / 287.0597 - 1.0) * q)
    p = ph[::-1]
    dz = 287.0597 * tv[:-1] * np.log(p[:-2] / p[1:-1]) / G_IFS
    np.testing.assert_allclose(np.diff(np.moveaxis(sc["height"].values, -1, 0), axis=0)[:-1], dz, rtol=1e-9)


def test_pressure_weighted_contents_hold_the_sum_of_q_dp_over_g():
    ds = mf.pressure_levels()
    sc = models.read_pressure_levels(ds)
    assert sc.attrs["contents"] == "pressure_weighted"
    # the library's water path equals the trapezoidal sum of q dp / g from the surface level up
    r = fourstream.simulate(sc.isel(latitude=[0], longitude=[0]), "gmi")
    p = np.concatenate([[1013.0], ds["level"].values]) * 100.0
    q = sum(ds[n].values[:, 0, 0] for n in ("ciwc", "cswc"))
    q = np.concatenate([[q[0]], q])
    want = (0.5 * (q[:-1] + q[1:]) * -np.diff(p)).sum() / G_IFS
    np.testing.assert_allclose(r["ice_water_path"].values[0, 0], want, rtol=5e-3)
    # the default on levels: top and bottom levels count half, through the air's density
    plain = fourstream.simulate(sc.isel(latitude=[0], longitude=[0]), "gmi", contents="levels")
    assert plain.attrs["contents"] == "levels"
    assert abs(plain["ice_water_path"].values[0, 0] / want - 1.0) > 1e-3
    with pytest.raises(ValueError, match="contents: 'mass' is not one of levels, pressure_weighted"):
        fourstream.simulate(sc, "gmi", contents="mass")


# --- the surface --------------------------------------------------------------------------------

@pytest.mark.parametrize("names, used", [
    (("TSK",), "TSK"), (("SKINTEMP",), "SKINTEMP"), (("skt",), "skt"), (("sst",), "sst"),
    (("sst", "skt"), "skt"),
])
def test_surface_temperature_by_its_usual_names(names, used):
    base = sf.scene(nx=2).drop_vars("ts")
    ds = base.copy()
    for k, name in enumerate(names):
        ds[name] = ("x", [290.0 + 5 * k, 291.0 + 5 * k], {"units": "K"})
    r = fourstream.simulate(ds, sf.conical())
    assert r.attrs["surface_temperature_source"] == f"surface_temperature '{used}'"
    want = fourstream.simulate(base.assign(ts=("x", ds[used].values, {"standard_name": "surface_temperature",
                                                                      "units": "K"})), sf.conical())
    np.testing.assert_array_equal(tb(r), tb(want))


def test_surface_temperature_fallback_warns():
    with pytest.warns(UserWarning, match="the lowest level's air temperature is used"):
        fourstream.simulate(sf.scene(nx=1).drop_vars("ts"), sf.conical())


def test_sea_ice_and_snow_fractions_set_the_surface_kind():
    ds = sf.scene(nx=4)
    ds["lsm"] = ("x", [0.0, 0.0, 1.0, 1.0], {"units": "1"})
    ds["siconc"] = ("x", [0.3, 0.7, 0.9, 0.0], {"units": "1"})     # ice over land is not sea ice
    ds["snowc"] = ("x", [100.0, 0.0, 40.0, 60.0], {"units": "%"})  # snow over the sea is not a snow surface
    r = fourstream.simulate(ds, sf.conical())
    kinds = ds.drop_vars(["lsm", "siconc", "snowc"]).assign(
        surface_type=("x", np.array([0, 2, 1, 3], np.int8), {"standard_name": "surface_type"}),
        emis=("x", [np.nan, np.nan, 0.9, np.nan], {"standard_name": "surface_emissivity", "units": "1"}))
    np.testing.assert_array_equal(tb(r), tb(fourstream.simulate(kinds, sf.conical())))
    assert "sea ice where sea_ice_area_fraction 'siconc' >= 0.5" in r.attrs["surface_source"]
    assert r.attrs["land_emissivity"] == "0.9 (default)"
    given = ds.assign(emis=("x", [0.8] * 4, {"standard_name": "surface_emissivity", "units": "1"}))
    assert fourstream.simulate(given, sf.conical()).attrs["land_emissivity"] == "from surface_emissivity 'emis'"


# --- the scene command on model files --------------------------------------------------------

def test_scene_command_on_a_wrf_file_and_on_a_scene_with_times(tmp_path):
    import subprocess
    import sys
    pytest.importorskip("distributed")
    ds, _ = mf.wrf(nt=2, ny=2, nx=3, land_col=(1, 2))   # land away from the first column
    wrf = tmp_path / "wrfout_d01_2026-08-27_12:00:00"
    ds.to_netcdf(wrf)
    # a CF scene with a time and a string coordinate along its horizontal dims
    cf = xr.concat([sf.scene(nx=3), sf.scene(nx=3)], dim="time").assign_coords(
        time=("time", np.array(["2026-01-01T00", "2026-01-01T06"], dtype="datetime64[ns]")),
        station=("x", np.array(["a", "bb", "ccc"], dtype=object)))
    cf_path = tmp_path / "cf.nc"
    cf.to_netcdf(cf_path)
    run = [sys.executable, "-m", "fourstream", "scene"]
    for path, extra, want in [
        (wrf, [], fourstream.simulate(xr.open_dataset(wrf), "gmi", threads=1)),
        (wrf, ["--reader", "wrf"], fourstream.simulate(xr.open_dataset(wrf), "gmi", threads=1)),
        (cf_path, [], fourstream.simulate(xr.open_dataset(cf_path), "gmi", threads=1)),
    ]:
        out = tmp_path / "tb.nc"
        r = subprocess.run(run + [str(path), "--sensor", "gmi", "--output", str(out), "--chunks", "3", "--workers", "1",
                                  "--quiet", *extra], capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stderr
        with xr.open_dataset(out) as got:
            np.testing.assert_array_equal(got["brightness_temperature"].values, tb(want))
            # the attributes that summarise the columns are the whole scene's, not the first block's
            for key in ("top", "land_emissivity"):
                assert got.attrs.get(key) == want.attrs.get(key), key
            tdim = "Time" if path == wrf else "time"
            np.testing.assert_array_equal(got[tdim].values, want[tdim].values)   # decoded back to datetimes
            if path == cf_path:
                assert list(got["station"].values) == ["a", "bb", "ccc"]
            else:
                np.testing.assert_array_equal(got["latitude"].values, want["latitude"].values)
    r = subprocess.run(run + [str(cf_path), "--sensor", "gmi", "--output", str(tmp_path / "x.nc"), "--reader",
                              "grib"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 1 and "--reader" in r.stderr and "Traceback" not in r.stderr
    # a scheme the reader does not know: refused with the command's own way out, which works
    ds.attrs["MP_PHYSICS"] = 99
    odd = tmp_path / "wrfout_odd"
    ds.to_netcdf(odd)
    out = tmp_path / "odd.nc"
    base = run + [str(odd), "--sensor", "gmi", "--output", str(out), "--workers", "1", "--quiet"]
    r = subprocess.run(base, capture_output=True, text=True, timeout=120)
    assert r.returncode == 1 and "--species" in r.stderr and "Traceback" not in r.stderr and not out.exists()
    r = subprocess.run(base + ["--species", "QCLOUD=fog"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 1 and "'fog'" in r.stderr and "Traceback" not in r.stderr
    six = "QCLOUD=cloud_liquid,QRAIN=rain,QICE=cloud_ice,QSNOW=snow,QGRAUP=graupel"
    r = subprocess.run(base + ["--species", six], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    ds.attrs["MP_PHYSICS"] = 6
    with xr.open_dataset(out) as got:
        # the same variables as WSM6's, so the same numbers bar the scheme's graupel density
        want = fourstream.simulate(ds, "gmi", threads=1, options={"graupel_density": 0.4})
        np.testing.assert_array_equal(got["brightness_temperature"].values, tb(want))


# --- the rain intercept per layer ----------------------------------------------------------------

def test_rain_intercept_per_layer_reaches_the_library():
    z, p, t, q = sf.profile(nlev=20)
    n = len(z)
    args = dict(pressure=[p], temperature=[t], height=[z], vapour=[q * 1000.0],
                rain=[np.full(n - 1, 0.5)], surface_temperature=300.0, channels=[18.7, 36.64, 89.0])
    one = fourstream.columns(**args, rain_n0=2.0e6)
    same = fourstream.columns(**args, rain_n0=np.full((1, n - 1), 2.0e6))
    np.testing.assert_array_equal(same["tb_v"], one["tb_v"])
    # a different intercept in the rainy layers only changes the result as that intercept does
    mixed = np.full((1, n - 1), 2.0e6)
    mixed[0, :5] = 2.0e7
    lower = fourstream.columns(**dict(args, rain=[np.where(np.arange(n - 1) < 5, 0.5, 0.0)]), rain_n0=mixed)
    want = fourstream.columns(**dict(args, rain=[np.where(np.arange(n - 1) < 5, 0.5, 0.0)]), rain_n0=2.0e7)
    np.testing.assert_array_equal(lower["tb_v"], want["tb_v"])
    assert not np.array_equal(one["tb_v"], fourstream.columns(**args, rain_n0=mixed)["tb_v"])
    # the Jacobian's forward values take the same per-layer intercepts
    k = fourstream.columns(**args, rain_n0=mixed, jacobian=True)
    np.testing.assert_array_equal(k["tb_v"], fourstream.columns(**args, rain_n0=mixed)["tb_v"])
    for bad, message in [(np.full((1, n), 1e6), r"rain_n0: a number or an array of shape \(1, 19\)"),
                         (np.full((1, n - 1), -1.0), r"layer_rain_n0\[0\]")]:
        with pytest.raises(ValueError, match=message):
            fourstream.columns(**args, rain_n0=bad)


def test_wrf_scheme_intercepts_reach_simulate():
    ds, _ = mf.wrf(nt=1, ny=1, nx=2, mp_physics=8, qnrain=True)
    sc = models.read_wrf(ds)
    r = fourstream.simulate(sc, "gmi", top=None)
    assert r.attrs["rain_n0"].startswith("per layer")
    # the same scene with one intercept for every layer computes something else
    flat = fourstream.simulate(sc.drop_vars("rain_intercept"), "gmi", options={"rain_n0": 8.0e6}, top=None)
    assert not np.array_equal(tb(r), tb(flat))
    # and with the scheme's intercepts set by hand through the low level, the same bits
    cols = profiles.read_columns(sc)
    inputs = conversions.library_inputs(cols, cols.t, cols.h, cols.hydro)
    gmi = fourstream.sensors.get("gmi")
    k = channel_index(gmi, "10.65H")
    low = fourstream.columns(**inputs, surface=cols.surface, surface_parameter=cols.surface_parameter,
                             surface_temperature=cols.surface_temperature, wind_speed=cols.wind_speed,
                             channels=[10.65], angle=gmi.channels[k].incidence, graupel_density=0.5,
                             rain_n0=np.where(cols.rain_n0 > 0, cols.rain_n0, 0.0))
    np.testing.assert_array_equal(low["tb_h"][:, 0], tb(r)[0, 0, :, k])


def test_centred_layers_count_the_end_levels_in_full():
    # snow on the lowest three levels only, most of it on the lowest: the way a model's mass
    # levels hold it
    ds = sf.scene(nx=1, nlev=30).drop_vars([f"q_{n}" for n in ("cloud_liquid_water", "rain", "cloud_ice",
                                                               "graupel")])
    q = np.zeros(30)
    q[:3] = [6e-4, 3e-4, 1e-4]
    ds["q_snow"] = (("x", "level"), q[None], ds["q_snow"].attrs)
    p = ds["p"].values[0]                                           # Pa, from the ground up
    ph = np.concatenate([[p[0] + 0.5 * (p[0] - p[1])], 0.5 * (p[:-1] + p[1:]), [p[-1] - 0.5 * (p[-2] - p[-1])]])
    model = (q * (ph[:-1] - ph[1:])).sum() / G_IFS                  # kg/m2, layers centred on the levels
    paths = {c: float(fourstream.simulate(ds, sf.conical(), contents=c, top=None)["ice_water_path"].values[0])
             for c in ("levels", "pressure_weighted", "centred")}
    assert paths["centred"] == pytest.approx(model, rel=5e-3)
    # on the levels the lowest level counts half: about 0.6 of the model's water here
    assert paths["levels"] < 0.75 * model and paths["pressure_weighted"] < 0.75 * model
    with pytest.raises(ValueError, match="'centred' needs contents on the levels"):
        fourstream.simulate(cf_columns_with_masked_levels(), sf.conical(), contents="centred")


def test_pressure_levels_with_a_separate_single_level_file():
    sp = [[101300.0, 85000.0, 70000.0], [95000.0, 101300.0, 60000.0]]
    zs = [[0.0, 1500.0, 3000.0], [500.0, 0.0, 4200.0]]
    ds = mf.pressure_levels(surface_pressure=sp, orography=zs)
    single = ds[["sp", "skt", "u10", "v10", "lsm"]].assign(z=ds["zs"])   # ERA5 names its orography z too
    levels = ds.drop_vars(["sp", "skt", "u10", "v10", "lsm", "zs"])
    got = models.read_pressure_levels(levels, surface=single)
    want = models.read_pressure_levels(ds)
    np.testing.assert_array_equal(got["surface_altitude"].values, want["surface_altitude"].values)
    np.testing.assert_array_equal(tb(fourstream.simulate(got, "gmi")), tb(fourstream.simulate(want, "gmi")))


@pytest.mark.parametrize("sizes, cpb, blocks", [
    ({"Time": 1, "south_north": 6, "west_east": 4}, 8, 3),     # one time: cut along south_north
    ({"Time": 3, "south_north": 2, "west_east": 4}, 8, 3),     # a time step per block, as before
    ({"Time": 2, "south_north": 6, "west_east": 4}, 4, 12),
])
def test_scene_blocks_of_a_single_time_stay_small(sizes, cpb, blocks):
    from fourstream import distributed as fd
    got = fd._blocks(sizes, list(sizes), cpb)
    assert len(got) == blocks
    # every column in exactly one block
    seen = np.zeros([sizes[d] for d in sizes], dtype=int)
    for b in got:
        seen[tuple(b.get(d, slice(None)) for d in sizes)] += 1
    assert (seen == 1).all()


@pytest.mark.parametrize("mp", sorted(k for k in models.SCHEMES if k != 0))
def test_every_known_scheme_computes_with_its_own_constants(mp):
    # a scheme's fixed intercept and graupel density must lie within what the library takes
    ds, _ = mf.wrf(nt=1, ny=1, nx=2, nz=12, mp_physics=mp)
    r = fourstream.simulate(models.read_wrf(ds), "gmi", top=None)
    assert np.isfinite(tb(r)).all()
    scheme = models.SCHEMES[mp]
    if scheme.graupel_density is not None:
        assert r.attrs["graupel_density"] == pytest.approx(scheme.graupel_density)
