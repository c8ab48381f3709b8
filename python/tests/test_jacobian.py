"""fourstream.jacobian: batched central differences against simulate, physical signs, batching."""

import functools

import numpy as np
import pytest
import xarray as xr

import fourstream
import scene_fixtures as sf
from fourstream import jacobian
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
    j = jacobian(ds, sensor, wrt=("air_temperature", "specific_humidity", "mass_fraction_of_rain_in_air"))
    k = 8
    t = ds["t"].values[:, k]
    hi, lo = t + 0.5, t - 0.5
    den = hi.astype(np.float32).astype(np.float64) - lo.astype(np.float32).astype(np.float64)
    np.testing.assert_array_equal(j["d_brightness_temperature_d_air_temperature"][..., k],
                                  by_hand(ds, sensor, "t", k, hi, lo, den))
    # a step that is not a whole number of float32 spacings: the difference of the inputs as
    # the library sees them (rounded to float32) divides
    j01 = jacobian(ds, sensor, wrt="air_temperature", steps={"air_temperature": 0.1})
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


def test_signs_are_physical():
    ds = black_surface_scene()
    sensor = Sensor(name="s", kind="conical", altitude_km=None, max_scan_angle=None, description="",
                    channels=(Channel("10.65V", 10.65, (), "V", (), 53.0), Channel("18.7H", 18.7, (), "H", (), 53.0),
                              Channel("183.31+-3V", 183.31, (3.0,), "V", (), 53.0)))
    j = jacobian(ds, sensor)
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
    assert "central difference with step 0.5 K" in dt.attrs["long_name"]
    assert dt.dims == ("x", "channel", "level") and dt.dtype == np.float32


def test_one_batch_per_sign_and_angle(monkeypatch):
    real = fourstream._lowlevel.columns
    calls = []

    def counting(*a, **kw):
        calls.append(kw["pressure"].shape[0])
        return real(*a, **kw)

    monkeypatch.setattr(fourstream._lowlevel, "columns", counting)
    ds = sf.scene(nx=2, nlev=20)
    jacobian(ds, sf.conical(), wrt=("air_temperature", "specific_humidity"))
    assert calls == [2 * 20 * 2] * 4          # two incidences, two signs, every level of both variables
    calls.clear()
    jacobian(ds, sf.conical(), wrt="air_temperature", angle=40.0)
    assert calls == [20 * 2] * 2


def test_perturbed_columns_go_in_bounded_pieces_with_the_same_bits(monkeypatch):
    # Memory must not grow with the square of the levels: the perturbed copies are computed in
    # pieces of a bounded number of level values; the pieces change no bit.
    ds = sf.scene(nx=3, nlev=24)
    wrt = ("air_temperature", "specific_humidity", "mass_fraction_of_snow_in_air")
    whole = jacobian(ds, sf.conical(), wrt=wrt)
    real = fourstream._lowlevel.columns
    batches = []

    def recording(*a, **kw):
        batches.append(kw["pressure"].shape)
        return real(*a, **kw)

    monkeypatch.setattr(fourstream._lowlevel, "columns", recording)
    monkeypatch.setattr(fourstream._jacobian, "_PIECE_VALUES", 5 * 3 * 24)   # 5 copies of the 3 columns
    pieces = jacobian(ds, sf.conical(), wrt=wrt)
    copies = 3 * 24                                            # three variables at 24 levels
    assert len(batches) == 2 * 2 * -(-copies // 5)            # per piece: two signs, two incidences
    assert max(b[0] for b in batches) == 5 * 3 and sum(b[0] for b in batches) == 4 * 3 * copies
    for name in whole.data_vars:
        np.testing.assert_array_equal(pieces[name].values, whole[name].values)


def test_level_order_and_layers():
    ds = sf.scene(nx=2, nlev=25)
    a = jacobian(ds, sf.conical(), wrt=("air_temperature", "mass_fraction_of_snow_in_air"))
    b = jacobian(ds.isel(level=slice(None, None, -1)), sf.conical(),
                 wrt=("air_temperature", "mass_fraction_of_snow_in_air"))
    for v in a.data_vars:
        np.testing.assert_array_equal(a[v].values, b[v].values[..., ::-1])
    # contents on layers: derivatives per layer
    lay = ds.copy()
    for v in [v for v in ds.data_vars if v.startswith("q_")]:
        lay[v] = (("x", "layer"), 0.5 * (ds[v].values[:, 1:] + ds[v].values[:, :-1]), dict(ds[v].attrs))
    j = jacobian(lay, sf.conical(), wrt="mass_fraction_of_graupel_in_air")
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
        jacobian(ds, sf.conical(), steps={"air_pressure": 1.0})
    with pytest.raises(ValueError, match="a step needs an absolute part > 0"):
        jacobian(ds, sf.conical(), wrt="air_temperature", steps={"air_temperature": 0.0})


def test_netcdf_round_trip(tmp_path):
    j = jacobian(sf.scene(nx=2, nlev=15), sf.conical(), wrt="air_temperature", steps={"air_temperature": 1.0})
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
        jacobian(sf.scene(nx=2, nlev=10), sf.conical(), wrt="air_temperature", steps=steps)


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
