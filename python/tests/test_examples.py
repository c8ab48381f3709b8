"""The bundled tropical cyclone: deterministic, complete, physical, and computable."""

import numpy as np
import pytest
import xarray as xr

import fourstream
from fourstream import examples

RD, G = 287.0, 9.80665

REQUIRED = [  # variable, standard_name, units
    ("air_pressure", "air_pressure", "Pa"),
    ("air_temperature", "air_temperature", "K"),
    ("height", "height", "m"),
    ("specific_humidity", "specific_humidity", "kg kg-1"),
    ("cloud_liquid_water", "mass_fraction_of_cloud_liquid_water_in_air", "kg kg-1"),
    ("rain", "mass_fraction_of_rain_in_air", "kg kg-1"),
    ("cloud_ice", "mass_fraction_of_cloud_ice_in_air", "kg kg-1"),
    ("snow", "mass_fraction_of_snow_in_air", "kg kg-1"),
    ("graupel", "mass_fraction_of_graupel_in_air", "kg kg-1"),
    ("surface_temperature", "surface_temperature", "K"),
    ("wind_speed", "wind_speed", "m s-1"),
]
HYDROMETEORS = ["cloud_liquid_water", "rain", "cloud_ice", "snow", "graupel"]


@pytest.fixture(scope="module")
def storm():
    return examples.tropical_cyclone(nx=48, ny=40)


@pytest.fixture(scope="module")
def radius(storm):
    xc, yc = storm.attrs["storm_centre_km"]
    return np.hypot(storm["x"] - xc, storm["y"] - yc).transpose("y", "x")


def test_same_seed_same_data_other_seed_differs():
    a = examples.tropical_cyclone(nx=12, ny=10, nlev=40, seed=3)
    b = examples.tropical_cyclone(nx=12, ny=10, nlev=40, seed=3)
    xr.testing.assert_identical(a, b)
    c = examples.tropical_cyclone(nx=12, ny=10, nlev=40, seed=4)
    for name in ("rain", "snow", "air_temperature", "wind_speed"):
        assert not np.array_equal(a[name].values, c[name].values), name
    # The storm itself stays where it is: same central pressure, same land.
    assert a["air_pressure"].values[..., -1].min() == pytest.approx(c["air_pressure"].values[..., -1].min(), rel=1e-3)
    np.testing.assert_array_equal(a["surface_type"].values, c["surface_type"].values)


@pytest.mark.parametrize("name, standard_name, units", REQUIRED)
def test_inputs_carry_standard_names_and_units(storm, name, standard_name, units):
    assert storm[name].attrs["standard_name"] == standard_name
    assert storm[name].attrs["units"] == units
    assert storm[name].dims == (("y", "x", "level") if storm[name].ndim == 3 else ("y", "x"))
    assert np.isfinite(storm[name].values).all()


def test_dimensions_and_surface_flags(storm):
    assert dict(storm.sizes) == {"y": 40, "x": 48, "level": 61}
    assert storm["x"].attrs["units"] == "km" and storm["y"].attrs["units"] == "km"
    # The domain is 320 km wide whatever the pixel count.
    assert storm["x"].values[-1] - storm["x"].values[0] == pytest.approx(320.0 * 47 / 48)
    st = storm["surface_type"]
    assert st.dtype == np.int8
    np.testing.assert_array_equal(st.attrs["flag_values"], [0, 1, 2, 3])
    assert st.attrs["flag_meanings"] == "ocean emissivity sea_ice snow"
    assert set(np.unique(st.values)) == {0, 1}
    # Land is in the north-east corner only.
    assert st.values[-1, -1] == 1 and st.values[0, 0] == 0 and st.values[0, -1] == 0
    emis = storm["surface_emissivity"].values[st.values == 1]
    assert ((emis > 0.8) & (emis <= 1.0)).all()


def test_levels_from_the_top_to_below_0p1_hPa(storm):
    p = storm["air_pressure"].values / 100.0
    z = storm["height"].values
    assert (np.diff(p, axis=-1) > 0).all()          # level 0 at the top, pressure rising
    assert (np.diff(z, axis=-1) < 0).all()          # height falling as pressure rises
    assert p[..., 0].max() <= 0.1
    assert (z[..., -1] == 0).all() and z[..., 0].min() > 60e3
    assert 930 < p[..., -1].min() < 970 and 1000 < p[..., -1].max() < 1015
    for nlev in (30, 80):
        s = examples.tropical_cyclone(nx=3, ny=2, nlev=nlev)
        assert s.sizes["level"] == nlev and float(s["air_pressure"].max(...).values) > 9e4
        assert float(s["air_pressure"].isel(level=0).max()) <= 10.0


def test_heights_are_hydrostatic(storm):
    p = storm["air_pressure"].values
    t = storm["air_temperature"].values
    q = storm["specific_humidity"].values
    z = storm["height"].values
    rho = p / (RD * t * (1 + 0.608 * q))            # ideal gas with virtual temperature
    # -dp/dz = rho g, with the layer's density at its mean log-pressure.
    dz = z[..., :-1] - z[..., 1:]
    dp = p[..., 1:] - p[..., :-1]
    rho_layer = np.sqrt(rho[..., 1:] * rho[..., :-1])
    np.testing.assert_allclose(dp / dz, rho_layer * G, rtol=0.02)


def test_warm_core_balances_the_pressure_deficit(storm):
    """Over the eye the air is warmer aloft, by as much as the lower surface pressure needs:
    above the tropopause a level of equal pressure lies at the same height as far out."""
    ps = storm["air_pressure"].isel(level=-1).values
    eye = np.unravel_index(np.argmin(ps), ps.shape)
    far = np.unravel_index(np.argmax(ps), ps.shape)
    p, z, t = (storm[n].values for n in ("air_pressure", "height", "air_temperature"))
    upper = p[eye] < 50e2
    np.testing.assert_array_equal(p[eye][upper], p[far][upper])          # fixed-pressure levels
    assert np.abs(z[eye][upper] - z[far][upper]).max() < 40.0
    near_10km = np.argmin(np.abs(z[eye] - 10e3))
    assert t[eye][near_10km] - np.interp(z[eye][near_10km], z[far][::-1], t[far][::-1]) > 8.0


def test_temperature_profile_is_tropical(storm):
    t = storm["air_temperature"].values.reshape(-1, storm.sizes["level"])
    z = storm["height"].values.reshape(t.shape) / 1000.0
    cold = np.argmin(t, axis=1)
    z_cold = z[np.arange(len(t)), cold]
    assert ((z_cold > 14) & (z_cold < 19)).all() and (t.min(axis=1) < 205).all()
    strat = np.where(z > 30, t, -np.inf)
    warm = np.argmax(strat, axis=1)
    z_warm = z[np.arange(len(t)), warm]
    assert ((z_warm > 44) & (z_warm < 56)).all() and (strat.max(axis=1) > 255).all()
    assert (t[:, 0] < t.max(axis=1) - 20).all()     # mesosphere cooler than the stratopause
    assert ((t[:, -1] > 295) & (t[:, -1] < 305)).all()


def test_physical_ranges(storm):
    for name in HYDROMETEORS + ["specific_humidity"]:
        assert (storm[name].values >= 0).all(), name
    assert storm["specific_humidity"].max() < 0.03
    for name in HYDROMETEORS:
        assert 1e-5 < storm[name].max() < 5e-3, name
    ocean = storm["surface_type"] == 0
    sst = storm["surface_temperature"].where(ocean)
    assert 290 < float(sst.min()) and float(sst.max()) < 310
    assert float(storm["wind_speed"].min()) >= 0 and float(storm["wind_speed"].max()) < 70


def test_humidity_decays_with_height_and_saturates_in_cloud(storm):
    q = storm["specific_humidity"]
    z = storm["height"]

    def near(km):
        return q.where(abs(z - km * 1e3) == abs(z - km * 1e3).min("level")).max("level")

    assert (near(0.5) > near(5)).all() and (near(5) > near(10)).all() and (near(10) > near(25)).all()
    # Relative humidity (over water above 0 degC) in liquid cloud is near saturation.
    p = storm["air_pressure"] / 100.0
    t = storm["air_temperature"]
    tc = t - 273.15
    es = 6.112 * np.exp(17.67 * tc / (tc + 243.5))   # Bolton 1980
    e = q * p / (0.622 + 0.378 * q)
    rh = (e / es).where((storm["cloud_liquid_water"] > 2e-4) & (t > 275))
    assert rh.count() > 100
    assert float(rh.min()) > 0.9 and float(rh.max()) < 1.02


def test_cyclone_structure(storm, radius):
    water = examples.column_water(storm)
    eyewall = (radius > 25) & (radius < 40)
    eye = radius < 8
    outer_clear = radius > 200
    lwp, iwp, rr = water["liquid_water_path"], water["ice_water_path"], water["rain_rate"]
    # Eyewall: a few kg/m2 of liquid and ice, heavy rain; eye nearly clear.
    assert 2 < float(lwp.where(eyewall).mean()) < 8 and float(lwp.max()) < 15
    assert 1 < float(iwp.where(eyewall).mean()) < 6 and float(iwp.max()) < 10
    assert 8 < float(rr.where(eyewall).mean()) and float(rr.max()) < 150
    assert float(lwp.where(eye).max()) < 0.5 and float(iwp.where(eye).max()) < 0.6
    assert float(rr.where(eye).max()) < 1
    assert float(lwp.where(outer_clear).mean()) < float(lwp.where(eyewall).mean()) / 5
    # Graupel lives in the eyewall and the bands' cores, peaking near the eyewall.
    g = storm["graupel"].max("level")
    r_peak = float(radius.where(g == g.max()).max())
    assert 20 < r_peak < 60
    # Anvil ice reaches well beyond the eyewall.
    assert float(storm["cloud_ice"].max("level").where(radius > 120).max()) > 1e-5
    # Wind: calm eye, strongest at the eyewall, weaker far out.
    w = storm["wind_speed"].where(storm["surface_type"] == 0)
    r_max = float(radius.where(w == w.max()).max())
    assert 20 < r_max < 45 and float(w.max()) > 35
    assert float(w.where(radius < 6).max()) < 12
    assert float(w.where(radius > 150).max()) < 0.6 * float(w.max())
    # Surface pressure lowest in the eye.
    ps = storm["air_pressure"].isel(level=-1)
    assert float(radius.where(ps == ps.min()).max()) < 10


def test_melting_layer(storm):
    t = storm["air_temperature"]
    frozen = storm["snow"] + storm["graupel"]
    assert float(storm["rain"].where(t < 272.5).max()) == 0      # no rain above 0 degC
    assert float(frozen.where(t > 276.5).max()) == 0             # all melted 3 K below it
    mixed = (storm["rain"] > 1e-5) & (frozen > 1e-5)             # the melting layer itself
    assert int(mixed.sum()) > 0
    assert float(t.where(mixed).min()) >= 273.15 and float(t.where(mixed).max()) <= 276.15


def test_column_water_of_a_uniform_layer():
    p = np.array([[[800e2, 900e2]]])
    t = np.full(p.shape, 280.0)
    z = np.array([[[1000.0, 0.0]]])
    zero = np.zeros(p.shape)
    rain = np.full(p.shape, 1e-3)
    ds = xr.Dataset({"air_pressure": (("y", "x", "level"), p), "air_temperature": (("y", "x", "level"), t),
                     "height": (("y", "x", "level"), z), "specific_humidity": (("y", "x", "level"), zero),
                     "cloud_liquid_water": (("y", "x", "level"), zero), "rain": (("y", "x", "level"), rain),
                     "cloud_ice": (("y", "x", "level"), zero), "snow": (("y", "x", "level"), rain * 2),
                     "graupel": (("y", "x", "level"), zero)})
    w = examples.column_water(ds)
    rho = p[0, 0] / (RD * 280.0)                  # dry air, kg/m3
    assert float(w["liquid_water_path"]) == pytest.approx(1e-3 * rho.mean() * 1000.0, rel=1e-9)
    assert float(w["ice_water_path"]) == pytest.approx(2e-3 * rho.mean() * 1000.0, rel=1e-9)
    # The lowest level holds 1e-3 * rho(900 hPa) * 1000 g/m3 of rain.
    assert float(w["rain_rate"]) == pytest.approx((rho[1] / 0.072) ** (1 / 0.88), rel=1e-9)


@pytest.mark.parametrize("kwargs", [dict(nx=0), dict(ny=-1), dict(nlev=10)])
def test_bad_sizes_are_refused(kwargs):
    with pytest.raises(ValueError, match="tropical_cyclone"):
        examples.tropical_cyclone(**kwargs)


def test_scene_computes_with_the_expected_signatures():
    """Through the low level in the library's units: every column computes, rain warms the
    10.65 GHz H channel over the ocean, and ice cools 89 GHz."""
    s = examples.tropical_cyclone(nx=16, ny=16, nlev=50)
    n = 16 * 16

    def flat(name):
        return s[name].values.reshape(n, -1)

    p, t = flat("air_pressure") / 100.0, flat("air_temperature")
    q = flat("specific_humidity")
    r = q / (1 - q)
    rho = fourstream._core.moist_air_density(p, t, r).astype(float)
    contents = {k: flat(v) * rho * 1000.0 for k, v in
                (("cloud_liquid", "cloud_liquid_water"), ("rain", "rain"), ("cloud_ice", "cloud_ice"),
                 ("snow", "snow"), ("graupel", "graupel"))}
    st = s["surface_type"].values.ravel()
    out = fourstream.columns(p, t, flat("height"), fourstream._core.vapour_from_mixing_ratio(p, t, r),
                             **contents, surface=st,
                             surface_parameter=np.where(st == 1, s["surface_emissivity"].values.ravel(), 35.0),
                             surface_temperature=s["surface_temperature"].values.ravel(),
                             wind_speed=s["wind_speed"].values.ravel(), channels=[10.65, 89.0], angle=52.8,
                             threads=2)
    assert out["failures"] == []
    assert np.isfinite(out["tb_v"]).all() and np.isfinite(out["tb_h"]).all()
    assert ((out["tb_h"] > 80) & (out["tb_v"] < 310)).all()
    xc, yc = s.attrs["storm_centre_km"]
    rad = np.hypot(*np.meshgrid(s["x"] - xc, s["y"] - yc)).ravel()
    ocean = st == 0
    wall = ocean & (rad > 25) & (rad < 45)
    clear = ocean & (rad > 150)
    assert out["tb_h"][wall, 0].mean() > out["tb_h"][clear, 0].mean() + 50
    assert out["tb_v"][wall, 1].min() < out["tb_v"][clear, 1].mean() - 20
