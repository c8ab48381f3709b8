"""A scene as columns: every input of every column read, checked and in canonical units.

``read_columns`` flattens a scene's horizontal dims into a batch of ``Columns`` (pressure,
temperature, height, humidity and contents on levels or layers; surface kind, temperature,
wind and angle per column). With a surface pressure, the levels below the ground are dropped
and the surface level put in their place; ``extend_top`` puts a climatology above a column
whose top lies below 1 hPa. Both make the columns ragged (``Columns.nlevels``).
"""

from __future__ import annotations

import re
import warnings
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import xarray as xr

from . import _core
from .quantities import (BOUNDS, CANONICAL, DEFAULT_CLASS, DEFAULT_EMISSIVITY, DEFAULT_SALINITY, EASTWARD,
                         EMISSIVITY, FLAG_WORDS, HEIGHT, HUMIDITIES, HYDROMETEORS, LAND_MASK, NORTHWARD, PRESSURE,
                         SALINITY, SEA_ICE_FRACTION, SEA_MASK, SNOW_FRACTION, SURFACE_ALTITUDE, SURFACE_CLASS,
                         SURFACE_PRESSURE, SURFACE_TEMPERATURE, SURFACE_TYPE, TEMPERATURE, WIND_SPEED, ZENITH,
                         Quantity, fmt, hydrometeor_quantity, normalise_units)
from .variables import Found, find, find_surface_temperature, vertical_dim


@dataclass
class Columns:
    """A scene flattened to columns, in canonical units (internal; picklable)."""

    hdims: tuple[str, ...]
    hshape: tuple[int, ...]
    vdim: str
    coords: dict                           # horizontal coordinates to pass through
    vcoord: Any                            # the coordinate along the vertical dim, or None
    p: np.ndarray                          # hPa float32 (ncol, nlev)
    t: np.ndarray                          # K float64 (ncol, nlev), rounded to float32 later
    z: np.ndarray                          # m float32
    humidity: str                          # "specific", "mixing_ratio", "relative", "density"
    humidity_found: Found
    h: np.ndarray                          # kg/kg, kg/kg, %, g/m3 (float64)
    hydro: dict = field(default_factory=dict)      # key -> (kind, float64 values)
    hydro_found: dict = field(default_factory=dict)
    layer_dim: str | None = None           # the dim of contents on layers, None on levels
    surface: np.ndarray | None = None      # int32 codes (ncol,)
    surface_parameter: np.ndarray | None = None
    surface_temperature: np.ndarray | None = None
    wind_speed: np.ndarray | None = None
    angle: np.ndarray | None = None        # degrees (ncol,), from the scene
    notes: dict = field(default_factory=dict)  # where each input came from, for the attributes
    t_found: Found | None = None
    nlevels: np.ndarray | None = None     # levels of each column when they differ (ragged), else None
    rain_n0: np.ndarray | None = None     # per-layer rain intercept (ncol, nlev - 1), m-4, or None
    contents: str = "levels"               # how contents on levels become layer contents
    # Levels whose humidity is a vapour density (g/m3) although the scene's kind is relative
    # humidity: the levels put above the top, where the saturation vapour pressure may exceed
    # the pressure and a relative humidity has no vapour density. None: none.
    density_levels: np.ndarray | None = None

    @property
    def ncol(self) -> int:
        return int(np.prod(self.hshape, dtype=np.int64))

    @property
    def nlev(self) -> int:
        return self.p.shape[1]

    def pixel(self, col: int) -> dict:
        if not self.hdims:
            return {}
        return {d: int(i) for d, i in zip(self.hdims, np.unravel_index(int(col), self.hshape))}


def check(label: str, values: np.ndarray, bounds: tuple, units: str, where: Callable[[tuple], dict],
          shown: np.ndarray | None = None,
          shown_units: str | None = None) -> None:
    """ValueError naming the first non-finite or out-of-range value and where it is."""
    lo, hi, lo_in = bounds
    a = np.asarray(values, dtype=np.float64)
    bad = ~np.isfinite(a) | (a > hi) | ((a < lo) if lo_in else (a <= lo))
    if not bad.any():
        return
    idx = tuple(int(i) for i in np.argwhere(bad)[0])
    v = a[idx]
    text = f"{fmt(v)} {units}"
    if shown is not None and shown_units is not None and shown_units != units:
        text = f"{fmt(np.asarray(shown)[idx])} {shown_units} ({fmt(v)} {units})"
    what = "is not a finite number" if not np.isfinite(v) else (
        f"is outside {fmt(lo)} .. {fmt(hi)} {units}" if lo_in else f"is outside ({fmt(lo)}, {fmt(hi)}] {units}")
    raise ValueError(f"{label}: {text} at {where(idx)} {what}")


def profile_values(found: Found, hdims: tuple[str, ...], hshape: tuple[int, ...], last: str) -> np.ndarray:
    """(ncol, n) array of a variable with dims ⊆ hdims + (last,), broadcast over hdims."""
    da = found.data
    extra = [d for d in da.dims if d not in hdims and d != last]
    if extra:
        raise ValueError(f"{found.label}: dimension '{extra[0]}' is neither a horizontal one "
                         f"({', '.join(hdims) or 'none'}) nor the vertical one ('{last}')")
    sizes = dict(zip(hdims, hshape))
    for d in da.dims:
        if d in sizes and da.sizes[d] != sizes[d]:
            raise ValueError(f"{found.label}: dimension '{d}' has {da.sizes[d]} values, the levels' {sizes[d]}")
    missing = {d: sizes[d] for d in hdims if d not in da.dims}
    if missing:
        da = da.expand_dims(missing)
    if last not in da.dims:
        raise ValueError(f"{found.label}: has no dimension '{last}'")
    da = da.transpose(*hdims, last)
    a = np.asarray(da.values)
    if a.dtype.kind not in "fiu":
        raise ValueError(f"{found.label}: values of type {a.dtype} are not numbers")
    return a.reshape(int(np.prod(hshape, dtype=np.int64)), da.sizes[last])


def column_values(found: Found, hdims: tuple[str, ...], hshape: tuple[int, ...]) -> np.ndarray:
    da = found.data
    extra = [d for d in da.dims if d not in hdims]
    if extra:
        raise ValueError(f"{found.label}: dimension '{extra[0]}' is not a horizontal one "
                         f"({', '.join(hdims) or 'none'})")
    sizes = dict(zip(hdims, hshape))
    for d in da.dims:
        if da.sizes[d] != sizes[d]:
            raise ValueError(f"{found.label}: dimension '{d}' has {da.sizes[d]} values, the levels' {sizes[d]}")
    missing = {d: sizes[d] for d in hdims if d not in da.dims}
    if missing:
        da = da.expand_dims(missing)
    a = np.asarray(da.transpose(*hdims).values)
    if a.dtype.kind not in "fiub":
        raise ValueError(f"{found.label}: values of type {a.dtype} are not numbers")
    return a.reshape(int(np.prod(hshape, dtype=np.int64)))


def read_columns(scene: xr.Dataset, stacklevel: int = 3) -> Columns:
    """Every input of every column of ``scene``, checked, in canonical units."""
    if not isinstance(scene, xr.Dataset):
        raise TypeError(f"scene: an xarray Dataset is needed, not {type(scene).__name__}")
    found = {}
    for q in (PRESSURE, TEMPERATURE, HEIGHT):
        f = find(scene, q)
        if f is None:
            raise ValueError(f"{q.label}: the scene has no such variable (standard_name '{q.label}' or a name "
                             f"among {', '.join(q.short_names)})")
        found[q.label] = f
    fp, ft, fz = found["air_pressure"], found["air_temperature"], found["height"]
    vdim = vertical_dim(fp.data, ft.data, fz.data, scene)
    hdims: list[str] = []
    for da in (ft.data, fp.data, fz.data):
        for d in da.dims:
            if d != vdim and d not in hdims:
                hdims.append(str(d))
    sizes = {}
    for da in (ft.data, fp.data, fz.data):
        for d in da.dims:
            if d in sizes and sizes[d] != da.sizes[d]:
                raise ValueError(f"dimension '{d}' has {da.sizes[d]} values in one level variable and {sizes[d]} "
                                 "in another")
            sizes[d] = da.sizes[d]
    hshape = tuple(sizes[d] for d in hdims)
    nlev = sizes[vdim]
    if nlev < 2:
        raise ValueError(f"{vdim}: a column needs at least 2 levels, the scene has {nlev}")

    def where_levels(dim):
        def w(idx):
            col, k = idx
            loc = dict(zip(hdims, (int(i) for i in np.unravel_index(col, hshape)))) if hdims else {}
            loc[dim] = int(k)
            return loc
        return w

    def where_column(idx):
        return dict(zip(hdims, (int(i) for i in np.unravel_index(idx[0], hshape)))) if hdims else {}

    # Levels below the ground: with a surface pressure in the scene, a level whose pressure is
    # missing (NaN) or not below the surface pressure is dropped from its column, and the
    # surface level is put in its place (see _drop_below_ground).
    hset = set(hdims)
    below = None
    fsp = find(scene, SURFACE_PRESSURE, hset)
    sp = None
    if fsp is not None:
        raw = column_values(fsp, hdims, hshape)
        sp = fsp.canonical(raw)
        check(fsp.label, sp, BOUNDS["air_pressure"], "hPa", where_column, raw, fsp.units)
        pc = fp.canonical(profile_values(fp, tuple(hdims), hshape, vdim))
        with np.errstate(invalid="ignore"):
            below = ~np.isfinite(pc) | (pc >= sp[:, None])
    layer_below = None

    def level_values(f: Found, bounds_key: str, last: str = vdim, bounds=None):
        raw = profile_values(f, tuple(hdims), hshape, last)
        canon = f.canonical(raw)
        checked = canon
        if below is not None:
            # the dropped levels (and layers touching them) are not checked
            mask = below if last == vdim else layer_below
            if mask is not None and mask.shape == canon.shape:
                checked = np.where(mask, (bounds or BOUNDS[bounds_key])[1], canon)
        check(f.label, checked, bounds or BOUNDS[bounds_key], CANONICAL[f.kind], where_levels(last), raw,
              f.units)
        return canon

    if below is not None:
        layer_below = below[:, :-1] | below[:, 1:]
    p = level_values(fp, "air_pressure")
    p32 = p.astype(np.float32)
    check(fp.label, p32 if below is None else np.where(below, np.float32(1.0), p32), BOUNDS["air_pressure"],
          "hPa", where_levels(vdim))  # > 0 as a float too
    t = level_values(ft, "air_temperature")
    z = level_values(fz, "height")

    hum = None
    for key, q in HUMIDITIES.items():
        f = find(scene, q)
        if f is not None:
            hum = (key, f)
            break
    if hum is None:
        raise ValueError("humidity: the scene has none of " + ", ".join(q.label for q in HUMIDITIES.values()))
    hkey, fh = hum
    h = level_values(fh, hkey)

    cols = Columns(hdims=tuple(hdims), hshape=hshape, vdim=vdim, coords={}, vcoord=scene.coords.get(vdim),
                   p=p32, t=t, z=z.astype(np.float32), humidity=hkey, humidity_found=fh, h=h, t_found=ft)
    cols.notes["humidity"] = fh.label

    # Hydrometeors: on levels (the vertical dim) or on layers (a dim of nlev - 1 values).
    layer_dims = set()
    for key in HYDROMETEORS:
        f = find(scene, hydrometeor_quantity(key))
        if f is None:
            continue
        others = [d for d in f.data.dims if d not in hdims]
        if len(others) != 1:
            raise ValueError(f"{f.label}: needs exactly one dimension besides the horizontal ones "
                             f"({', '.join(hdims) or 'none'}), has {', '.join(map(str, others)) or 'none'}")
        d = str(others[0])
        if d != vdim:
            if f.data.sizes[d] != nlev - 1:
                raise ValueError(f"{f.label}: dimension '{d}' has {f.data.sizes[d]} values: contents lie on the "
                                 f"{nlev} levels ('{vdim}') or on the {nlev - 1} layers between them")
            layer_dims.add(d)
        else:
            layer_dims.add(None)
        values = level_values(f, f.kind, last=d)
        cols.hydro[key] = (f.kind, values)
        cols.hydro_found[key] = f
    if len(layer_dims) > 1:
        raise ValueError("hydrometeors: all on the levels or all on the layers, not some on each")
    cols.layer_dim = next(iter(layer_dims)) if layer_dims else None
    if "rain_intercept" in scene.data_vars:
        # A model's own rain intercept, one per layer (m-4; 0: rain_n0 of the options there).
        fr = Found(Quantity("rain_intercept", (), ("rain_intercept",), ("dimensionless",), False),
                   "rain_intercept", scene["rain_intercept"], "rain_intercept", "dimensionless",
                   str(scene["rain_intercept"].attrs.get("units", "m-4")), 1.0, 0.0)
        d = [x for x in fr.data.dims if x not in hdims]
        if len(d) != 1 or fr.data.sizes[d[0]] != nlev - 1:
            raise ValueError(f"rain_intercept: one value per layer is needed (a dimension of {nlev - 1} values "
                             "besides the horizontal ones)")
        if sp is not None:
            raise ValueError("rain_intercept: not with levels dropped below the ground (surface_air_pressure)")
        cols.rain_n0 = level_values(fr, "", last=d[0], bounds=(0.0, 1.0e12, True))
    if sp is not None:
        fzs = find(scene, SURFACE_ALTITUDE, hset)
        zs = None
        if fzs is not None:
            raw = column_values(fzs, hdims, hshape)
            zs = fzs.canonical(raw)
            check(fzs.label, zs, BOUNDS["height"], "m", where_column, raw, fzs.units)
        _drop_below_ground(cols, p, below, sp, zs, where_column)
        cols.notes["surface_level"] = (f"levels at or below the surface pressure {fsp.label} dropped, the surface "
                                       "level inserted" + (f" at {fzs.label}" if fzs is not None else ""))

    # Per column: surface temperature, wind, surface kind and parameter, zenith angle.
    f = find_surface_temperature(scene, hset)
    if f is not None:
        raw = column_values(f, hdims, hshape)
        ts = f.canonical(raw)
        check(f.label, ts, BOUNDS["surface_temperature"], "K", where_column, raw, f.units)
        cols.notes["surface_temperature"] = f.label
    else:
        lowest = np.argmax(cols.p, axis=1)
        ts = cols.t[np.arange(cols.ncol), lowest]
        cols.notes["surface_temperature"] = "the lowest level's air temperature"
        warnings.warn("surface temperature: the scene has no skin or sea-surface temperature (standard_name "
                      "surface_temperature or sea_surface_temperature, or a variable named TSK, SKINTEMP, skt, "
                      "ts or sst): the lowest level's air temperature is used", UserWarning, stacklevel=stacklevel)
    cols.surface_temperature = ts

    f = find(scene, WIND_SPEED, hset)
    if f is not None:
        raw = column_values(f, hdims, hshape)
        ws = f.canonical(raw)
        cols.notes["wind_speed"] = f.label
    else:
        fu, fv = find(scene, EASTWARD, hset), find(scene, NORTHWARD, hset)
        if (fu is None) != (fv is None):
            g = fu or fv
            raise ValueError(f"{g.label}: the 10 m wind needs both eastward_wind and northward_wind (or wind_speed)")
        if fu is not None:
            u, v = fu.canonical(column_values(fu, hdims, hshape)), fv.canonical(column_values(fv, hdims, hshape))
            ws = np.hypot(u, v)
            cols.notes["wind_speed"] = f"from {fu.label} and {fv.label}"
        else:
            ws = np.zeros(cols.ncol)
            cols.notes["wind_speed"] = "0 (none in the scene)"
    check(cols.notes["wind_speed"] if f is not None else "wind_speed", ws, BOUNDS["wind_speed"], "m s-1",
          where_column)
    cols.wind_speed = ws

    _read_surface(scene, cols, hset, where_column)

    f = find(scene, ZENITH, hset)
    if f is not None:
        raw = column_values(f, hdims, hshape)
        a = f.canonical(raw)
        check(f.label, a, (0.0, 90.0, True), "degree", where_column)
        if (a >= 90).any():
            i = int(np.argmax(a >= 90))
            raise ValueError(f"{f.label}: {fmt(a[i])} degree at {where_column((i,))} is not below 90 degree")
        cols.angle = a
        cols.notes["angle"] = f.label

    for name, c in scene.coords.items():
        if vdim not in c.dims and set(c.dims) <= hset:
            cols.coords[str(name)] = c.variable
    return cols


def _drop_below_ground(cols: Columns, p: np.ndarray, below: np.ndarray, sp: np.ndarray, zs, where_column) -> None:
    """Drops the levels below the ground from each column and puts the surface level in their
    place: the columns become ragged, each held from the ground up in the first ``cols.nlevels[k]``
    entries of its row (the rest repeat its top level and are never computed).

    The surface level has the surface pressure; its height is the surface height when the
    scene gives one, else extrapolated linearly in ln p from the two lowest levels above the
    ground, as its temperature is; its humidity and contents on levels are the lowest level's.
    The layer between the surface and the lowest level holds the lowest layer's contents. A
    column gets no surface level when its lowest level is at the surface pressure (as a float).
    """
    ncol, nlev = p.shape
    valid = ~below
    nvalid = valid.sum(axis=1)
    if (nvalid < 1).any():
        i = int(np.argmax(nvalid < 1))
        raise ValueError(f"surface_air_pressure: {fmt(sp[i])} hPa at {where_column((i,))}: no level of that column "
                         "lies above the ground")
    first = np.argmax(valid, axis=1)
    last = nlev - 1 - np.argmax(valid[:, ::-1], axis=1)
    rows = np.arange(ncol)
    second = np.minimum(first + 1, nlev - 1)
    bottom_up = np.where(nvalid >= 2, p[rows, first] > p[rows, second], first > 0)
    bad = ((last - first + 1) != nvalid) | np.where(bottom_up, last != nlev - 1, first != 0)
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"{cols.vdim}: at {where_column((i,))} a level above the ground has no value: only the "
                         "levels at or below the surface pressure may be missing")
    lowest = np.where(bottom_up, first, last)
    p32_low = cols.p[rows, lowest]
    ins = (sp.astype(np.float32) > p32_low).astype(np.int64)
    nout = nvalid + ins
    if (nout < 2).any():
        i = int(np.argmax(nout < 2))
        raise ValueError(f"surface_air_pressure: at {where_column((i,))} the column has fewer than 2 levels above "
                         "the ground")
    nmax = int(nout.max())
    j = np.arange(nmax)[None, :]
    jv = np.clip(j - ins[:, None], 0, (nvalid - 1)[:, None])
    src = np.where(bottom_up[:, None], first[:, None] + jv, last[:, None] - jv)

    # the surface level's values come from the column's own levels above the ground only (a
    # model's values below the ground are made up), so that a column gives the same bits
    # whatever the levels it had below the ground
    up2 = np.where(bottom_up, np.minimum(first + 1, nlev - 1), np.maximum(last - 1, 0))
    lnsp = np.log(sp)

    def surface_value(a, constant=False):
        v0 = a[rows, lowest]
        if constant:
            return v0
        with np.errstate(invalid="ignore", divide="ignore"):
            x0, x1 = np.log(p[rows, lowest]), np.log(p[rows, up2])
            v = v0 + (lnsp - x0) / (x1 - x0) * (a[rows, up2] - v0)
        return np.where((nvalid >= 2) & np.isfinite(v), v, v0)

    def gather(a, surface=None):
        out = np.take_along_axis(a, src, axis=1)
        if surface is not None:
            out[:, 0] = np.where(ins > 0, surface, out[:, 0])
        return out

    t_new = gather(cols.t, surface_value(cols.t))
    z_new = gather(cols.z.astype(np.float64), zs if zs is not None else surface_value(cols.z.astype(np.float64)))
    h_new = gather(cols.h, surface_value(cols.h, constant=True))
    p_new = gather(p, sp)
    for key, (kind, a) in list(cols.hydro.items()):
        if cols.layer_dim is None:
            cols.hydro[key] = (kind, gather(a, surface_value(a, constant=True)))
        else:
            m = np.arange(max(nmax - 1, 1))[None, :]
            mv = np.clip(m - ins[:, None], 0, np.maximum(nvalid - 2, 0)[:, None])
            lsrc = np.where(bottom_up[:, None], first[:, None] + mv, last[:, None] - mv - 1)
            lsrc = np.clip(lsrc, 0, nlev - 2)
            out = np.take_along_axis(a, lsrc, axis=1)
            low_layer = np.where(nvalid >= 2, out[:, min(1, out.shape[1] - 1)], 0.0)
            out[:, 0] = np.where(ins > 0, low_layer, out[:, 0])
            cols.hydro[key] = (kind, np.maximum(out, 0.0))
    cols.p = p_new.astype(np.float32)
    cols.t = t_new
    cols.z = z_new.astype(np.float32)
    cols.h = h_new
    cols.nlevels = nout


def _latitude_month(cols: Columns, scene: xr.Dataset):
    """Per column: the latitude (NaN when the scene has none) and the month (0: unknown),
    from the scene's coordinates (latitude by standard name or as lat, latitude, XLAT; the
    month from a time coordinate, over the horizontal dims or a single one)."""
    lat = np.full(cols.ncol, np.nan)
    month = np.zeros(cols.ncol, dtype=np.int64)

    def per_column(v: xr.Variable):
        da = xr.DataArray(v)
        missing = {d: n for d, n in zip(cols.hdims, cols.hshape) if d not in da.dims}
        if missing:
            da = da.expand_dims(missing)
        return np.asarray(da.transpose(*cols.hdims).values).reshape(cols.ncol)

    hset = set(cols.hdims)
    for name, c in scene.coords.items():
        if not set(c.dims) <= hset:
            continue
        if c.attrs.get("standard_name") == "latitude" or str(name).lower() in ("lat", "latitude", "xlat"):
            lat = per_column(c.variable).astype(np.float64)
        elif c.dtype.kind == "M":
            month = (per_column(c.variable).astype("datetime64[M]").astype(np.int64) % 12) + 1
    return lat, month


def top_note(extended: int, ncol: int, lowest_top: float, new_top: float, label: str) -> str:
    """The ``top`` attribute: how many columns were extended above their top, from where to where."""
    return (f"{extended} of {ncol} column(s) extended above their top (at up to {fmt(lowest_top)} hPa) "
            f"to {fmt(new_top)} hPa with {label}, joined without a step")


_TOP_NOTE = re.compile(r"(\d+) of (\d+) column\(s\) extended above their top \(at up to (\S+) hPa\) "
                       r"to (\S+) hPa with (.+), joined without a step")
_AFGL_LABEL = re.compile(r"the AFGL (.+?) atmosphere(?:\(s\))?")


def merge_top_notes(notes: list[str], ncol: int) -> str:
    """The ``top`` attribute of a scene computed in parts (blocks of ``ncol`` columns in all),
    from the parts' own: the counts added, the lowest top and the new top over all parts, the
    atmospheres of every part. The same text as the scene computed whole."""
    parts = [_TOP_NOTE.fullmatch(n) for n in notes]
    if not parts or any(m is None for m in parts):
        raise ValueError(f"not top notes: {notes!r}")
    labels = {m.group(5) for m in parts}
    label = labels.pop() if len(labels) == 1 else None
    if label is None:
        names = set()
        for m in parts:
            a = _AFGL_LABEL.fullmatch(m.group(5))
            names.update(a.group(1).split(", ") if a else [m.group(5)])
        label = "the AFGL " + ", ".join(sorted(names)) + " atmosphere(s)"
    return top_note(sum(int(m.group(1)) for m in parts), ncol, max(float(m.group(3)) for m in parts),
                    min(float(m.group(4)) for m in parts), label)


def extend_top(cols: Columns, scene: xr.Dataset, top: str | dict, stacklevel: int = 3) -> None:
    """Puts a climatology above each column whose top lies below climatology.TOP_PRESSURE
    (see fourstream.climatology): the columns become ragged, from the ground up; a
    UserWarning says how far they were extended, cols.notes["top"] records it."""
    from . import climatology
    n = cols.nlevels if cols.nlevels is not None else np.full(cols.ncol, cols.nlev, dtype=np.int64)
    rows = np.arange(cols.ncol)
    if cols.nlevels is None:
        top_down = cols.p[:, 0] < cols.p[:, -1]
        top_index = np.where(top_down, 0, cols.nlev - 1)
    else:
        top_down = np.zeros(cols.ncol, dtype=bool)
        top_index = n - 1
    p_top = cols.p[rows, top_index].astype(np.float64)
    if not (p_top > climatology.TOP_PRESSURE).any():
        return
    if isinstance(top, dict):
        names = top
        label = "the given profile"
    elif isinstance(top, str) and top != "climatology":
        names = np.full(cols.ncol, top, dtype=object)
        climatology.atmosphere(top)  # checks the name
        label = f"the AFGL {top} atmosphere"
    else:
        lat, month = _latitude_month(cols, scene)
        names = climatology.choose(lat, month)
        label = "the AFGL " + ", ".join(sorted(set(names[p_top > climatology.TOP_PRESSURE]))) + " atmosphere(s)"

    # every column from the ground up (both orders give the library the same bits)
    def up(a):
        if a is None:
            return None
        return np.where(top_down[:, None], a[:, ::-1], a)

    p, t, z, h = up(cols.p), up(cols.t), up(cols.z), up(cols.h)
    kind, h_top = cols.humidity, h[rows, n - 1]
    if kind == "relative":
        # Above the top the air may be too cold for a relative humidity to have a vapour
        # density (saturation pressure above the pressure): the added levels carry theirs.
        kind = "density"
        h_top = np.asarray(_core.vapour_from_relative_humidity(
            p[rows, n - 1][:, None].astype(np.float32), t[rows, n - 1][:, None].astype(np.float32),
            h_top[:, None]), dtype=np.float64)[:, 0]
        h_top = np.where(np.isfinite(h_top), h_top, 0.0)
    count, P, T, Z, H = climatology.extension(p_top, t[rows, n - 1], z[rows, n - 1].astype(
        np.float64), h_top, kind, names)
    nout = n + count
    width = int(nout.max())
    j = np.arange(width)[None, :]
    own = j < n[:, None]
    ext_j = np.clip(j - n[:, None], 0, P.shape[1] - 1)
    src = np.minimum(j, (n - 1)[:, None])

    def join(a, b, dtype):
        mine = np.take_along_axis(a, np.minimum(src, a.shape[1] - 1), axis=1)
        theirs = np.take_along_axis(b, ext_j, axis=1)
        beyond = j >= nout[:, None]
        out = np.where(own, mine, theirs)
        # beyond a column's levels: repeat its top (never computed)
        last = np.take_along_axis(out, (nout - 1)[:, None], axis=1)
        return np.where(beyond, last, out).astype(dtype)

    cols.p = join(p.astype(np.float64), P, np.float32)
    cols.t = join(t, T, np.float64)
    cols.z = join(z.astype(np.float64), Z, np.float32)
    cols.h = join(h, H, cols.h.dtype)
    if kind != cols.humidity:
        cols.density_levels = np.broadcast_to(j >= n[:, None], cols.h.shape).copy()
    for key, (kind, a) in list(cols.hydro.items()):
        a = up(a)
        zero = np.zeros((cols.ncol, width if cols.layer_dim is None else width - 1))
        w = zero.shape[1]
        jj = np.arange(w)[None, :]
        limit = n if cols.layer_dim is None else n - 1
        mine = np.take_along_axis(a, np.minimum(jj, a.shape[1] - 1), axis=1)
        cols.hydro[key] = (kind, np.where(jj < limit[:, None], mine, 0.0))
    if cols.rain_n0 is not None:
        a = up(cols.rain_n0)
        jj = np.arange(width - 1)[None, :]
        mine = np.take_along_axis(a, np.minimum(jj, a.shape[1] - 1), axis=1)
        cols.rain_n0 = np.where(jj < (n - 1)[:, None], mine, 0.0)
    cols.nlevels = nout
    extended = count > 0
    lowest_top = float(p_top[extended].max())
    new_top = float(cols.p[rows, nout - 1][extended].min())
    text = top_note(int(extended.sum()), cols.ncol, lowest_top, new_top, label)
    cols.notes["top"] = text
    warnings.warn(f"fourstream: {text}; pass top=None to compute the scene as it is", UserWarning,
                  stacklevel=stacklevel)


def _fraction(scene: xr.Dataset, q: Quantity, cols: Columns, hset: set, where_column):
    """A fraction 0..1 per column (a percentage is divided by 100), or None."""
    f = find(scene, q, hset)
    if f is None:
        return None, None
    m = f.canonical(column_values(f, cols.hdims, cols.hshape))
    if f.units and normalise_units(f.units) in ("%", "percent"):
        m = m / 100.0
    check(f.label, m, (0.0, 1.0, True), "1", where_column)
    return m, f


def _read_surface(scene: xr.Dataset, cols: Columns, hset: set, where_column) -> None:
    hdims, hshape, n = cols.hdims, cols.hshape, cols.ncol
    f = find(scene, SURFACE_TYPE, hset)
    if f is not None:
        raw = column_values(f, hdims, hshape)
        codes = np.full(n, -1, dtype=np.int32)
        meanings = f.data.attrs.get("flag_meanings")
        values = f.data.attrs.get("flag_values")
        if meanings is not None and values is not None:
            words = str(meanings).split()
            values = np.atleast_1d(np.asarray(values))
            if len(words) != len(values):
                raise ValueError(f"{f.label}: {len(values)} flag_values but {len(words)} flag_meanings")
            for value, word in zip(values, words):
                if word.lower() not in FLAG_WORDS:
                    raise ValueError(f"{f.label}: flag meaning '{word}' is not a surface kind (ocean, land or "
                                     "emissivity, sea_ice, snow)")
                codes[raw == value] = FLAG_WORDS[word.lower()]
        else:
            ok = np.isfinite(raw.astype(np.float64)) & (raw == np.round(raw))
            codes[ok] = raw[ok].astype(np.int64).clip(-1, 4)
            codes[(codes < 0) | (codes > 3)] = -1
        if (codes < 0).any():
            i = int(np.argmax(codes < 0))
            raise ValueError(f"{f.label}: {raw[i]!r} at {where_column((i,))} is not a surface kind "
                             "(0 ocean, 1 emissivity, 2 sea_ice, 3 snow, or flag_values with flag_meanings)")
        cols.notes["surface"] = f.label
    else:
        codes = np.zeros(n, dtype=np.int32)
        fl, fs = find(scene, LAND_MASK, hset), find(scene, SEA_MASK, hset)
        if fl is not None:
            m = fl.canonical(column_values(fl, hdims, hshape))
            if fl.units and normalise_units(fl.units) in ("%", "percent"):
                m = m / 100.0
            check(fl.label, m, (0.0, 1.0, True), "1", where_column)
            codes[m > 0.5] = 1
            cols.notes["surface"] = f"{fl.label} (land: emissivity)"
        elif fs is not None:
            m = fs.canonical(column_values(fs, hdims, hshape))
            check(fs.label, m, (0.0, 1.0, True), "1", where_column)
            codes[m <= 0.5] = 1
            cols.notes["surface"] = f"{fs.label} (land: emissivity)"
        else:
            cols.notes["surface"] = "ocean (no surface kind in the scene)"
        # Fractions of sea ice (over water) and of snow cover (over land): a pixel takes the
        # kind that covers at least half of it.
        ice, fi = _fraction(scene, SEA_ICE_FRACTION, cols, hset, where_column)
        if ice is not None:
            codes[(codes == 0) & (ice >= 0.5)] = 2
            cols.notes["surface"] += f"; sea ice where {fi.label} >= 0.5 over water"
        snow, fsn = _fraction(scene, SNOW_FRACTION, cols, hset, where_column)
        if snow is not None:
            codes[(codes == 1) & (snow >= 0.5)] = 3
            cols.notes["surface"] += f"; snow where {fsn.label} >= 0.5 over land"

    param = np.zeros(n, dtype=np.float64)
    for code, q, default, bounds in ((0, SALINITY, DEFAULT_SALINITY, BOUNDS["salinity"]),
                                     (1, EMISSIVITY, DEFAULT_EMISSIVITY, BOUNDS["emissivity"])):
        sel = codes == code
        if not sel.any():
            continue
        f = find(scene, q, hset)
        if f is None:
            param[sel] = default
            if code == 1:
                cols.notes["land_emissivity"] = f"{fmt(default)} (default)"
            continue
        if code == 1:
            cols.notes["land_emissivity"] = f"from {f.label}"
        v = f.canonical(column_values(f, hdims, hshape))
        vals = np.where(sel, v, default)
        check(f.label, vals, bounds, "psu" if code == 0 else "1", where_column)
        param[sel] = vals[sel]
    sel = codes >= 2
    if sel.any():
        f = find(scene, SURFACE_CLASS, hset)
        defaults = np.where(codes == 2, DEFAULT_CLASS[2], DEFAULT_CLASS[3])
        vals = defaults if f is None else np.where(sel, column_values(f, hdims, hshape).astype(np.float64), defaults)
        bad = sel & ~np.isin(vals, (0.0, 1.0, 2.0))
        if bad.any():
            i = int(np.argmax(bad))
            raise ValueError(f"{f.label}: {fmt(vals[i])} at {where_column((i,))} is not a class (0, 1 or 2)")
        param[sel] = vals[sel]
    cols.surface = codes
    cols.surface_parameter = param


def refuse_passed_over_surface(scene: xr.Dataset, cols: Columns) -> None:
    """A surface temperature or 10 m wind that the reader passed over because it has a
    dimension besides the horizontal ones (a time, an ensemble member; not a vertical one,
    which makes it a profile) would leave the columns with the fallback without a word: it is
    refused, naming the dimension."""
    vertical = {cols.vdim, cols.layer_dim} - {None}
    for q in (SURFACE_TEMPERATURE, WIND_SPEED, EASTWARD, NORTHWARD):
        try:
            f = find(scene, q)
        except ValueError:
            continue  # several candidates: the reader's choice stands
        if f is None:
            continue
        extra = [str(d) for d in f.data.dims if d not in cols.hdims]
        if not extra or any(d in vertical for d in extra):
            continue
        raise ValueError(f"{f.label}: dimension '{extra[0]}' is not a horizontal one "
                         f"({', '.join(cols.hdims) or 'none'}): one value per column is needed (select one "
                         f"'{extra[0]}' first, e.g. scene.isel({extra[0]}=0))")
