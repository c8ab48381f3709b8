"""fourstream.jacobian: batched central differences against simulate, the adjoint against the
differences, physical signs, batching."""

import functools

import numpy as np
import pytest
import xarray as xr

import fourstream
import scene_fixtures as sf
from fourstream import conversions, jacobian, profiles
from scene_fixtures import Channel, Sensor

# The scenes here stop at 12-20 km and are compared with the low level, which has no air above
# a column's top: simulate computes them as they are (top=None), without the climatology above.
simulate = functools.partial(fourstream.simulate, top=None)


def by_hand(ds, sensor, name, k, hi, lo, den):
    """(TB(var[k] = hi) - TB(var[k] = lo)) / den from two simulate calls."""
    up, dn = ds.copy(deep=True), ds.copy(deep=True)
    up[name][..., k] = hi
    dn[name][..., k] = lo
    a = simulate(up, sensor)["brightness_temperature"].values.astype(np.float64)
    b = simulate(dn, sensor)["brightness_temperature"].values.astype(np.float64)
    return ((a - b) / den[:, None]).astype(np.float32)


def test_equals_a_central_difference_of_simulate():
    ds = sf.scene(nx=3, nlev=30)
    sensor = sf.conical()
    j = jacobian(ds, sensor, wrt=("air_temperature", "specific_humidity", "mass_fraction_of_rain_in_air"),
                 method="difference")
    k = 8
    t = ds["t"].values[:, k]
    hi, lo = t + 0.5, t - 0.5
    den = hi.astype(np.float32).astype(np.float64) - lo.astype(np.float32).astype(np.float64)
    np.testing.assert_array_equal(j["d_brightness_temperature_d_air_temperature"][..., k],
                                  by_hand(ds, sensor, "t", k, hi, lo, den))
    # a step that is not a whole number of float32 spacings: the difference of the inputs as
    # the library sees them (rounded to float32) divides
    j01 = jacobian(ds, sensor, wrt="air_temperature", steps={"air_temperature": 0.1}, method="difference")
    t = ds["t"].values[:, 4]
    hi, lo = t + 0.1, t - 0.1
    den = hi.astype(np.float32).astype(np.float64) - lo.astype(np.float32).astype(np.float64)
    assert (den != 0.2).all()
    np.testing.assert_array_equal(j01["d_brightness_temperature_d_air_temperature"][..., 4],
                                  by_hand(ds, sensor, "t", 4, hi, lo, den))
    q = ds["q"].values[:, k]
    s = np.maximum(0.1 * q, 3e-5)
    np.testing.assert_array_equal(j["d_brightness_temperature_d_specific_humidity"][..., k],
                                  by_hand(ds, sensor, "q", k, q + s, q - s, (q + s) - (q - s)))
    # rain: present at level 3 of the wet columns, absent from column 0 (one-sided from zero)
    c = ds["q_rain"].values[:, 3]
    assert c[0] == 0 and c[2] > 1e-4
    s = np.maximum(0.05 * c, 1e-6)
    hi, lo = c + s, np.maximum(c - s, 0.0)
    np.testing.assert_array_equal(j["d_brightness_temperature_d_mass_fraction_of_rain_in_air"][..., 3],
                                  by_hand(ds, sensor, "q_rain", 3, hi, lo, hi - lo))


def black_surface_scene():
    ds = sf.scene(nx=2, nlev=30, cloudy=False)
    return ds.assign(st=("x", [1, 1], {"standard_name": "surface_type"}),
                     emis=("x", [1.0, 1.0], {"standard_name": "surface_emissivity", "units": "1"}))


@pytest.mark.parametrize("method", ["adjoint", "difference"])
def test_signs_are_physical(method):
    ds = black_surface_scene()
    sensor = Sensor(name="s", kind="conical", altitude_km=None, max_scan_angle=None, description="",
                    channels=(Channel("10.65V", 10.65, (), "V", (), 53.0), Channel("18.7H", 18.7, (), "H", (), 53.0),
                              Channel("183.31+-3V", 183.31, (3.0,), "V", (), 53.0)))
    j = jacobian(ds, sensor, method=method)
    dt = j["d_brightness_temperature_d_air_temperature"]
    dq = j["d_brightness_temperature_d_specific_humidity"]
    p = j["air_pressure"]
    lowest = int(np.argmax(p.values[0]))
    mid = int(np.argmin(np.abs(p.values[0] - 500.0)))
    # warming the lowest level raises a window channel over a black surface
    assert (dt.sel(channel=["10.65V", "18.7H"])[..., lowest] > 0).all()
    # more vapour in the mid troposphere hides the warm layers below from the 183 GHz line
    assert (dq.sel(channel="183.31+-3V")[..., mid] < 0).all()
    # and the 183 GHz channel sees the mid troposphere's temperature, not the surface's
    assert (dt.sel(channel="183.31+-3V")[..., mid] > 10 * abs(dt.sel(channel="183.31+-3V")[..., lowest])).all()
    assert dt.attrs["units"] == "K K-1" and dq.attrs["units"] == "K (kg kg-1)-1"
    assert ("central difference with step 0.5 K" if method == "difference" else "by the adjoint of the column") \
        in dt.attrs["long_name"]
    assert dt.dims == ("x", "channel", "level") and dt.dtype == np.float32


def test_one_batch_per_sign_and_angle(monkeypatch):
    real = fourstream._lowlevel.columns
    calls = []

    def counting(*a, **kw):
        calls.append(kw["pressure"].shape[0])
        return real(*a, **kw)

    monkeypatch.setattr(fourstream._lowlevel, "columns", counting)
    ds = sf.scene(nx=2, nlev=20)
    jacobian(ds, sf.conical(), wrt=("air_temperature", "specific_humidity"), method="difference")
    assert calls == [2 * 20 * 2] * 4          # two incidences, two signs, every level of both variables
    calls.clear()
    jacobian(ds, sf.conical(), wrt="air_temperature", angle=40.0, method="difference")
    assert calls == [20 * 2] * 2
    calls.clear()
    jacobian(ds, sf.conical(), wrt=("air_temperature", "specific_humidity"))
    assert calls == [2] * 2                   # the adjoint: the scene once per incidence


def test_perturbed_columns_go_in_bounded_pieces_with_the_same_bits(monkeypatch):
    # Memory must not grow with the square of the levels: the perturbed copies are computed in
    # pieces of a bounded number of level values; the pieces change no bit.
    ds = sf.scene(nx=3, nlev=24)
    wrt = ("air_temperature", "specific_humidity", "mass_fraction_of_snow_in_air")
    whole = jacobian(ds, sf.conical(), wrt=wrt, method="difference")
    real = fourstream._lowlevel.columns
    batches = []

    def recording(*a, **kw):
        batches.append(kw["pressure"].shape)
        return real(*a, **kw)

    monkeypatch.setattr(fourstream._lowlevel, "columns", recording)
    monkeypatch.setattr(fourstream._jacobian, "_PIECE_VALUES", 5 * 3 * 24)   # 5 copies of the 3 columns
    pieces = jacobian(ds, sf.conical(), wrt=wrt, method="difference")
    copies = 3 * 24                                            # three variables at 24 levels
    assert len(batches) == 2 * 2 * -(-copies // 5)            # per piece: two signs, two incidences
    assert max(b[0] for b in batches) == 5 * 3 and sum(b[0] for b in batches) == 4 * 3 * copies
    for name in whole.data_vars:
        np.testing.assert_array_equal(pieces[name].values, whole[name].values)


@pytest.mark.parametrize("method", ["adjoint", "difference"])
def test_level_order_and_layers(method):
    ds = sf.scene(nx=2, nlev=25)
    a = jacobian(ds, sf.conical(), wrt=("air_temperature", "mass_fraction_of_snow_in_air"), method=method)
    b = jacobian(ds.isel(level=slice(None, None, -1)), sf.conical(),
                 wrt=("air_temperature", "mass_fraction_of_snow_in_air"), method=method)
    for v in a.data_vars:
        np.testing.assert_array_equal(a[v].values, b[v].values[..., ::-1])
    # contents on layers: derivatives per layer
    lay = ds.copy()
    for v in [v for v in ds.data_vars if v.startswith("q_")]:
        lay[v] = (("x", "layer"), 0.5 * (ds[v].values[:, 1:] + ds[v].values[:, :-1]), dict(ds[v].attrs))
    j = jacobian(lay, sf.conical(), wrt="mass_fraction_of_graupel_in_air", method=method)
    d = j["d_brightness_temperature_d_mass_fraction_of_graupel_in_air"]
    assert d.dims == ("x", "channel", "layer") and d.sizes["layer"] == 24
    np.testing.assert_allclose(j["layer_height"][0], 0.5 * (ds["z"][0].values[1:] + ds["z"][0].values[:-1]))
    np.testing.assert_allclose(j["height"][1], ds["z"][1].values)
    np.testing.assert_allclose(j["air_pressure"][1], ds["p"][1].values / 100.0, rtol=1e-6)
    assert (d.sel(channel="183.31+-7V")[1] < 0).any()


def test_errors():
    ds = sf.scene()
    with pytest.raises(ValueError, match="gives its humidity as specific_humidity 'q'"):
        jacobian(ds, sf.conical(), wrt="relative_humidity")
    with pytest.raises(ValueError, match="'wind' is not an input"):
        jacobian(ds, sf.conical(), wrt="wind")
    with pytest.raises(ValueError, match="steps: 'air_pressure' not among"):
        jacobian(ds, sf.conical(), steps={"air_pressure": 1.0}, method="difference")
    with pytest.raises(ValueError, match="a step needs an absolute part > 0"):
        jacobian(ds, sf.conical(), wrt="air_temperature", steps={"air_temperature": 0.0}, method="difference")
    with pytest.raises(ValueError, match="steps: only for method='difference'"):
        jacobian(ds, sf.conical(), steps={"air_temperature": 1.0})
    with pytest.raises(ValueError, match="method: 'exact' is neither"):
        jacobian(ds, sf.conical(), method="exact")


def test_netcdf_round_trip(tmp_path):
    j = jacobian(sf.scene(nx=2, nlev=15), sf.conical(), wrt="air_temperature", steps={"air_temperature": 1.0},
                 method="difference")
    assert "step 1 K" in j["d_brightness_temperature_d_air_temperature"].attrs["long_name"]
    j.to_netcdf(tmp_path / "j.nc")
    with xr.open_dataset(tmp_path / "j.nc") as back:
        np.testing.assert_array_equal(back["d_brightness_temperature_d_air_temperature"],
                                      j["d_brightness_temperature_d_air_temperature"])


@pytest.mark.parametrize("steps, message", [
    ({"air_temperature": "big"}, r"steps: air_temperature: a step \(a number\) or a pair \(relative, floor\)"),
    ({"air_temperature": (1, 2, 3)}, r"steps: air_temperature: a step \(a number\) or a pair \(relative, floor\)"),
    ({"air_temperature": [None, 1.0]}, r"steps: air_temperature: a step \(a number\) or a pair \(relative, floor\)"),
    ({"air_temperature": 150.0}, r"steps: air_temperature: the step 150 K takes [\d.]+ K at \{'x': 0, 'level': "
                                 r"\d+\} to [-\d.]+ K, outside 100 \.\. 400 K"),
])
def test_bad_steps_are_named(steps, message):
    with pytest.raises(ValueError, match=message):
        jacobian(sf.scene(nx=2, nlev=10), sf.conical(), wrt="air_temperature", steps=steps,
                 method="difference")


def test_the_ocean_models_range_is_that_of_simulate():
    hot = sf.scene(nx=2, nlev=10).assign(ts=("x", [300.0, 320.0], {"standard_name": "surface_temperature",
                                                                   "units": "K"}))
    with pytest.raises(ValueError, match=r"surface_temperature 'ts': 320 K at \{'x': 1\} is outside 271 \.\. 313 "
                                         "over the ocean"):
        jacobian(hot, sf.conical(), wrt="air_temperature")
    windy = sf.scene(nx=2, nlev=10).assign(wind=("x", [5.0, 40.0], {"standard_name": "wind_speed",
                                                                    "units": "m s-1"}))
    with pytest.warns(RuntimeWarning, match=r"wind_speed beyond the 0 \.\. 35 m/s .* pixel \{'x': 1\} \(40 m/s\)"):
        jacobian(windy, sf.conical(), wrt="air_temperature")


# The adjoint against the differences, per variable and channel: the largest disagreement as a
# share of the channel's largest derivative. Temperature and humidity (through the chain rule
# of the humidity conversions and the mass fractions' air density) within 2 %; cloud liquid,
# snow and graupel (through the mass fractions' air density) within 15 %, rain within 35 %
# (where the rain starts, the differences step one-sided across 1e-6 kg/kg and rain is not
# linear near 0). Cloud ice is left out: its size distribution's slope search makes the model
# piecewise in it. Each difference quotient is also allowed its own resolution: four float
# steps of a brightness temperature near 250 K over the difference of its inputs.
@pytest.mark.parametrize("humidity", ["specific", "density"])
def test_adjoint_agrees_with_differences(humidity):
    ds = sf.scene(nx=3, nlev=30)
    wrt = ["air_temperature", "specific_humidity", "mass_fraction_of_cloud_liquid_water_in_air",
           "mass_fraction_of_rain_in_air", "mass_fraction_of_snow_in_air", "mass_fraction_of_graupel_in_air"]
    if humidity == "density":
        rho = conversions.moist_air_density(ds["p"].values.astype(np.float32) / 100.0,
                                            ds["t"].values.astype(np.float32),
                                            ds["q"].values / (1.0 - ds["q"].values))
        ds = ds.drop_vars("q").assign(rho_v=(ds["t"].dims, (ds["q"].values * rho * 1000.0).astype(np.float32), {
            "standard_name": "mass_concentration_of_water_vapor_in_air", "units": "g m-3"}))
        wrt[1] = "mass_concentration_of_water_vapor_in_air"
    a = jacobian(ds, sf.conical(), wrt=wrt)
    d = jacobian(ds, sf.conical(), wrt=wrt, method="difference")
    limits = dict(zip(wrt, [0.02, 0.02, 0.15, 0.35, 0.15, 0.15]))
    variables = dict(zip(wrt, ["t", "rho_v" if humidity == "density" else "q", "q_cloud_liquid_water", "q_rain",
                               "q_snow", "q_graupel"]))
    steps = dict(zip(wrt, [(0.0, 0.5), (0.1, 0.03) if humidity == "density" else (0.1, 3e-5)] + [(0.05, 1e-6)] * 4))
    for name, limit in limits.items():
        x = a[f"d_brightness_temperature_d_{name}"].values.astype(np.float64)
        y = d[f"d_brightness_temperature_d_{name}"].values.astype(np.float64)
        assert np.isfinite(x).all()
        v = ds[variables[name]].values.astype(np.float64)
        step = np.maximum(steps[name][0] * np.abs(v), steps[name][1])
        den = (v + step) - (np.maximum(v - step, 0.0) if name != "air_temperature" else v - step)
        resolution = 4 * 2.0 ** -15 / den
        for c in range(x.shape[1]):
            scale = np.abs(y[:, c]).max()
            excess = np.abs(x[:, c] - y[:, c]) - resolution
            assert excess.max() <= limit * scale, (name, c)


def test_adjoint_of_a_relative_humidity_scene_agrees_with_differences():
    # At a fixed relative humidity the vapour follows the temperature through the saturation
    # pressure: the temperature's derivative carries that term, and the humidity's is per %.
    ds = sf.scene(nx=2, nlev=15, cloudy=False)
    rh = ds.drop_vars("q").assign(rh=(ds["t"].dims, np.full(ds["t"].shape, 60.0), {
        "standard_name": "relative_humidity", "units": "%"}))
    wrt = ("air_temperature", "relative_humidity")
    a = jacobian(rh, sf.conical(), wrt=wrt)
    d = jacobian(rh, sf.conical(), wrt=wrt, method="difference")
    for name in wrt:
        x = a[f"d_brightness_temperature_d_{name}"].values.astype(np.float64)
        y = d[f"d_brightness_temperature_d_{name}"].values.astype(np.float64)
        assert np.isfinite(x).all()
        for c in range(x.shape[1]):
            scale = np.abs(y[:, c]).max()
            assert np.abs(x[:, c] - y[:, c]).max() <= 0.03 * scale + 2e-4, (name, c)


def test_plot_draws_adjoint_jacobians(tmp_path):
    from fourstream import plot
    j = jacobian(sf.scene(nx=2, nlev=15), sf.conical(), wrt=("air_temperature", "specific_humidity"))
    fig = plot.jacobian(j, 0, pixel={"x": 1}, path=tmp_path / "j.png")
    assert (tmp_path / "j.png").stat().st_size > 0
    drawn = fig.axes[0].lines[0].get_xdata()
    np.testing.assert_array_equal(drawn, j["d_brightness_temperature_d_air_temperature"].isel(x=1, channel=0)
                                  .values.astype(float))


def test_low_level_jacobian_returns_the_same_results_on_any_thread_count():
    """columns(..., jacobian=True): the brightness temperatures of columns() bit for bit, the
    derivatives (ncol, nchan, nlev, 7) the same bits for any thread count, and in the front
    end's order (a window channel's derivative with respect to the lowest level's
    temperature, the first input, is positive over the black surface)."""
    ds = black_surface_scene()
    cols = profiles.read_columns(ds)
    inputs = conversions.library_inputs(cols, cols.t, cols.h, dict(cols.hydro))
    args = dict(surface=cols.surface, surface_parameter=cols.surface_parameter,
                surface_temperature=cols.surface_temperature, wind_speed=cols.wind_speed,
                channels=[18.7, (183.31, 3.0)], angle=53.0, **inputs)
    plain = fourstream._lowlevel.columns(**args)
    runs = [fourstream._lowlevel.columns(**args, jacobian=True, threads=t) for t in (1, 2)]
    for r in runs:
        np.testing.assert_array_equal(r["tb_v"], plain["tb_v"])
        np.testing.assert_array_equal(r["tb_h"], plain["tb_h"])
        assert r["k_v"].shape == (cols.ncol, 2, cols.nlev, 7) and r["k_v"].dtype == np.float32
    np.testing.assert_array_equal(runs[0]["k_v"], runs[1]["k_v"])
    np.testing.assert_array_equal(runs[0]["k_h"], runs[1]["k_h"])
    lowest = int(np.argmax(cols.p[0]))
    assert (runs[0]["k_v"][:, 0, lowest, 0] > 0).all()


def test_adjoint_differentiates_absent_hydrometeors_only_when_asked():
    """The temperature and humidity derivatives do not depend on which hydrometeors are asked
    for (their chains take a hydrometeor's derivative times its content), bit for bit; an
    absent hydrometeor asked for has derivatives where it is absent."""
    ds = sf.scene(nx=2, nlev=20)
    hydro = ["mass_fraction_of_cloud_liquid_water_in_air", "mass_fraction_of_rain_in_air",
             "mass_fraction_of_cloud_ice_in_air", "mass_fraction_of_snow_in_air", "mass_fraction_of_graupel_in_air"]
    few = jacobian(ds, sf.conical(), wrt=("air_temperature", "specific_humidity"))
    many = jacobian(ds, sf.conical(), wrt=["air_temperature", "specific_humidity"] + hydro)
    for name in ("air_temperature", "specific_humidity"):
        v = f"d_brightness_temperature_d_{name}"
        np.testing.assert_array_equal(few[v].values, many[v].values)
    rain = many["d_brightness_temperature_d_mass_fraction_of_rain_in_air"].values
    absent = ds["q_rain"].values == 0
    assert (rain[:, :, :][np.broadcast_to(absent[:, None, :], rain.shape)] != 0).any()
    with pytest.raises(ValueError, match="from_zero: 'hail' is not a content"):
        fourstream._lowlevel.columns(pressure=[[500.0, 1000.0]], temperature=[[250.0, 290.0]],
                                     height=[[5000.0, 0.0]], vapour=[[1.0, 10.0]], surface_temperature=290.0,
                                     channels=[89.0], jacobian=True, from_zero=["hail"])


# The surface inputs by the adjoint against differences of two forward runs of all columns,
# over the ocean (surface temperature, wind speed) and over land (surface temperature,
# emissivity): Dataset variables per channel, 0 where the input does not act.
def test_surface_inputs_by_the_adjoint_agree_with_differences():
    ds = sf.scene(nx=4, nlev=20)
    ds["surface_type"] = ("x", np.array([0, 0, 1, 1]), {"standard_name": "surface_type"})
    ds["emis"] = ("x", np.full(4, 0.9), {"standard_name": "surface_emissivity", "units": "1"})
    wrt = ("surface_temperature", "wind_speed", "surface_emissivity", "air_temperature")
    a = jacobian(ds, sf.conical(), wrt=wrt)
    d = jacobian(ds, sf.conical(), wrt=wrt, method="difference")
    units = {"surface_temperature": "K K-1", "wind_speed": "K (m s-1)-1", "surface_emissivity": "K"}
    for name, unit in units.items():
        x = a[f"d_brightness_temperature_d_{name}"]
        y = d[f"d_brightness_temperature_d_{name}"]
        assert x.dims == ("x", "channel") and y.dims == x.dims
        assert x.attrs["units"] == unit and y.attrs["units"] == unit
        assert "adjoint" in x.attrs["long_name"] and "central difference" in y.attrs["long_name"]
        x, y = x.values.astype(np.float64), y.values.astype(np.float64)
        assert np.isfinite(x).all()
        for c in range(x.shape[1]):
            scale = np.abs(y[:, c]).max()
            assert np.abs(x[:, c] - y[:, c]).max() <= 0.03 * scale + 2e-3, (name, c)
    ts = a["d_brightness_temperature_d_surface_temperature"].values
    wind = a["d_brightness_temperature_d_wind_speed"].values
    emis = a["d_brightness_temperature_d_surface_emissivity"].values
    assert (ts > 0).all()                       # a warmer surface is brighter in every channel
    assert (wind[2:] == 0).all() and (np.abs(wind[:2]) > 0).any()
    assert (emis[:2] == 0).all() and (emis[2:] != 0).all()
    with pytest.raises(ValueError, match="emissivity surface"):
        jacobian(sf.scene(nx=2, nlev=10), sf.conical(), wrt="surface_emissivity")


@pytest.mark.parametrize("method", ["adjoint", "difference"])
def test_columns_cut_at_the_ground_are_refused_plainly(method):
    # A reanalysis on pressure levels over a mountain: the columns lose their levels below the
    # ground and gain a surface level, so their rows are not the scene's levels. The Jacobian
    # says so (it failed blaming the level order, or built a Dataset of the wrong shape).
    import model_fixtures as mf
    from fourstream import models
    ds = mf.pressure_levels(nlat=2, nlon=2, surface_pressure=[[101300.0, 84500.0], [101300.0, 101300.0]],
                            orography=[[0.0, 1500.0], [0.0, 0.0]])
    scene = models.to_scene(ds)
    assert np.isfinite(fourstream.simulate(scene, "mhs", angle=30.0)["brightness_temperature"].values).all()
    with pytest.raises(ValueError, match="surface pressure .*levels below the ground are dropped"):
        jacobian(scene, "mhs", angle=30.0, method=method)
