"""Maps of model scenes: against latitude and longitude, a shared colour range, no stretching
of a nearly uniform field."""

import numpy as np
import pytest
import xarray as xr

pytest.importorskip("matplotlib")

from fourstream import plot  # noqa: E402


def curvilinear(spread=40.0, ny=6, nx=8):
    """A result on a model grid (south_north, west_east) with 2-D XLAT/XLONG-like coordinates
    and a single time."""
    j, i = np.meshgrid(np.arange(ny), np.arange(nx), indexing="ij")
    lat = 20.0 + 0.1 * j + 0.02 * i
    lon = -60.0 + 0.1 * i - 0.03 * j
    tb = np.stack([200.0 + spread * np.sin(i / 3.0) * np.cos(j / 2.0), 250.0 + 0.5 * np.cos(i + j)], axis=-1)
    return xr.Dataset(
        {"brightness_temperature": (("Time", "south_north", "west_east", "channel"), tb[None].astype(np.float32),
                                    {"units": "K"})},
        coords={"latitude": (("south_north", "west_east"), lat, {"standard_name": "latitude",
                                                                 "units": "degrees_north"}),
                "longitude": (("south_north", "west_east"), lon, {"standard_name": "longitude",
                                                                  "units": "degrees_east"}),
                "Time": ("Time", np.array(["2026-08-27T12"], dtype="datetime64[ns]")),
                "channel": ["10.65H", "183.31+-7V"], "frequency": ("channel", [10.65, 183.31]),
                "sideband_offset": ("channel", [0.0, 7.0]), "polarization": ("channel", ["H", "V"])})


def meshes(fig):
    """The maps' meshes (one per titled axes; colour bars have no title)."""
    return [ax.collections[0] for ax in fig.axes if ax.get_visible() and ax.get_title()]


def test_map_against_latitude_and_longitude(tmp_path):
    r = curvilinear()
    fig = plot.tb_map(r, "10.65H", path=tmp_path / "map.png")
    ax = fig.axes[0]
    assert ax.get_xlabel() == "longitude (degrees_east)" and ax.get_ylabel() == "latitude (degrees_north)"
    # the picture spans the grid's own longitudes and latitudes
    x0, x1 = ax.get_xlim()
    y0, y1 = ax.get_ylim()
    lon, lat = r["longitude"].values, r["latitude"].values
    assert x0 <= lon.min() and x1 >= lon.max() and x1 - x0 < 1.5 * (lon.max() - lon.min())
    assert y0 <= lat.min() and y1 >= lat.max() and y1 - y0 < 1.5 * (lat.max() - lat.min())
    assert (tmp_path / "map.png").stat().st_size > 1000


@pytest.mark.parametrize("spread, want", [(40.0, None), (0.5, plot.MIN_RANGE_K)])
def test_colour_range_of_a_single_map(spread, want):
    r = curvilinear(spread=spread)
    values = r["brightness_temperature"].values[0, ..., 0]
    lo, hi = meshes(plot.tb_map(r, 0))[0].get_clim()
    if want is None:                                   # a wide field spans its own range
        assert (lo, hi) == pytest.approx((values.min(), values.max()), abs=1e-4)
    else:                                              # a nearly uniform one is not stretched
        assert hi - lo == pytest.approx(want)
        assert (lo + hi) / 2 == pytest.approx((values.min() + values.max()) / 2, abs=1e-4)
    # a given range is used as given
    assert meshes(plot.tb_map(r, 0, vmin=190.0, vmax=191.0))[0].get_clim() == (190.0, 191.0)


def test_shared_colour_range_across_maps():
    r = curvilinear()
    both = r["brightness_temperature"].values
    own = [m.get_clim() for m in meshes(plot.tb_maps(r))]
    assert own[0] != own[1]
    shared = [m.get_clim() for m in meshes(plot.tb_maps(r, shared=True))]
    assert shared[0] == shared[1] == pytest.approx((np.nanmin(both), np.nanmax(both)), abs=1e-4)
    given = [m.get_clim() for m in meshes(plot.tb_maps(r, vmin=150.0, vmax=300.0))]
    assert given == [(150.0, 300.0)] * 2
