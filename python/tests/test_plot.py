"""fourstream.plot: every picture is written as a non-blank PNG and shows the right data."""

from dataclasses import dataclass

import numpy as np
import pytest
import xarray as xr

matplotlib = pytest.importorskip("matplotlib")
from matplotlib.image import imread  # noqa: E402

import fourstream  # noqa: E402
from fourstream import plot, sensors  # noqa: E402
from conftest import EXAMPLES  # noqa: E402

CHANNELS = ["10.65H", "89V", "183.31+-7V"]


def result_like(dims=("y", "x")):
    """A Dataset shaped like a simulate() result: brightness_temperature(y, x, channel)."""
    ny, nx = 20, 30
    y = np.linspace(-95.0, 95.0, ny)
    x = np.linspace(-145.0, 145.0, nx)
    yy, xx = np.meshgrid(y, x, indexing="ij")
    r = np.hypot(xx, yy)
    tb = np.stack([150 + 100 * np.exp(-(r / 60) ** 2), 270 - 60 * np.exp(-(r / 40) ** 2),
                   250 - 40 * np.exp(-((r - 50) / 20) ** 2)], axis=-1).astype(np.float32)
    tb[0, 0, 1] = np.nan                                  # a failed pixel
    ds = xr.Dataset(
        {"brightness_temperature": (("y", "x", "channel"), tb,
                                    {"units": "K", "standard_name": "toa_brightness_temperature"})},
        coords={"y": ("y", y, {"units": "km"}), "x": ("x", x, {"units": "km"}), "channel": CHANNELS,
                "frequency": ("channel", [10.65, 89.0, 183.31]),
                "sideband_offset": ("channel", [0.0, 0.0, 7.0]),
                "polarization": ("channel", ["H", "V", "V"])})
    if dims != ("y", "x"):
        ds = ds.transpose(*dims, "channel")
    return ds


def assert_picture(path, min_colours=50):
    img = imread(str(path))
    assert img.ndim == 3 and img.shape[0] > 100 and img.shape[1] > 100
    colours = np.unique(img.reshape(-1, img.shape[-1]), axis=0)
    assert len(colours) > min_colours
    return img


def test_tb_map_writes_a_png_with_title_and_colour_bar(tmp_path):
    path = tmp_path / "map.png"
    fig = plot.tb_map(result_like(), "183.31+-7V", path=path)
    assert_picture(path)
    ax = fig.axes[0]
    assert ax.get_title() == "183.31+-7V: 183.31 \u00b1 7 GHz"
    assert "(K)" in fig.axes[1].get_ylabel()               # the colour bar
    assert ax.get_xlabel() == "x (km)" and ax.get_ylabel() == "y (km)"
    mesh = ax.collections[0]
    data = mesh.get_array()
    np.testing.assert_array_equal(np.ma.filled(data, -1).ravel(),
                                  result_like()["brightness_temperature"].values[..., 2].ravel())


def test_tb_map_by_index_equals_by_name_and_masks_failures():
    by_name = plot.tb_map(result_like(), "89V")
    by_index = plot.tb_map(result_like(), 1)
    assert by_name.axes[0].get_title() == by_index.axes[0].get_title() == "89V: 89 GHz"
    data = by_index.axes[0].collections[0].get_array()
    assert np.ma.is_masked(data) and data.mask.ravel()[0] and data.mask.sum() == 1


def test_tb_map_puts_east_west_across_whatever_the_order(tmp_path):
    a, b = tmp_path / "yx.png", tmp_path / "xy.png"
    plot.tb_map(result_like(), "89V", path=a)
    plot.tb_map(result_like(("x", "y")), "89V", path=b)
    np.testing.assert_array_equal(imread(str(a)), imread(str(b)))


def test_tb_map_on_given_axes():
    from matplotlib.figure import Figure
    fig = Figure()
    ax = fig.add_subplot()
    assert plot.tb_map(result_like(), "10.65H", ax=ax) is fig
    assert ax.get_title().startswith("10.65H")


@pytest.mark.parametrize("channel, message", [("37V", "'37V' is not one of"), (3, "index 3 is outside")])
def test_tb_map_unknown_channel(channel, message):
    with pytest.raises(ValueError, match=message):
        plot.tb_map(result_like(), channel)


def test_tb_map_needs_two_horizontal_dimensions():
    stacked = result_like().stack(pixel=("y", "x")).reset_index("pixel")
    with pytest.raises(ValueError, match="two horizontal dimensions"):
        plot.tb_map(stacked, "89V")
    with pytest.raises(ValueError, match="brightness_temperature"):
        plot.tb_map(xr.Dataset(), "89V")


def test_tb_maps_one_map_per_channel(tmp_path):
    path = tmp_path / "maps.png"
    fig = plot.tb_maps(result_like(), ["10.65H", "89V"], path, columns=3)
    assert_picture(path)
    titles = [ax.get_title() for ax in fig.axes if ax.get_visible() and ax.get_title()]
    assert len(fig.axes) == 4                                 # two maps, two colour bars: one row
    assert titles == ["10.65H: 10.65 GHz", "89V: 89 GHz"]
    everything = plot.tb_maps(result_like(), columns=2)
    assert sum(1 for ax in everything.axes if ax.get_visible() and ax.get_title()) == 3
    assert sum(1 for ax in everything.axes if not ax.get_visible()) == 1   # 2 x 2 places
    with pytest.raises(ValueError, match="no channel"):
        plot.tb_maps(result_like(), [])


@dataclass(frozen=True)
class FakeChannel:
    name: str
    frequency: float
    offsets: tuple = ()
    polarization: str = "V"

    def points(self):
        return tuple(self.frequency + s * o for o in self.offsets for s in (-1, 1)) or (self.frequency,)

    def combine(self, tb_v, tb_h, zenith_angle):
        return tb_h if self.polarization == "H" else tb_v


@dataclass(frozen=True)
class FakeSensor:
    name: str
    channels: tuple


def test_spectrum_draws_the_computed_tbs(tmp_path):
    col = fourstream.read_column(EXAMPLES / "tropical_rain.col")
    freqs = np.linspace(5.0, 200.0, 40)
    path = tmp_path / "spectrum.png"
    fig = plot.spectrum(col, freqs, angle=30.0, path=path)
    assert_picture(path, min_colours=20)
    ax = fig.axes[0]
    want = fourstream.column(**fourstream.arguments(col), channels=list(freqs), angle=30.0)
    lines = {line.get_label(): line for line in ax.get_lines()}
    np.testing.assert_array_equal(lines["TB_V"].get_xdata(), freqs)
    np.testing.assert_array_equal(lines["TB_V"].get_ydata(), want["tb_v"])
    np.testing.assert_array_equal(lines["TB_H"].get_ydata(), want["tb_h"])
    assert "30" in ax.get_title() and col["name"] in ax.get_title()


def test_spectrum_marks_each_channel_at_its_sideband_mean():
    col = fourstream.read_column(EXAMPLES / "tropical_rain.col")
    sensor = FakeSensor("TOY", (FakeChannel("89H", 89.0, (), "H"), FakeChannel("183.31+-7V", 183.31, (7.0,))))
    fig = plot.spectrum(col, np.linspace(80.0, 200.0, 13), sensor=sensor)
    ax = fig.axes[0]
    sides = fourstream.column(**fourstream.arguments(col), channels=[89.0, 176.31, 190.31], angle=52.8)
    markers = [line for line in ax.get_lines() if line.get_marker() == "o"]
    assert [tuple(m.get_xdata()) for m in markers] == [(89.0,), (183.31,)]
    assert markers[0].get_ydata()[0] == pytest.approx(float(sides["tb_h"][0]), abs=1e-4)
    assert markers[1].get_ydata()[0] == pytest.approx(float(np.mean(sides["tb_v"][1:].astype(float))), abs=1e-4)
    vertical = sorted(line.get_xdata()[0] for line in ax.get_lines()
                      if len(line.get_xdata()) == 2 and line.get_xdata()[0] == line.get_xdata()[1])
    assert vertical == pytest.approx([89.0, 176.31, 190.31])
    assert sorted(t.get_text() for t in ax.texts) == ["183.31+-7V", "89H"]


def test_spectrum_from_keyword_arguments_and_a_catalogue_sensor(tmp_path):
    nlev = 30
    z = np.linspace(0.0, 20e3, nlev)
    kwargs = dict(pressure=1013.0 * np.exp(-z / 8000.0), temperature=np.interp(z, [0, 15e3, 20e3], [300, 200, 210]),
                  height=z, vapour=18.0 * np.exp(-z / 2000.0), surface_temperature=300.0, wind_speed=5.0)
    path = tmp_path / "clear.png"
    fig = plot.spectrum(kwargs, np.arange(10.0, 200.0, 5.0), path=path)
    assert_picture(path, min_colours=20)
    tb_v = [line for line in fig.axes[0].get_lines() if line.get_label() == "TB_V"][0].get_ydata()
    assert np.isfinite(tb_v).all() and tb_v.min() > 100
    fig = plot.spectrum(kwargs, np.arange(10.0, 200.0, 5.0), sensor="gmi")
    assert len([line for line in fig.axes[0].get_lines() if line.get_marker() == "o"]) == len(
        sensors.get("gmi").channels)


def test_spectrum_bad_arguments():
    with pytest.raises(ValueError, match="column"):
        plot.spectrum([1, 2, 3], [10.0])
    col = fourstream.read_column(EXAMPLES / "tropical_rain.col")
    with pytest.raises(ValueError, match="frequencies"):
        plot.spectrum(col, [])


def jacobian_like(with_height=True):
    ny, nx, nlev = 3, 4, 25
    z = np.linspace(20e3, 0.0, nlev)                          # level 0 at the top
    k = np.exp(-((z - 3e3) / 2e3) ** 2)
    d_t = np.broadcast_to(np.stack([k * 0.05, k * 0.02], axis=-1), (ny, nx, nlev, 2)).copy()
    d_t[1, 2] *= 2.0                                          # one pixel differs
    ds = xr.Dataset({"air_temperature": (("y", "x", "level", "channel"), d_t, {"units": "K K-1"}),
                     "specific_humidity": (("y", "x", "level", "channel"), -d_t * 1e3, {"units": "K kg kg-1"}),
                     "brightness_temperature": (("y", "x", "channel"), np.full((ny, nx, 2), 250.0))},
                    coords={"channel": ["23.8V", "89V"], "frequency": ("channel", [23.8, 89.0])})
    if with_height:
        ds["height"] = (("y", "x", "level"), np.broadcast_to(z, (ny, nx, nlev)).copy(), {"units": "m"})
        ds["air_pressure"] = (("y", "x", "level"), 101300.0 * np.exp(-ds["height"].values / 8000.0), {"units": "Pa"})
    return ds


def test_jacobian_of_one_pixel_against_height(tmp_path):
    jac = jacobian_like()
    path = tmp_path / "jac.png"
    fig = plot.jacobian(jac, "89V", path=path, pixel={"y": 1, "x": 2})
    assert_picture(path, min_colours=20)
    panels = [ax for ax in fig.axes if ax.get_lines()]
    assert len(panels) == 2                                  # temperature and humidity
    line = panels[0].get_lines()[0]
    np.testing.assert_array_equal(line.get_xdata(), jac["air_temperature"].values[1, 2, :, 1])
    np.testing.assert_allclose(line.get_ydata(), jac["height"].values[1, 2] / 1000.0)
    assert panels[0].get_ylabel() == "height (km)"
    assert "89V" in fig._suptitle.get_text()


def test_jacobian_against_pressure_and_by_level():
    jac = jacobian_like()
    fig = plot.jacobian(jac, 0, pixel={"y": 0, "x": 0}, variables=["air_temperature"], vertical="pressure")
    ax = fig.axes[0]
    assert ax.get_yscale() == "log" and ax.yaxis_inverted() and ax.get_ylabel() == "pressure (hPa)"
    np.testing.assert_allclose(ax.get_lines()[0].get_ydata(), jac["air_pressure"].values[0, 0] / 100.0)
    bare = plot.jacobian(jacobian_like(with_height=False).isel(y=0, x=0), "23.8V", variables=["air_temperature"])
    ax = bare.axes[0]
    assert ax.get_ylabel() == "level (index)" and ax.yaxis_inverted()


def test_jacobian_errors():
    jac = jacobian_like()
    with pytest.raises(ValueError, match="pixel"):
        plot.jacobian(jac, "89V")                            # still (y, x)
    with pytest.raises(ValueError, match="'z' is not a dimension"):
        plot.jacobian(jac, "89V", pixel={"z": 0})
    with pytest.raises(ValueError, match="one panel holds one variable"):
        from matplotlib.figure import Figure
        plot.jacobian(jac, "89V", ax=Figure().add_subplot(), pixel={"y": 0, "x": 0})
    with pytest.raises(ValueError, match="vertical"):
        plot.jacobian(jac, "89V", pixel={"y": 0, "x": 0}, vertical="depth")


def test_plot_needs_no_pyplot_and_scenes_no_matplotlib(tmp_path):
    """The package imports matplotlib only for pictures, and never pyplot (no display
    backend is chosen, no global figure state)."""
    import subprocess
    import sys
    code = ("import sys, fourstream; fourstream.scenes.tropical_cyclone(4, 4); "
            "assert 'matplotlib' not in sys.modules, 'scenes imported matplotlib'; "
            "import xarray as xr; from fourstream import plot; "
            "ds = xr.Dataset({'brightness_temperature': (('y', 'x', 'channel'), [[[1.0], [2.0]]])}, "
            "coords={'channel': ['c']}); "
            f"plot.tb_map(ds, 'c', path={str(tmp_path / 'p.png')!r}); "
            "assert 'matplotlib' in sys.modules and 'matplotlib.pyplot' not in sys.modules")
    subprocess.run([sys.executable, "-c", code], check=True)
    assert (tmp_path / "p.png").stat().st_size > 0


def test_tb_map_title_of_a_quadruple_sideband_channel():
    ds = result_like().assign_coords(second_sideband_offset=("channel", [0.0, 0.0, 1.5]))
    assert plot.tb_map(ds, "183.31+-7V").axes[0].get_title() == "183.31+-7V: 183.31 \u00b1 7 \u00b1 1.5 GHz"


def test_jacobian_of_a_computed_jacobian(tmp_path):
    from fourstream import scenes
    jac = fourstream.jacobian(scenes.tropical_cyclone(2, 2, nlev=30), "gmi",
                              wrt=("air_temperature", "mass_fraction_of_rain_in_air"), threads=2)
    path = tmp_path / "jac.png"
    fig = plot.jacobian(jac, "89V", pixel={"y": 1, "x": 0}, path=path)
    assert_picture(path, min_colours=20)
    panels = [ax for ax in fig.axes if ax.get_lines()]
    assert [ax.get_xlabel().split("\n")[0] for ax in panels] == ["dTB / d air_temperature", "dTB / d rain"]
    pixel = jac.isel(y=1, x=0).sel(channel="89V")
    np.testing.assert_array_equal(panels[1].get_lines()[0].get_xdata(),
                                  pixel["d_brightness_temperature_d_mass_fraction_of_rain_in_air"].values)
    np.testing.assert_allclose(panels[0].get_lines()[0].get_ydata(), pixel["height"].values / 1000.0)
    # a Jacobian of one pixel needs no pixel= (its horizontal dims have length 1)
    one = jac.isel(y=slice(1, 2), x=slice(0, 1))
    single = plot.jacobian(one, "89V")
    lines = [ax for ax in single.axes if ax.get_lines()][1].get_lines()[0].get_xdata()
    np.testing.assert_array_equal(lines, pixel["d_brightness_temperature_d_mass_fraction_of_rain_in_air"].values)


@pytest.mark.parametrize("ny, nx", [(1, 1), (1, 6), (5, 1), (2, 3)])
def test_tb_map_of_a_single_row_or_pixel_fills_its_frame(tmp_path, ny, nx):
    # One row (or one pixel) of a scene once drew cells of no width: an empty frame.
    tb = (250.0 + np.arange(ny * nx, dtype=np.float32).reshape(ny, nx, 1) * 10.0)
    ds = xr.Dataset({"brightness_temperature": (("y", "x", "channel"), tb, {"units": "K"})},
                    coords={"channel": ["89V"], "y": ("y", np.arange(ny) * 8.0, {"units": "km"}),
                            "x": ("x", np.arange(nx) * 5.0, {"units": "km"})})
    fig = plot.tb_map(ds, "89V", path=tmp_path / "m.png")
    ax = fig.axes[0]
    x0, x1 = ax.get_xlim()
    y0, y1 = ax.get_ylim()
    # each pixel as wide as its spacing; a lone row or column as wide as the other axis's spacing
    assert x1 - x0 >= (nx * 5.0 if nx > 1 else 8.0 if ny > 1 else 1.0) - 1e-9
    assert y1 - y0 >= (ny * 8.0 if ny > 1 else 5.0 if nx > 1 else 1.0) - 1e-9
    np.testing.assert_array_equal(np.ma.filled(ax.collections[0].get_array(), -1).ravel(), tb.ravel())
    # the picture has the colours of the pixels, not only the frame's
    assert_picture(tmp_path / "m.png", min_colours=10 if ny * nx > 1 else 5)


@pytest.mark.parametrize("columns", [0, -2, 1.5, True, "3"])
def test_tb_maps_refuses_a_bad_column_count(columns):
    with pytest.raises(ValueError, match="columns: a whole number of maps per row"):
        plot.tb_maps(result_like(), columns=columns)
