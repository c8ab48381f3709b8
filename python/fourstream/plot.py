"""Pictures of fourstream results with matplotlib, written to PNG without a display.

``tb_map`` and ``tb_maps`` draw brightness temperatures of a ``simulate`` result over its two
horizontal dimensions; ``spectrum`` draws TB_V and TB_H of one column against frequency with
a sensor's channels marked; ``jacobian`` draws dTB/dx of one pixel against height or
pressure.  Figures are made with ``matplotlib.figure.Figure`` and the Agg canvas, so nothing
here selects or needs a display backend, and no map background is drawn (nothing is
downloaded).  Every function returns the Figure and writes a PNG when ``path`` is given.
"""

from __future__ import annotations

import os
import re
from typing import Any, Sequence

import numpy as np
import xarray as xr
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

__all__ = ["tb_map", "tb_maps", "spectrum", "jacobian"]

_TB = "brightness_temperature"
_CMAP = "turbo"
_EAST_WEST = ("x", "lon", "longitude", "grid_xt", "west_east")
_LATITUDE = ("lat", "latitude", "xlat")
_LONGITUDE = ("lon", "longitude", "xlong")

#: A map's colour range spans at least this many kelvin: a nearly uniform field (a clear-sky
#: sounding channel over a few pixels) is not stretched across the whole colour ramp.
MIN_RANGE_K = 5.0


def _coordinate(da: xr.DataArray, standard_name: str, names) -> xr.DataArray | None:
    """A coordinate of ``da`` over its two map dims: by standard name, else by name."""
    hits = [c for n, c in da.coords.items() if c.ndim >= 1 and set(c.dims) <= set(da.dims) and
            (c.attrs.get("standard_name") == standard_name or str(n).lower() in names)]
    return hits[0] if hits else None


def _colour_range(values, vmin, vmax):
    """The colour range: the given one, else the data's, widened about its middle to at least
    MIN_RANGE_K."""
    finite = np.asarray(values, dtype=float)
    finite = finite[np.isfinite(finite)]
    if finite.size == 0:
        return vmin, vmax
    lo = float(finite.min()) if vmin is None else float(vmin)
    hi = float(finite.max()) if vmax is None else float(vmax)
    if vmin is None and vmax is None and hi - lo < MIN_RANGE_K:
        mid = 0.5 * (lo + hi)
        lo, hi = mid - 0.5 * MIN_RANGE_K, mid + 0.5 * MIN_RANGE_K
    return lo, hi


def _new_figure(width: float, height: float) -> Figure:
    fig = Figure(figsize=(width, height), dpi=100, layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def _save(fig: Figure, path: str | os.PathLike | None) -> Figure:
    if path is not None:
        fig.savefig(os.fspath(path), format="png")
    return fig


def _tb_array(result: xr.Dataset | xr.DataArray) -> xr.DataArray:
    if isinstance(result, xr.DataArray):
        da = result
    elif _TB in result:
        da = result[_TB]
    else:
        raise ValueError(f"result: no variable {_TB!r} (a Dataset from fourstream.simulate is needed)")
    if "channel" not in da.dims:
        raise ValueError(f"result: {_TB} has no 'channel' dimension (dims {da.dims})")
    return da


def _select_channel(da: xr.DataArray, channel: str | int) -> xr.DataArray:
    names = [str(c) for c in da["channel"].values] if "channel" in da.coords else []
    if isinstance(channel, (int, np.integer)) and not isinstance(channel, bool):
        if not -da.sizes["channel"] <= channel < da.sizes["channel"]:
            raise ValueError(f"channel: index {channel} is outside 0 .. {da.sizes['channel'] - 1}")
        return da.isel(channel=int(channel))
    if str(channel) not in names:
        raise ValueError(f"channel: {channel!r} is not one of the result's channels ({', '.join(names)})")
    return da.isel(channel=names.index(str(channel)))


def _channel_label(da: xr.DataArray) -> str:
    """'89V: 89 GHz' or '183.31+-7V: 183.31 +- 7 GHz' from the channel's coordinates."""
    name = str(da["channel"].values) if "channel" in da.coords else "channel"
    label = name
    if "frequency" in da.coords:
        label += f": {float(da['frequency']):g}"
        for coord in ("sideband_offset", "second_sideband_offset"):
            if coord in da.coords:
                off = np.atleast_1d(np.asarray(da[coord].values, dtype=float))
                for o in off[np.isfinite(off) & (off != 0)]:
                    label += f" \u00b1 {o:g}"
        label += " GHz"
    return label


def _axis_values(da: xr.DataArray, dim: str) -> tuple[np.ndarray, str]:
    if dim in da.coords and da[dim].ndim == 1 and np.issubdtype(da[dim].dtype, np.number):
        units = da[dim].attrs.get("units", "")
        return np.asarray(da[dim].values, dtype=float), f"{dim} ({units})" if units else dim
    return np.arange(da.sizes[dim], dtype=float), f"{dim} (index)"


def tb_map(result: xr.Dataset | xr.DataArray, channel: str | int, ax: Any = None,
           path: str | os.PathLike | None = None, *, vmin: float | None = None,
           vmax: float | None = None) -> Figure:
    """A map of one channel's brightness temperature.

    Parameters
    ----------
    result : xr.Dataset
        A ``fourstream.simulate`` result (or its ``brightness_temperature`` DataArray) with
        two horizontal dimensions besides ``channel`` (dimensions of one value, such as a
        single time, are dropped). Latitude and longitude coordinates over them (a model's
        XLAT and XLONG) give the axes; else the dimension coordinates, when numeric (else
        pixel indices).
    channel : str or int
        The channel's name (``"89V"``) or its index along ``channel``.
    ax : matplotlib Axes, optional
        Draw here; by default a new Figure.
    path : str or path, optional
        Write the figure to this PNG file.
    vmin, vmax : float, optional
        Colour range, K (default: the channel's range, at least ``MIN_RANGE_K`` wide).

    Returns
    -------
    matplotlib.figure.Figure
    """
    da = _select_channel(_tb_array(result), channel)
    if da.ndim > 2:
        da = da.squeeze([d for d in da.dims if da.sizes[d] == 1][:da.ndim - 2], drop=True)
    if da.ndim != 2:
        raise ValueError(f"result: a map needs two horizontal dimensions, {_TB} has {da.dims} "
                         "besides 'channel'")
    if da.dims[0] in _EAST_WEST and da.dims[1] not in _EAST_WEST:
        da = da.transpose()                      # east-west along the horizontal axis
    ydim, xdim = da.dims
    lat, lon = _coordinate(da, "latitude", _LATITUDE), _coordinate(da, "longitude", _LONGITUDE)
    geographic = lat is not None and lon is not None and lat.ndim == 2 and lon.ndim == 2
    if geographic:
        # a curvilinear grid (a model's XLAT, XLONG): the map against longitude and latitude
        xv = np.asarray(lon.transpose(ydim, xdim).values, dtype=float)
        yv = np.asarray(lat.transpose(ydim, xdim).values, dtype=float)
        xlabel = f"longitude ({lon.attrs.get('units', 'degrees_east')})"
        ylabel = f"latitude ({lat.attrs.get('units', 'degrees_north')})"
    else:
        xv, xlabel = _axis_values(da, xdim)
        yv, ylabel = _axis_values(da, ydim)
    if ax is None:
        fig = _new_figure(6.0, 5.0)
        ax = fig.add_subplot()
    else:
        fig = ax.figure
    values = np.ma.masked_invalid(np.asarray(da.values, dtype=float))
    cmap = _colormap()
    vmin, vmax = _colour_range(values.filled(np.nan), vmin, vmax)
    if geographic:
        mesh = ax.pcolormesh(xv, yv, values, shading="auto", cmap=cmap, vmin=vmin, vmax=vmax)
    else:
        # Cell edges half-way between the pixels (a single row or column of pixels is drawn as
        # wide as the other axis's spacing, not as a line of no width).
        mesh = ax.pcolormesh(_cell_edges(xv, yv), _cell_edges(yv, xv), values, shading="flat", cmap=cmap,
                             vmin=vmin, vmax=vmax)
    cbar = fig.colorbar(mesh, ax=ax)
    cbar.set_label(f"brightness temperature ({da.attrs.get('units', 'K')})")
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    if xlabel.endswith("(km)") and ylabel.endswith("(km)") or xlabel.endswith("(index)") and ylabel.endswith("(index)"):
        ax.set_aspect("equal")
    elif geographic:
        # a degree of longitude as long as one of latitude at the map's middle latitude
        mid = float(np.nanmean(yv))
        ax.set_aspect(1.0 / max(np.cos(np.radians(mid)), 0.05))
    label = _channel_label(da)
    ax.set_title(label, fontsize="medium" if len(label) <= 30 else "small")
    return _save(fig, path)


def _cell_edges(v: np.ndarray, other: np.ndarray) -> np.ndarray:
    """The n + 1 edges of n pixel centres: the midpoints, and the ends as far out as the
    nearest midpoint; one centre gets the other axis's spacing (or 1) as its width."""
    v = np.asarray(v, dtype=float)
    if v.size == 1:
        spacing = np.abs(np.diff(other)) if np.size(other) > 1 else np.array([1.0])
        half = 0.5 * (float(np.nanmin(spacing)) if np.isfinite(spacing).any() and np.nanmin(spacing) > 0 else 1.0)
        return np.array([v[0] - half, v[0] + half])
    mid = 0.5 * (v[:-1] + v[1:])
    return np.concatenate([[v[0] - (mid[0] - v[0])], mid, [v[-1] + (v[-1] - mid[-1])]])


def _colormap():
    import matplotlib
    cmap = matplotlib.colormaps[_CMAP].copy()
    cmap.set_bad("0.6")              # failed pixels (NaN) in grey
    return cmap


def tb_maps(result: xr.Dataset | xr.DataArray, channels: Sequence[str | int] | None = None,
            path: str | os.PathLike | None = None, *, columns: int = 3, vmin: float | None = None,
            vmax: float | None = None, shared: bool = False) -> Figure:
    """Maps of several channels in one figure, each with its own colour bar.

    Parameters
    ----------
    result : xr.Dataset
        As for ``tb_map``.
    channels : sequence of str or int, optional
        Channel names or indices (default: every channel).
    path : str or path, optional
        Write the figure to this PNG file.
    columns : int
        Maps per row.
    vmin, vmax : float, optional
        One colour range for every map, K.
    shared : bool
        One colour range for every map: the range of all the channels drawn (``vmin`` and
        ``vmax``, when given, take precedence), so that the maps can be compared by colour.

    Returns
    -------
    matplotlib.figure.Figure
    """
    da = _tb_array(result)
    if channels is None:
        channels = list(range(da.sizes["channel"]))
    channels = list(channels)
    if not channels:
        raise ValueError("channels: no channel given")
    if isinstance(columns, bool) or not isinstance(columns, (int, np.integer)) or columns < 1:
        raise ValueError(f"columns: a whole number of maps per row, at least 1, is needed, not {columns!r}")
    if shared and (vmin is None or vmax is None):
        values = np.concatenate([np.ravel(_select_channel(da, c).values).astype(float) for c in channels])
        lo, hi = _colour_range(values, None, None)
        vmin = lo if vmin is None else vmin
        vmax = hi if vmax is None else vmax
    ncols = min(int(columns), len(channels))
    nrows = -(-len(channels) // ncols)
    fig = _new_figure(4.6 * ncols, 3.9 * nrows)
    axes = fig.subplots(nrows, ncols, squeeze=False)
    for k, ax in enumerate(axes.flat):
        if k < len(channels):
            tb_map(da, channels[k], ax=ax, vmin=vmin, vmax=vmax)
        else:
            ax.set_visible(False)
    return _save(fig, path)


def _sidebands(ch) -> list[float]:
    """The sideband centres of a channel: f, f +- o1, or f +- o1 +- o2."""
    freqs = [float(ch.frequency)]
    for o in tuple(ch.offsets)[:2]:
        freqs = [f + s * float(o) for f in freqs for s in (-1.0, 1.0)]
    return freqs


def spectrum(column: dict, frequencies: Any, sensor: Any = None, angle: float = 52.8,
             path: str | os.PathLike | None = None, *, view: str = "down",
             threads: int | None = None, ax: Any = None) -> Figure:
    """TB_V and TB_H of one column against frequency, with a sensor's channels marked.

    Parameters
    ----------
    column : dict
        A column as ``fourstream.read_column`` returns it, or the keyword arguments of
        ``fourstream.column`` (profiles in hPa, K, m, g/m3 and the surface).  Its
        ``name``, ``channels`` and ``angles`` entries, when present, are not used for the
        computation (the name goes into the title).
    frequencies : array_like
        Frequencies in GHz (monochromatic), e.g. ``numpy.linspace(5, 200, 400)``.
    sensor : fourstream.sensors.Sensor or str, optional
        A sensor or a catalogue name: each channel is marked by thin vertical lines at its
        sideband centres and a marker at its brightness temperature (the mean over its
        points, combined for its polarisation, computed at ``angle``).
    angle : float
        Zenith angle, degrees.
    path : str or path, optional
        Write the figure to this PNG file.
    view, threads
        As for ``fourstream.column``.
    ax : matplotlib Axes, optional
        Draw here; by default a new Figure.

    Returns
    -------
    matplotlib.figure.Figure
    """
    import fourstream

    if not isinstance(column, dict):
        raise ValueError(f"column: a dict (from fourstream.read_column or column()'s keyword "
                         f"arguments) is needed, not {type(column).__name__}")
    kwargs = {k: v for k, v in column.items()
              if k not in ("name", "channels", "angles", "angle", "view", "threads")}
    freqs = np.asarray(frequencies, dtype=float).ravel()
    if freqs.size == 0:
        raise ValueError("frequencies: no frequency given")
    freqs = np.unique(freqs)
    r = fourstream.column(**kwargs, channels=list(freqs), angle=angle, view=view, threads=threads)

    if ax is None:
        fig = _new_figure(8.0, 4.5)
        ax = fig.add_subplot()
    else:
        fig = ax.figure
    ax.plot(freqs, r["tb_v"], color="tab:blue", label="TB_V")
    ax.plot(freqs, r["tb_h"], color="tab:red", label="TB_H")

    if sensor is not None:
        if isinstance(sensor, str):
            sensor = fourstream.sensors.get(sensor)
        _mark_channels(ax, sensor, kwargs, angle, view, threads, freqs)

    ax.set_xlabel("frequency (GHz)")
    ax.set_ylabel("brightness temperature (K)")
    if freqs.size > 1:
        ax.set_xlim(freqs[0], freqs[-1])
    name = column.get("name")
    where = "looking down" if view == "down" else "looking up"
    ax.set_title(f"{name + ': ' if name else ''}{where} at {angle:g}\u00b0")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="best", fontsize="small")
    return _save(fig, path)


def _mark_channels(ax, sensor, kwargs, angle, view, threads, freqs):
    import fourstream

    channels = list(sensor.channels)
    lo, hi = freqs[0], freqs[-1]
    points = sorted({p for ch in channels for p in ch.points()})
    r = fourstream.column(**kwargs, channels=points, angle=angle, view=view, threads=threads)
    tb_v = dict(zip(points, np.asarray(r["tb_v"], dtype=float)))
    tb_h = dict(zip(points, np.asarray(r["tb_h"], dtype=float)))
    first = True
    for ch in channels:
        pts = ch.points()
        v = np.mean([tb_v[p] for p in pts])
        h = np.mean([tb_h[p] for p in pts])
        tb = float(np.asarray(ch.combine(v, h, angle)))
        horizontal = str(ch.polarization).upper().endswith("H")
        colour = "tab:red" if horizontal else "tab:blue"
        for f in _sidebands(ch):
            if lo <= f <= hi:
                ax.axvline(f, color=colour, lw=0.6, alpha=0.35, zorder=0)
        ax.plot([ch.frequency], [tb], marker="o", ms=5, ls="none", mfc="none", mec=colour,
                label=f"{sensor.name} channels" if first else None)
        # V names above their marker, H names below, so that a V/H pair stays readable.
        ax.annotate(ch.name, (ch.frequency, tb), textcoords="offset points",
                    xytext=(0, -6 if horizontal else 6), ha="center",
                    va="top" if horizontal else "bottom", fontsize=6, rotation=90, color=colour)
        first = False


def _vertical(jac: xr.Dataset, dim: str, vertical: str):
    """Values and label of the vertical axis: height (km) or pressure (hPa) on ``dim``."""
    names = {"height": ("height", "altitude", "geopotential_height"),
             "pressure": ("air_pressure", "pressure")}[vertical]
    for v in list(jac.coords.values()) + list(jac.data_vars.values()):
        if v.dims == (dim,) and (v.name in names or v.attrs.get("standard_name") in names):
            units = v.attrs.get("units", "m" if vertical == "height" else "Pa")
            values = np.asarray(v.values, dtype=float)
            if vertical == "height":
                scale = {"m": 1e-3, "km": 1.0}.get(units)
                return (values * scale, "height (km)") if scale else (values, f"height ({units})")
            scale = {"Pa": 0.01, "hPa": 1.0, "mbar": 1.0}.get(units)
            return (values * scale, "pressure (hPa)") if scale else (values, f"pressure ({units})")
    return None


def _jacobian_label(name: str) -> str:
    """'dTB / d rain' for d_brightness_temperature_d_mass_fraction_of_rain_in_air."""
    prefix = "d_brightness_temperature_d_"
    if not name.startswith(prefix):
        return name
    short = re.sub(r"^mass_(fraction|concentration)_of_(.+)_in_air$", r"\2", name[len(prefix):])
    return f"dTB / d {short}"


def jacobian(jac: xr.Dataset | xr.DataArray, channel: str | int, ax: Any = None,
             path: str | os.PathLike | None = None, *, pixel: dict | None = None,
             variables: Sequence[str] | None = None, vertical: str = "height") -> Figure:
    """dTB/dx of one pixel against height or pressure, one panel per variable x.

    Parameters
    ----------
    jac : xr.Dataset or xr.DataArray
        A ``fourstream.jacobian`` result: variables with a ``channel`` dimension and a
        vertical dimension (levels or layers), possibly also horizontal ones.
    channel : str or int
        The channel's name or index.
    ax : matplotlib Axes, optional
        Draw here (one variable only); by default a new Figure.
    path : str or path, optional
        Write the figure to this PNG file.
    pixel : dict, optional
        Index of the pixel along the horizontal dimensions, e.g. ``{"y": 10, "x": 20}``
        (positions, as ``isel``); needed when ``jac`` has horizontal dimensions.
    variables : sequence of str, optional
        Which variables to draw (default: every variable with a ``channel`` and a vertical
        dimension).
    vertical : {"height", "pressure"}
        The vertical axis: a height or pressure variable of the pixel on the same dimension
        (km, or hPa on a log scale); the level index when there is none.

    Returns
    -------
    matplotlib.figure.Figure
    """
    if vertical not in ("height", "pressure"):
        raise ValueError(f"vertical: {vertical!r} is neither 'height' nor 'pressure'")
    ds = jac.to_dataset(name=jac.name or "jacobian") if isinstance(jac, xr.DataArray) else jac
    if pixel:
        missing = [d for d in pixel if d not in ds.dims]
        if missing:
            raise ValueError(f"pixel: {missing[0]!r} is not a dimension of jac ({', '.join(map(str, ds.dims))})")
        ds = ds.isel(pixel)
    # A horizontal dimension of one pixel needs no choice.
    ds = ds.squeeze([d for d in ds.dims if ds.sizes[d] == 1 and d != "channel"])
    candidates = [n for n, v in ds.data_vars.items() if "channel" in v.dims and v.ndim >= 2]
    if variables is not None:
        unknown = [n for n in variables if n not in ds.data_vars]
        if unknown:
            raise ValueError(f"variables: {unknown[0]!r} is not a variable of jac")
        candidates = [n for n in variables if n in candidates]
    if not candidates:
        raise ValueError("jac: no variable with a 'channel' and a vertical dimension")
    for n in candidates:
        if ds[n].ndim > 2:
            others = [d for d in ds[n].dims if d != "channel"]
            raise ValueError(f"jac: {n} still has the dimensions {tuple(others)}: choose one pixel "
                             f"with pixel={{...}} (all but the vertical one)")
    if ax is not None and len(candidates) > 1:
        raise ValueError(f"ax: one panel holds one variable; choose one of {', '.join(candidates)} "
                         "with variables=[...]")

    if ax is None:
        fig = _new_figure(3.4 * len(candidates) + 0.6, 5.0)
        axes = fig.subplots(1, len(candidates), sharey=True, squeeze=False)[0]
    else:
        fig = ax.figure
        axes = [ax]
    label = None
    for a, name in zip(axes, candidates):
        da = _select_channel(ds[name], channel)
        label = _channel_label(da)
        dim = da.dims[0]
        found = _vertical(ds, dim, vertical)
        if found is None:
            yv, ylabel = np.arange(da.sizes[dim], dtype=float), f"{dim} (index)"
        else:
            yv, ylabel = found
        a.plot(np.asarray(da.values, dtype=float), yv, marker=".", ms=3, color="tab:blue")
        a.axvline(0.0, color="0.5", lw=0.6)
        units = da.attrs.get("units")
        a.set_xlabel(_jacobian_label(name) + (f"\n({units})" if units else ""), fontsize="small")
        a.grid(True, alpha=0.3)
        if found is not None and ylabel.startswith("pressure"):
            a.set_yscale("log")
            if not a.yaxis_inverted():
                a.invert_yaxis()
        elif found is None and dim in ("level", "layer") and not a.yaxis_inverted():
            a.invert_yaxis()                     # level 0 at the top
        if a is axes[0]:
            a.set_ylabel(ylabel)
    where = ", ".join(f"{k} {v}" for k, v in (pixel or {}).items())
    fig.suptitle(f"Jacobian, {label}" + (f" at {where}" if where else ""))
    return _save(fig, path)
