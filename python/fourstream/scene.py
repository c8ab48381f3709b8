"""Brightness temperatures of whole scenes held in xarray Datasets.

``simulate`` finds the atmosphere, the surface and the viewing geometry of every column of a
Dataset (by CF ``standard_name``, else by a short variable name), converts their units to the
library's (hPa, K, m, g/m3), computes every column at the channels of a sensor with
``fourstream.columns`` and returns the brightness temperatures as a CF-style Dataset. The
reading and converting helpers here are shared with ``fourstream.jacobian``.
"""

from __future__ import annotations

import datetime
import inspect
import re
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import xarray as xr

from . import _core, _limits, _lowlevel

# ---------------------------------------------------------------------------------------------
# Units: every accepted spelling of each kind of quantity -> (factor, offset) to the canonical
# unit of that kind (value_canonical = value * factor + offset). Spellings are compared after
# dropping "**" and "^" and collapsing blanks, so "kg kg**-1" and "kg kg^-1" read as "kg kg-1".

_UNITS: dict[str, dict[str, tuple[float, float]]] = {
    "pressure": {  # hPa
        "Pa": (0.01, 0.0), "pa": (0.01, 0.0), "hPa": (1.0, 0.0), "hpa": (1.0, 0.0),
        "mbar": (1.0, 0.0), "mb": (1.0, 0.0), "millibar": (1.0, 0.0), "kPa": (10.0, 0.0),
    },
    "temperature": {  # K
        "K": (1.0, 0.0), "kelvin": (1.0, 0.0), "Kelvin": (1.0, 0.0), "degK": (1.0, 0.0),
        "degC": (1.0, 273.15), "deg_C": (1.0, 273.15), "celsius": (1.0, 273.15),
        "Celsius": (1.0, 273.15), "\u00b0C": (1.0, 273.15), "C": (1.0, 273.15),
    },
    "height": {  # m
        "m": (1.0, 0.0), "meter": (1.0, 0.0), "meters": (1.0, 0.0), "metre": (1.0, 0.0),
        "metres": (1.0, 0.0), "gpm": (1.0, 0.0), "km": (1000.0, 0.0),
        # geopotential divided by the standard gravity
        "m2 s-2": (1.0 / 9.80665, 0.0), "m2/s2": (1.0 / 9.80665, 0.0),
    },
    "mass_fraction": {  # kg/kg
        "kg kg-1": (1.0, 0.0), "kg/kg": (1.0, 0.0), "1": (1.0, 0.0),
        "g kg-1": (1e-3, 0.0), "g/kg": (1e-3, 0.0),
    },
    "relative_humidity": {  # %
        "%": (1.0, 0.0), "percent": (1.0, 0.0), "1": (100.0, 0.0),
    },
    "mass_concentration": {  # g/m3
        "kg m-3": (1000.0, 0.0), "kg/m3": (1000.0, 0.0), "g m-3": (1.0, 0.0), "g/m3": (1.0, 0.0),
        "mg m-3": (1e-3, 0.0), "mg/m3": (1e-3, 0.0),
    },
    "speed": {  # m/s
        "m s-1": (1.0, 0.0), "m/s": (1.0, 0.0), "km h-1": (1.0 / 3.6, 0.0), "km/h": (1.0 / 3.6, 0.0),
    },
    "angle": {  # degrees
        "degree": (1.0, 0.0), "degrees": (1.0, 0.0), "deg": (1.0, 0.0), "rad": (180.0 / np.pi, 0.0),
        "radian": (180.0 / np.pi, 0.0), "radians": (180.0 / np.pi, 0.0),
    },
    "salinity": {  # psu (g/kg)
        "psu": (1.0, 0.0), "PSU": (1.0, 0.0), "1e-3": (1.0, 0.0), "0.001": (1.0, 0.0),
        "g kg-1": (1.0, 0.0), "g/kg": (1.0, 0.0), "\u2030": (1.0, 0.0), "kg kg-1": (1000.0, 0.0),
    },
    "dimensionless": {"1": (1.0, 0.0), "": (1.0, 0.0)},
}

_CANONICAL = {
    "pressure": "hPa", "temperature": "K", "height": "m", "mass_fraction": "kg kg-1",
    "relative_humidity": "%", "mass_concentration": "g m-3", "speed": "m s-1", "angle": "degree",
    "salinity": "psu", "dimensionless": "1",
}


def _normalise_units(units: str) -> str:
    u = str(units).replace("**", "").replace("^", "")
    return " ".join(u.split())


@dataclass(frozen=True)
class _Quantity:
    """One input of a scene: how to find it and which units it may have."""

    label: str                      # the name used in messages and docs (a CF standard name)
    standard_names: tuple[str, ...]
    short_names: tuple[str, ...]
    kinds: tuple[str, ...]          # unit kinds accepted (keys of _UNITS)
    needs_units: bool = True


_PRESSURE = _Quantity("air_pressure", ("air_pressure",), ("p", "pres", "pressure", "pa", "plev", "pfull"),
                      ("pressure",))
_TEMPERATURE = _Quantity("air_temperature", ("air_temperature",), ("t", "temp", "temperature", "ta", "tk"),
                         ("temperature",))
_HEIGHT = _Quantity("height", ("height", "geopotential_height", "altitude", "geopotential"),
                    ("z", "height", "zg", "geopotential_height", "hgt", "alt", "altitude", "gph"), ("height",))

# Humidity, in the order in which they are taken when a scene holds more than one.
_HUMIDITIES = {
    "specific": _Quantity("specific_humidity", ("specific_humidity",), ("q", "hus", "qv", "sh", "shum"),
                          ("mass_fraction",)),
    "mixing_ratio": _Quantity("humidity_mixing_ratio", ("humidity_mixing_ratio",),
                              ("mixing_ratio", "mr", "qvapor"), ("mass_fraction",)),
    "density": _Quantity("mass_concentration_of_water_vapor_in_air",
                         ("mass_concentration_of_water_vapor_in_air",),
                         ("rho_v", "rhov", "vapour_density", "vapor_density", "absolute_humidity"),
                         ("mass_concentration",)),
    "relative": _Quantity("relative_humidity", ("relative_humidity",), ("rh", "hur", "r", "relhum"),
                          ("relative_humidity",)),
}

# The five hydrometeors: the keyword of fourstream.columns, the middle of their CF names, and
# short names (whose units tell a mass fraction from a mass concentration).
_HYDROMETEORS = {
    "cloud_liquid": ("cloud_liquid_water", ("clwc", "clw", "qc", "qcloud", "cloud_liquid", "lwc")),
    "rain": ("rain", ("crwc", "qr", "qrain", "rain", "rwc")),
    "cloud_ice": ("cloud_ice", ("ciwc", "cli", "qi", "qice", "cloud_ice", "iwc")),
    "snow": ("snow", ("cswc", "qs", "qsnow", "snow", "swc")),
    "graupel": ("graupel", ("cgwc", "qg", "qgraup", "qgraupel", "graupel", "gwc")),
}


def _hydrometeor_quantity(key: str) -> _Quantity:
    middle, short = _HYDROMETEORS[key]
    return _Quantity(f"mass_fraction_of_{middle}_in_air",
                     (f"mass_fraction_of_{middle}_in_air", f"mass_concentration_of_{middle}_in_air"),
                     short, ("mass_fraction", "mass_concentration"))


_SURFACE_TEMPERATURE = _Quantity("surface_temperature",
                                 ("surface_temperature", "sea_surface_temperature",
                                  "sea_surface_skin_temperature"),
                                 ("ts", "skt", "tsk", "skintemp", "tsfc", "t_sfc", "sst", "surface_temperature"),
                                 ("temperature",))
# When a scene holds more than one of them (a reanalysis file has both skt and sst), the skin
# temperature wins: sst has no value over land.
_SURFACE_TEMPERATURE_ORDER = ("tsk", "skintemp", "skt", "ts", "tsfc", "t_sfc", "surface_temperature", "sst")
_WIND_SPEED = _Quantity("wind_speed", ("wind_speed",), ("wind_speed", "wspd", "ws10", "si10", "sfcwind", "u10m"),
                        ("speed",))
_EASTWARD = _Quantity("eastward_wind", ("eastward_wind",), ("u10", "uas"), ("speed",))
_NORTHWARD = _Quantity("northward_wind", ("northward_wind",), ("v10", "vas"), ("speed",))
_SURFACE_TYPE = _Quantity("surface_type", ("surface_type",), ("surface_type", "sfc_type", "surface"),
                          ("dimensionless",), needs_units=False)
_LAND_MASK = _Quantity("land_binary_mask", ("land_binary_mask", "land_area_fraction"),
                       ("lsm", "land_mask", "landmask", "land", "sftlf"), ("dimensionless", "relative_humidity"),
                       needs_units=False)
_SEA_MASK = _Quantity("sea_binary_mask", ("sea_binary_mask",), ("sea_mask", "seamask"), ("dimensionless",),
                      needs_units=False)
_EMISSIVITY = _Quantity("surface_emissivity", ("surface_emissivity",),
                        ("emissivity", "emis", "surface_emissivity"), ("dimensionless",), needs_units=False)
_SALINITY = _Quantity("sea_water_salinity", ("sea_water_salinity", "sea_surface_salinity"),
                      ("salinity", "sss", "sos", "so"), ("salinity",), needs_units=False)
_SURFACE_PRESSURE = _Quantity("surface_air_pressure", ("surface_air_pressure",),
                               ("sp", "ps", "psfc", "surface_pressure", "surface_air_pressure"), ("pressure",))
_SURFACE_ALTITUDE = _Quantity("surface_altitude", ("surface_altitude",),
                              ("orog", "zs", "surface_altitude", "surface_height", "terrain_height"), ("height",))
_SEA_ICE_FRACTION = _Quantity("sea_ice_area_fraction", ("sea_ice_area_fraction",),
                               ("siconc", "ci", "seaice", "sic", "sea_ice_fraction"),
                               ("dimensionless", "relative_humidity"), needs_units=False)
_SNOW_FRACTION = _Quantity("surface_snow_area_fraction", ("surface_snow_area_fraction",),
                           ("snowc", "snow_cover", "snow_fraction", "snc"),
                           ("dimensionless", "relative_humidity"), needs_units=False)
_SURFACE_CLASS = _Quantity("surface_class", (), ("surface_class", "ice_class", "snow_class"), ("dimensionless",),
                           needs_units=False)
_ZENITH = _Quantity("sensor_zenith_angle", ("sensor_zenith_angle", "platform_zenith_angle"),
                    ("sensor_zenith_angle", "satzen", "sensor_zenith", "zenith_angle", "incidence_angle"),
                    ("angle",), needs_units=False)

# Surface kinds (the library's codes) and the flag meanings that name them.
_SURFACE_CODES = {"ocean": 0, "emissivity": 1, "sea_ice": 2, "snow": 3}
_FLAG_WORDS = {
    "ocean": 0, "sea": 0, "water": 0, "open_ocean": 0, "open_water": 0, "sea_water": 0,
    "emissivity": 1, "land": 1,
    "sea_ice": 2, "ice": 2,
    "snow": 3, "snow_covered_land": 3, "snow_cover": 3,
}
_DEFAULT_EMISSIVITY = _core.default_surface_parameters()["emissivity"]
_DEFAULT_SALINITY = 35.0
_DEFAULT_CLASS = {2: 2.0, 3: 1.0}  # sea ice, snow: the program's default classes

# Physical bounds in canonical units: (lo, hi, lo included), from the table of limits the
# program's column-file reader and the C++ front end apply (fourstream.LIMITS).
_BOUNDS = {key: _limits.bounds(name) for key, name in (
    ("air_pressure", "air_pressure"), ("air_temperature", "air_temperature"), ("height", "height"),
    ("specific", "mixing_ratio"), ("mixing_ratio", "mixing_ratio"), ("relative", "relative"),
    ("density", "density"), ("mass_fraction", "mass_fraction"), ("mass_concentration", "mass_concentration"),
    ("surface_temperature", "surface_temperature"), ("wind_speed", "wind_speed"), ("angle", "angle"),
    ("emissivity", "emissivity"), ("salinity", "salinity"))}

# The reader's gas constants (Rd/100 for p in hPa, Rd/Rv): the conversions below repeat the
# program's column-file reader operation for operation, so that a scene and a column file
# holding the same numbers give the same bits.
_RD_HPA = 2.87
_EPS = 0.622
_RV_HPA = _RD_HPA / _EPS

_OPTIONS = ("reflection", "mixing_rule", "rain_n0", "graupel_density", "snow_distribution", "ice_distribution")

_VERTICAL_NAMES = ("level", "levels", "lev", "plev", "nlev", "ilev", "hlev", "half_level", "full_level",
                   "model_level", "model_level_number", "z", "height", "altitude", "bottom_top",
                   "bottom_top_stag", "nz", "k", "pressure", "isobaricinhpa", "layer", "vertical")
_VERTICAL_STANDARD_NAMES = ("air_pressure", "height", "altitude", "model_level_number",
                            "atmosphere_hybrid_sigma_pressure_coordinate", "atmosphere_sigma_coordinate",
                            "atmosphere_hybrid_height_coordinate", "geopotential_height")


# ---------------------------------------------------------------------------------------------
# Finding variables


@dataclass
class _Found:
    """A variable found in the scene, with its name there and its unit conversion."""

    quantity: _Quantity
    name: str
    data: xr.DataArray
    standard_name: str          # the one it carries, or the quantity's label
    kind: str                   # unit kind
    units: str                  # as written in the scene
    factor: float
    offset: float

    @property
    def label(self) -> str:
        return f"{self.standard_name} '{self.name}'"

    def canonical(self, values: np.ndarray) -> np.ndarray:
        v = np.asarray(values, dtype=np.float64)
        if self.factor == 1.0 and self.offset == 0.0:
            return v.copy()
        return v * self.factor + self.offset


def _variables(scene: xr.Dataset):
    """Data variables first, then coordinates."""
    for name, v in scene.data_vars.items():
        yield str(name), v
    for name, v in scene.coords.items():
        yield str(name), v


def _find(scene: xr.Dataset, q: _Quantity, allowed_dims: set | None = None) -> _Found | None:
    """The variable holding quantity ``q``: by standard name, else by short name.

    With ``allowed_dims``, variables with other dimensions are passed over (a 10 m wind must
    not be taken from a wind profile). Two variables with the same standard name, or two short
    names for one quantity, raise ValueError.
    """
    def fits(v):
        return allowed_dims is None or set(v.dims) <= allowed_dims

    for sn in q.standard_names:
        hits = [(n, v) for n, v in scene.data_vars.items() if v.attrs.get("standard_name") == sn and fits(v)]
        if not hits:
            hits = [(n, v) for n, v in scene.coords.items() if v.attrs.get("standard_name") == sn and fits(v)]
        if len(hits) > 1:
            names = ", ".join(f"'{n}'" for n, _ in hits)
            raise ValueError(f"{sn}: the scene has more than one variable with this standard name ({names})")
        if hits:
            name, v = hits[0]
            return _with_units(q, str(name), v, sn)

    shorts = {s.lower() for s in q.short_names}
    for group in (scene.data_vars, scene.coords):
        hits = []
        for n, v in group.items():
            if str(n).lower() not in shorts or not fits(v):
                continue
            sn = v.attrs.get("standard_name")
            if sn is not None and sn not in q.standard_names:
                continue  # a variable of that name that says it is something else
            if group is scene.coords and n in scene.dims and "units" not in v.attrs:
                continue  # an index coordinate, not a quantity
            hits.append((str(n), v))
        if len(hits) > 1:
            names = ", ".join(f"'{n}'" for n, _ in hits)
            raise ValueError(f"{q.label}: more than one variable could be it ({names}); give one of them the "
                             f"attribute standard_name = '{q.label}'")
        if hits:
            return _with_units(q, hits[0][0], hits[0][1], q.label, by_standard_name=False)
    return None


def _with_units(q: _Quantity, name: str, v: xr.DataArray, standard_name: str,
                by_standard_name: bool = True) -> _Found:
    if "units" not in v.attrs:
        if not q.needs_units:
            return _Found(q, name, v, standard_name, q.kinds[0], "", 1.0, 0.0)
        spellings = sorted({u for k in q.kinds for u in _UNITS[k]})
        raise ValueError(f"{standard_name} '{name}': no units attribute (give one of: {', '.join(spellings)})")
    units = str(v.attrs["units"])
    u = _normalise_units(units)
    kinds = q.kinds
    if by_standard_name and standard_name.startswith("mass_fraction_of_"):
        kinds = ("mass_fraction",)
    elif by_standard_name and standard_name.startswith("mass_concentration_of_"):
        kinds = ("mass_concentration",)
    if standard_name == "geopotential" and u not in ("m2 s-2", "m2/s2"):
        raise ValueError(f"geopotential '{name}': units '{units}' are not those of a geopotential (m2 s-2)")
    for kind in kinds:
        if u in _UNITS[kind]:
            factor, offset = _UNITS[kind][u]
            if not by_standard_name and kind == "mass_concentration" and len(q.standard_names) > 1:
                standard_name = q.standard_names[1]  # a hydrometeor's concentration, told by its units
            return _Found(q, name, v, standard_name, kind, units, factor, offset)
    spellings = sorted({x for k in kinds for x in _UNITS[k]})
    raise ValueError(f"{standard_name} '{name}': unknown units '{units}' (accepted: {', '.join(spellings)})")


# ---------------------------------------------------------------------------------------------
# The scene as columns


@dataclass
class _Columns:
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
    humidity_found: _Found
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
    t_found: _Found | None = None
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


def _vertical_dim(p: xr.DataArray, t: xr.DataArray, z: xr.DataArray, scene: xr.Dataset) -> str:
    """The dim the three level variables share that is the vertical one."""
    common = [d for d in t.dims if d in p.dims and d in z.dims]
    if len(common) == 1:
        return str(common[0])
    if not common:
        raise ValueError("air_pressure, air_temperature and height share no dimension: the levels must lie along "
                         "one dimension that all three have")
    marked = []
    for d in common:
        c = scene.coords.get(d)
        if c is not None and (str(c.attrs.get("axis", "")).upper() == "Z" or "positive" in c.attrs
                              or c.attrs.get("standard_name") in _VERTICAL_STANDARD_NAMES):
            marked.append(d)
    if len(marked) == 1:
        return str(marked[0])
    named = [d for d in common if str(d).lower() in _VERTICAL_NAMES]
    if len(named) == 1:
        return str(named[0])
    raise ValueError(f"cannot tell the vertical dimension among {', '.join(map(str, common))}: give its "
                     "coordinate the attribute axis = 'Z'")


def _check(label: str, values: np.ndarray, bounds: tuple, units: str, where, shown=None,
           shown_units: str | None = None) -> None:
    """ValueError naming the first non-finite or out-of-range value and where it is."""
    lo, hi, lo_in = bounds
    a = np.asarray(values, dtype=np.float64)
    bad = ~np.isfinite(a) | (a > hi) | ((a < lo) if lo_in else (a <= lo))
    if not bad.any():
        return
    idx = tuple(int(i) for i in np.argwhere(bad)[0])
    v = a[idx]
    text = f"{_g(v)} {units}"
    if shown is not None and shown_units is not None and shown_units != units:
        text = f"{_g(np.asarray(shown)[idx])} {shown_units} ({_g(v)} {units})"
    what = "is not a finite number" if not np.isfinite(v) else (
        f"is outside {_g(lo)} .. {_g(hi)} {units}" if lo_in else f"is outside ({_g(lo)}, {_g(hi)}] {units}")
    raise ValueError(f"{label}: {text} at {where(idx)} {what}")


def _g(v) -> str:
    return f"{float(v):.7g}"


def _profiles(found: _Found, hdims, hshape, last: str) -> np.ndarray:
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


def _per_column(found: _Found, hdims, hshape) -> np.ndarray:
    da = found.data
    extra = [d for d in da.dims if d not in hdims]
    if extra:
        raise ValueError(f"{found.label}: dimension '{extra[0]}' is not a horizontal one ({', '.join(hdims) or 'none'})")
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


def _read(scene: xr.Dataset) -> _Columns:
    """Every input of every column of ``scene``, checked, in canonical units."""
    if not isinstance(scene, xr.Dataset):
        raise TypeError(f"scene: an xarray Dataset is needed, not {type(scene).__name__}")
    found = {}
    for q in (_PRESSURE, _TEMPERATURE, _HEIGHT):
        f = _find(scene, q)
        if f is None:
            raise ValueError(f"{q.label}: the scene has no such variable (standard_name '{q.label}' or a name "
                             f"among {', '.join(q.short_names)})")
        found[q.label] = f
    fp, ft, fz = found["air_pressure"], found["air_temperature"], found["height"]
    vdim = _vertical_dim(fp.data, ft.data, fz.data, scene)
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
    fsp = _find(scene, _SURFACE_PRESSURE, hset)
    sp = None
    if fsp is not None:
        raw = _per_column(fsp, hdims, hshape)
        sp = fsp.canonical(raw)
        _check(fsp.label, sp, _BOUNDS["air_pressure"], "hPa", where_column, raw, fsp.units)
        pc = fp.canonical(_profiles(fp, tuple(hdims), hshape, vdim))
        with np.errstate(invalid="ignore"):
            below = ~np.isfinite(pc) | (pc >= sp[:, None])
    layer_below = None

    def level_values(f: _Found, bounds_key: str, last: str = vdim, bounds=None):
        raw = _profiles(f, tuple(hdims), hshape, last)
        canon = f.canonical(raw)
        checked = canon
        if below is not None:
            # the dropped levels (and layers touching them) are not checked
            mask = below if last == vdim else layer_below
            if mask is not None and mask.shape == canon.shape:
                checked = np.where(mask, (bounds or _BOUNDS[bounds_key])[1], canon)
        _check(f.label, checked, bounds or _BOUNDS[bounds_key], _CANONICAL[f.kind], where_levels(last), raw,
               f.units)
        return canon

    if below is not None:
        layer_below = below[:, :-1] | below[:, 1:]
    p = level_values(fp, "air_pressure")
    p32 = p.astype(np.float32)
    _check(fp.label, p32 if below is None else np.where(below, np.float32(1.0), p32), _BOUNDS["air_pressure"],
           "hPa", where_levels(vdim))  # > 0 as a float too
    t = level_values(ft, "air_temperature")
    z = level_values(fz, "height")

    hum = None
    for key, q in _HUMIDITIES.items():
        f = _find(scene, q)
        if f is not None:
            hum = (key, f)
            break
    if hum is None:
        raise ValueError("humidity: the scene has none of " + ", ".join(q.label for q in _HUMIDITIES.values()))
    hkey, fh = hum
    h = level_values(fh, hkey)

    cols = _Columns(hdims=tuple(hdims), hshape=hshape, vdim=vdim, coords={}, vcoord=scene.coords.get(vdim),
                    p=p32, t=t, z=z.astype(np.float32), humidity=hkey, humidity_found=fh, h=h, t_found=ft)
    cols.notes["humidity"] = fh.label

    # Hydrometeors: on levels (the vertical dim) or on layers (a dim of nlev - 1 values).
    layer_dims = set()
    for key in _HYDROMETEORS:
        f = _find(scene, _hydrometeor_quantity(key))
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
        fr = _Found(_Quantity("rain_intercept", (), ("rain_intercept",), ("dimensionless",), False),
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
        fzs = _find(scene, _SURFACE_ALTITUDE, hset)
        zs = None
        if fzs is not None:
            raw = _per_column(fzs, hdims, hshape)
            zs = fzs.canonical(raw)
            _check(fzs.label, zs, _BOUNDS["height"], "m", where_column, raw, fzs.units)
        _drop_below_ground(cols, p, below, sp, zs, where_column)
        cols.notes["surface_level"] = (f"levels at or below the surface pressure {fsp.label} dropped, the surface "
                                       "level inserted" + (f" at {fzs.label}" if fzs is not None else ""))

    # Per column: surface temperature, wind, surface kind and parameter, zenith angle.
    f = _find_surface_temperature(scene, hset)
    if f is not None:
        raw = _per_column(f, hdims, hshape)
        ts = f.canonical(raw)
        _check(f.label, ts, _BOUNDS["surface_temperature"], "K", where_column, raw, f.units)
        cols.notes["surface_temperature"] = f.label
    else:
        lowest = np.argmax(cols.p, axis=1)
        ts = cols.t[np.arange(cols.ncol), lowest]
        cols.notes["surface_temperature"] = "the lowest level's air temperature"
        warnings.warn("surface temperature: the scene has no skin or sea-surface temperature (standard_name "
                      "surface_temperature or sea_surface_temperature, or a variable named TSK, SKINTEMP, skt, "
                      "ts or sst): the lowest level's air temperature is used", UserWarning, stacklevel=3)
    cols.surface_temperature = ts

    f = _find(scene, _WIND_SPEED, hset)
    if f is not None:
        raw = _per_column(f, hdims, hshape)
        ws = f.canonical(raw)
        cols.notes["wind_speed"] = f.label
    else:
        fu, fv = _find(scene, _EASTWARD, hset), _find(scene, _NORTHWARD, hset)
        if (fu is None) != (fv is None):
            g = fu or fv
            raise ValueError(f"{g.label}: the 10 m wind needs both eastward_wind and northward_wind (or wind_speed)")
        if fu is not None:
            u, v = fu.canonical(_per_column(fu, hdims, hshape)), fv.canonical(_per_column(fv, hdims, hshape))
            ws = np.hypot(u, v)
            cols.notes["wind_speed"] = f"from {fu.label} and {fv.label}"
        else:
            ws = np.zeros(cols.ncol)
            cols.notes["wind_speed"] = "0 (none in the scene)"
    _check(cols.notes["wind_speed"] if f is not None else "wind_speed", ws, _BOUNDS["wind_speed"], "m s-1",
           where_column)
    cols.wind_speed = ws

    _read_surface(scene, cols, hset, where_column)

    f = _find(scene, _ZENITH, hset)
    if f is not None:
        raw = _per_column(f, hdims, hshape)
        a = f.canonical(raw)
        _check(f.label, a, (0.0, 90.0, True), "degree", where_column)
        if (a >= 90).any():
            i = int(np.argmax(a >= 90))
            raise ValueError(f"{f.label}: {_g(a[i])} degree at {where_column((i,))} is not below 90 degree")
        cols.angle = a
        cols.notes["angle"] = f.label

    for name, c in scene.coords.items():
        if vdim not in c.dims and set(c.dims) <= hset:
            cols.coords[str(name)] = c.variable
    return cols


def _drop_below_ground(cols: _Columns, p: np.ndarray, below: np.ndarray, sp: np.ndarray, zs, where_column) -> None:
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
        raise ValueError(f"surface_air_pressure: {_g(sp[i])} hPa at {where_column((i,))}: no level of that column "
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


def _latitude_month(cols: _Columns, scene: xr.Dataset):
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


def _extend_top(cols: _Columns, scene: xr.Dataset, top) -> None:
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
    text = (f"{int(extended.sum())} of {cols.ncol} column(s) extended above their top (at up to "
            f"{_g(lowest_top)} hPa) to {_g(new_top)} hPa with {label}, joined without a step")
    cols.notes["top"] = text
    warnings.warn(f"fourstream: {text}; pass top=None to compute the scene as it is", UserWarning, stacklevel=3)


def _find_surface_temperature(scene: xr.Dataset, hset: set) -> _Found | None:
    """The skin or sea-surface temperature: by standard name, else the first of the short
    names in the order of _SURFACE_TEMPERATURE_ORDER that the scene has."""
    q = _SURFACE_TEMPERATURE
    f = _find(scene, _Quantity(q.label, q.standard_names, (), q.kinds), hset)
    if f is not None:
        return f
    for name in _SURFACE_TEMPERATURE_ORDER:
        f = _find(scene, _Quantity(q.label, q.standard_names, (name,), q.kinds), hset)
        if f is not None:
            return f
    return None


def _fraction(scene: xr.Dataset, q: _Quantity, cols: _Columns, hset: set, where_column):
    """A fraction 0..1 per column (a percentage is divided by 100), or None."""
    f = _find(scene, q, hset)
    if f is None:
        return None, None
    m = f.canonical(_per_column(f, cols.hdims, cols.hshape))
    if f.units and _normalise_units(f.units) in ("%", "percent"):
        m = m / 100.0
    _check(f.label, m, (0.0, 1.0, True), "1", where_column)
    return m, f


def _read_surface(scene: xr.Dataset, cols: _Columns, hset: set, where_column) -> None:
    hdims, hshape, n = cols.hdims, cols.hshape, cols.ncol
    f = _find(scene, _SURFACE_TYPE, hset)
    if f is not None:
        raw = _per_column(f, hdims, hshape)
        codes = np.full(n, -1, dtype=np.int32)
        meanings = f.data.attrs.get("flag_meanings")
        values = f.data.attrs.get("flag_values")
        if meanings is not None and values is not None:
            words = str(meanings).split()
            values = np.atleast_1d(np.asarray(values))
            if len(words) != len(values):
                raise ValueError(f"{f.label}: {len(values)} flag_values but {len(words)} flag_meanings")
            for value, word in zip(values, words):
                if word.lower() not in _FLAG_WORDS:
                    raise ValueError(f"{f.label}: flag meaning '{word}' is not a surface kind (ocean, land or "
                                     "emissivity, sea_ice, snow)")
                codes[raw == value] = _FLAG_WORDS[word.lower()]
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
        fl, fs = _find(scene, _LAND_MASK, hset), _find(scene, _SEA_MASK, hset)
        if fl is not None:
            m = fl.canonical(_per_column(fl, hdims, hshape))
            if fl.units and _normalise_units(fl.units) in ("%", "percent"):
                m = m / 100.0
            _check(fl.label, m, (0.0, 1.0, True), "1", where_column)
            codes[m > 0.5] = 1
            cols.notes["surface"] = f"{fl.label} (land: emissivity)"
        elif fs is not None:
            m = fs.canonical(_per_column(fs, hdims, hshape))
            _check(fs.label, m, (0.0, 1.0, True), "1", where_column)
            codes[m <= 0.5] = 1
            cols.notes["surface"] = f"{fs.label} (land: emissivity)"
        else:
            cols.notes["surface"] = "ocean (no surface kind in the scene)"
        # Fractions of sea ice (over water) and of snow cover (over land): a pixel takes the
        # kind that covers at least half of it.
        ice, fi = _fraction(scene, _SEA_ICE_FRACTION, cols, hset, where_column)
        if ice is not None:
            codes[(codes == 0) & (ice >= 0.5)] = 2
            cols.notes["surface"] += f"; sea ice where {fi.label} >= 0.5 over water"
        snow, fsn = _fraction(scene, _SNOW_FRACTION, cols, hset, where_column)
        if snow is not None:
            codes[(codes == 1) & (snow >= 0.5)] = 3
            cols.notes["surface"] += f"; snow where {fsn.label} >= 0.5 over land"

    param = np.zeros(n, dtype=np.float64)
    for code, q, default, bounds in ((0, _SALINITY, _DEFAULT_SALINITY, _BOUNDS["salinity"]),
                                     (1, _EMISSIVITY, _DEFAULT_EMISSIVITY, _BOUNDS["emissivity"])):
        sel = codes == code
        if not sel.any():
            continue
        f = _find(scene, q, hset)
        if f is None:
            param[sel] = default
            if code == 1:
                cols.notes["land_emissivity"] = f"{_g(default)} (default)"
            continue
        if code == 1:
            cols.notes["land_emissivity"] = f"from {f.label}"
        v = f.canonical(_per_column(f, hdims, hshape))
        vals = np.where(sel, v, default)
        _check(f.label, vals, bounds, "psu" if code == 0 else "1", where_column)
        param[sel] = vals[sel]
    sel = codes >= 2
    if sel.any():
        f = _find(scene, _SURFACE_CLASS, hset)
        defaults = np.where(codes == 2, _DEFAULT_CLASS[2], _DEFAULT_CLASS[3])
        vals = defaults if f is None else np.where(sel, _per_column(f, hdims, hshape).astype(np.float64), defaults)
        bad = sel & ~np.isin(vals, (0.0, 1.0, 2.0))
        if bad.any():
            i = int(np.argmax(bad))
            raise ValueError(f"{f.label}: {_g(vals[i])} at {where_column((i,))} is not a class (0, 1 or 2)")
        param[sel] = vals[sel]
    cols.surface = codes
    cols.surface_parameter = param


# ---------------------------------------------------------------------------------------------
# Conversions to the library's inputs


def _mixing_ratio_from_vapour(p32: np.ndarray, t32: np.ndarray, vapour32: np.ndarray) -> np.ndarray:
    """kg/kg from a vapour density, as the column-file reader computes it (the inverse of
    rho_v = r p / (Rd T) with the air density rounded to float)."""
    return _core.mixing_ratio_from_vapour(p32, t32, vapour32)


def _moist_air_density(p32: np.ndarray, t32: np.ndarray, r: np.ndarray) -> np.ndarray:
    """Moist-air density, kg/m3, in double precision: (p - e)/(Rd T) + e/(Rv T) with the
    vapour pressure e = r p/(eps + r): the column-file reader's, ``_core.moist_air_density``."""
    return _core.moist_air_density(p32, t32, r)


def _vapour(p32, t32, humidity: str, h: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Water-vapour density (g/m3, float32) and mixing ratio (kg/kg, double) of every level."""
    if humidity == "specific":
        r = h / (1.0 - h)
        return _core.vapour_from_mixing_ratio(p32, t32, r), r
    if humidity == "mixing_ratio":
        return _core.vapour_from_mixing_ratio(p32, t32, h), h
    if humidity == "relative":
        v = np.asarray(_core.vapour_from_relative_humidity(p32, t32, h), dtype=np.float32)
    else:
        v = h.astype(np.float32)
    return v, _mixing_ratio_from_vapour(p32, t32, v)


def _library_inputs(cols: _Columns, t: np.ndarray, h: np.ndarray, hydro: dict, check: bool = True) -> dict:
    """The keyword arguments of ``fourstream.columns`` for the columns' atmosphere."""
    t32 = t.astype(np.float32)
    if cols.density_levels is not None and cols.humidity == "relative":
        given = np.where(cols.density_levels, 0.0, h)
        vapour = np.asarray(_core.vapour_from_relative_humidity(cols.p, t32, given), dtype=np.float32)
        vapour = np.where(cols.density_levels, h.astype(np.float32), vapour)
        r = _mixing_ratio_from_vapour(cols.p, t32, vapour)
    else:
        vapour, r = _vapour(cols.p, t32, cols.humidity, h)
    vapour = np.asarray(vapour, dtype=np.float32)
    if check:
        bad = ~np.isfinite(vapour) | (vapour < 0)
        if bad.any():
            col, k = (int(i) for i in np.argwhere(bad)[0])
            loc = cols.pixel(col)
            loc[cols.vdim] = k
            raise ValueError(f"{cols.humidity_found.label}: {_g(h[col, k])} {_CANONICAL[cols.humidity_found.kind]} "
                             f"at {loc} cannot be converted to a vapour density at {_g(cols.p[col, k])} hPa and "
                             f"{_g(t32[col, k])} K (the saturation vapour pressure is not below the pressure; give "
                             "the humidity as specific_humidity or humidity_mixing_ratio)")
    out = {"pressure": cols.p, "temperature": t32, "height": cols.z, "vapour": vapour}
    if hydro and cols.contents == "pressure_weighted":
        out.update(_pressure_weighted(cols, hydro))
    elif hydro:
        rho = None
        for key, (kind, c) in hydro.items():
            if kind == "mass_fraction":
                if rho is None:
                    rho = _moist_air_density(cols.p, t32, r)
                    if cols.layer_dim is not None:
                        rho = 0.5 * (rho[:, :-1] + rho[:, 1:])
                out[key] = ((c * rho) * 1000.0).astype(np.float32)
            else:
                out[key] = c.astype(np.float32)
    return out


_G = 9.80665
CONTENTS = ("levels", "pressure_weighted", "centred")


def _centre_layers(cols: _Columns) -> None:
    """Contents on levels as the contents of layers centred on those levels: the library's
    levels become the half levels between the scene's (the mean of two neighbouring
    pressures; below the lowest level and above the top, half a spacing beyond, the top at
    no less than half the top's pressure), their temperature, height and humidity
    interpolated linearly in ln p (extrapolated at the two ends; the humidity there the end
    level's), and each layer holds its level's contents: a mass fraction q becomes
    q dp / (g dz), so the column holds the sum of q dp / g over layers centred on the levels,
    the end levels counting in full."""
    if cols.layer_dim is not None or cols.nlevels is not None or cols.rain_n0 is not None:
        raise ValueError("contents: 'centred' needs contents on the levels and the same levels in every column "
                         "(no levels dropped below the ground, no rain_intercept on layers)")
    p = cols.p.astype(np.float64)
    lnp = np.log(p)
    mid = 0.5 * (p[:, :-1] + p[:, 1:])
    first = p[:, 0] + 0.5 * (p[:, 0] - p[:, 1])
    last = p[:, -1] + 0.5 * (p[:, -1] - p[:, -2])
    # an end beyond a top keeps at least half the top's pressure
    first = np.where(first < p[:, 0], np.maximum(first, 0.5 * p[:, 0]), first)
    last = np.where(last < p[:, -1], np.maximum(last, 0.5 * p[:, -1]), last)
    ph = np.concatenate([first[:, None], mid, last[:, None]], axis=1)
    x = np.log(ph)

    def at_half(a, ends_constant=False):
        a = a.astype(np.float64)
        w = (x[:, 1:-1] - lnp[:, :-1]) / (lnp[:, 1:] - lnp[:, :-1])
        inner = a[:, :-1] + w * (a[:, 1:] - a[:, :-1])
        if ends_constant:
            lo, hi = a[:, 0], a[:, -1]
        else:
            lo = a[:, 0] + (x[:, 0] - lnp[:, 0]) / (lnp[:, 1] - lnp[:, 0]) * (a[:, 1] - a[:, 0])
            hi = a[:, -1] + (x[:, -1] - lnp[:, -1]) / (lnp[:, -2] - lnp[:, -1]) * (a[:, -2] - a[:, -1])
        return np.concatenate([lo[:, None], inner, hi[:, None]], axis=1)

    cols.z = at_half(cols.z).astype(np.float32)
    cols.t = at_half(cols.t)
    cols.h = at_half(cols.h, ends_constant=True)
    cols.p = ph.astype(np.float32)
    cols.layer_dim = f"{cols.vdim}_centred"
    cols.contents = "pressure_weighted"   # a mass fraction on a layer: q dp / (g dz)


def _pressure_weighted(cols: _Columns, hydro: dict) -> dict:
    """Layer contents (g/m3) that hold the mass of the scene's mixing ratios: a mass fraction
    q of a layer (its own, or the mean of its two levels') becomes q dp / (g dz), so that the
    column integral over height is the sum of q dp / g. A concentration on levels becomes the
    mean of its two levels, as the library forms it."""
    p = cols.p.astype(np.float64) * 100.0
    z = cols.z.astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        air = np.abs(p[:, :-1] - p[:, 1:]) / (_G * np.abs(z[:, 1:] - z[:, :-1]))   # kg/m3
    out = {}
    for key, (kind, c) in hydro.items():
        if kind == "mass_fraction":
            q = c if cols.layer_dim is not None else 0.5 * (c[:, :-1] + c[:, 1:])
            with np.errstate(invalid="ignore", over="ignore"):
                out[key] = ((q * air) * 1000.0).astype(np.float32)
        elif cols.layer_dim is not None:
            out[key] = c.astype(np.float32)
        else:
            a = c.astype(np.float32)
            out[key] = np.float32(0.5) * (a[:, :-1] + a[:, 1:])
    return out


def _columns_by_levels(nlevels, inputs: dict, per_column: dict, **kwargs) -> dict:
    """``_lowlevel.columns`` of a batch whose columns hold different numbers of levels (each
    row's first ``nlevels[k]``): one call per number of levels, the results put back in the
    batch's order. Each column is computed exactly as it would be alone."""
    if nlevels is None:
        return _lowlevel.columns(**per_column, **kwargs, **inputs)
    nmax = inputs["pressure"].shape[1]
    ncol = len(nlevels)
    out = None
    failures = []
    for n in np.unique(nlevels):
        idx = np.flatnonzero(nlevels == n)
        sub = {k: (a[idx, :n] if a.shape[1] == nmax else a[idx, :n - 1]) for k, a in inputs.items()}
        pc = {k: (v[idx] if np.ndim(v) == 1 else v) for k, v in per_column.items()}
        try:
            r = _lowlevel.columns(**pc, **kwargs, **sub)
        except ValueError as e:
            m = _COLUMN_RE.match(str(e))
            if m:
                raise ValueError(f"column {int(idx[int(m.group(1))])}: {str(e)[m.end():]}") from None
            raise
        if out is None:
            nchan = r["tb_v"].shape[1]
            out = {k: np.full((ncol, nchan), np.nan, dtype=np.float32) for k in ("tb_v", "tb_h", "lwp", "iwp")}
            out["solver"] = np.zeros((ncol, nchan), dtype=np.int8)
        for k in ("tb_v", "tb_h", "lwp", "iwp", "solver"):
            out[k][idx] = r[k]
        failures += [(int(idx[c]), j, msg) for c, j, msg in r["failures"]]
    out["failures"] = sorted(failures)
    return out


# ---------------------------------------------------------------------------------------------
# Computing


def _refuse_passed_over_surface(scene: xr.Dataset, cols: _Columns) -> None:
    """A surface temperature or 10 m wind that the reader passed over because it has a
    dimension besides the horizontal ones (a time, an ensemble member; not a vertical one,
    which makes it a profile) would leave the columns with the fallback without a word: it is
    refused, naming the dimension."""
    vertical = {cols.vdim, cols.layer_dim} - {None}
    for q in (_SURFACE_TEMPERATURE, _WIND_SPEED, _EASTWARD, _NORTHWARD):
        try:
            f = _find(scene, q)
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


def _apply_limits(cols: _Columns, channels) -> None:
    """The ocean model's range, from the program's table of limits, applied to the columns
    read: a surface temperature or wind it refuses is a ValueError naming the variable, the
    value and the pixel; a wind or a channel beyond its fitted range is a RuntimeWarning
    naming the pixels, as the program warns for a column file."""
    ocean = cols.surface == 0
    refused = _limits.ocean_refusal(ocean, cols.surface_temperature, cols.wind_speed)
    if refused is not None:
        i, field, text = refused
        label = cols.notes.get(field, field)
        if "'" not in label or label.startswith("from "):  # not one variable of the scene
            label = f"{field} ({label})"
        raise ValueError(f"{label}: {text.replace(' is outside', f' at {cols.pixel(i)} is outside', 1)}")
    bands = []
    for ch in channels:
        points = [float(f) for f in ch.points()]
        bands.append((str(ch.name), min(points), max(points)))
    _limits.warn(_limits.ocean_warnings(ocean, cols.wind_speed, bands, lambda i: f"pixel {cols.pixel(i)}"),
                 stacklevel=3)


def _sensor(sensor):
    if isinstance(sensor, str):
        from . import sensors
        return sensors.get(sensor)
    if not hasattr(sensor, "channels"):
        raise TypeError(f"sensor: a Sensor or a catalogue name is needed, not {type(sensor).__name__}")
    return sensor


_OPTION_DEFAULTS = {k: p.default for k, p in inspect.signature(_lowlevel.columns).parameters.items()
                    if k in _OPTIONS}


def _option_values(options: dict | None) -> dict:
    defaults = dict(_OPTION_DEFAULTS)
    if options is None:
        return defaults
    if not isinstance(options, dict):
        raise ValueError(f"options: a dict is needed, not {type(options).__name__}")
    unknown = [k for k in options if k not in _OPTIONS]
    if unknown:
        raise ValueError(f"options: unknown {', '.join(map(repr, unknown))} (known: {', '.join(_OPTIONS)})")
    defaults.update(options)
    return defaults


def _angle_groups(cols: _Columns, channels, angle, view: str, sensor_name: str):
    """[(angle: float or (ncol,) array, [channel indices])], and a text saying where the
    angles came from."""
    every = list(range(len(channels)))
    if angle is not None:
        if isinstance(angle, xr.DataArray):
            extra = [d for d in angle.dims if d not in cols.hdims]
            if extra:
                raise ValueError(f"angle: dimension '{extra[0]}' is not a horizontal one "
                                 f"({', '.join(cols.hdims) or 'none'})")
            f = _Found(_ZENITH, "angle", angle, "angle", "angle", "degree", 1.0, 0.0)
            a = _per_column(f, cols.hdims, cols.hshape).astype(np.float64)
        else:
            a = np.asarray(angle, dtype=np.float64)
            if a.ndim == 0:
                a = np.full(cols.ncol, float(a))
            elif a.shape == cols.hshape:
                a = a.reshape(cols.ncol)
            else:
                raise ValueError(f"angle: a number or an array shaped like the horizontal dimensions "
                                 f"{cols.hshape} is needed, not {a.shape}")
        bad = ~np.isfinite(a) | (a < 0) | (a >= 90)
        if bad.any():
            i = int(np.argmax(bad))
            raise ValueError(f"angle: {_g(a[i])} degrees at {cols.pixel(i)} is outside 0 .. 90 (90 excluded)")
        return [(a, every)], "the angle argument"
    if cols.angle is not None:
        return [(cols.angle, every)], cols.notes["angle"]
    if view == "up":
        return [(np.zeros(cols.ncol), every)], "0 (zenith, looking up)"
    groups: dict[float, list[int]] = {}
    for i, ch in enumerate(channels):
        if ch.incidence is None:
            raise ValueError(f"sensor '{sensor_name}': channel '{ch.name}' has no nominal incidence angle (a "
                             "cross-track sensor): pass angle= or give the scene a sensor_zenith_angle")
        groups.setdefault(float(ch.incidence), []).append(i)
    return [(np.full(cols.ncol, a), idx) for a, idx in groups.items()], "the channels' nominal incidence"


@dataclass
class _Run:
    """Brightness temperatures of a batch: per channel (nbatch, nchan)."""

    tb: np.ndarray          # float32
    solver: np.ndarray      # int8
    lwp: np.ndarray         # g/m2 float32 (nbatch,)
    iwp: np.ndarray
    zenith: np.ndarray      # float32 (nbatch, nchan)
    failures: list          # (batch column, channel index, frequency, message)


def _compute(cols: _Columns, inputs: dict, nbatch: int, channels, groups, view: str, threads, options: dict,
             tile: int) -> _Run:
    """One ``fourstream.columns`` call per angle group over the batch (``tile`` copies of the
    scene's columns stacked), each channel the mean of its points."""
    nchan = len(channels)
    tb = np.full((nbatch, nchan), np.nan, dtype=np.float32)
    solver = np.zeros((nbatch, nchan), dtype=np.int8)
    zenith = np.zeros((nbatch, nchan), dtype=np.float32)
    lwp = iwp = None
    failures = []
    surface = np.tile(cols.surface, tile)
    param = np.tile(cols.surface_parameter, tile)
    ts = np.tile(cols.surface_temperature, tile)
    ws = np.tile(cols.wind_speed, tile)
    if "rain_n0" in inputs:
        options = {k: v for k, v in options.items() if k != "rain_n0"}
    for angle, idx in groups:
        points = [tuple(float(f) for f in channels[i].points()) for i in idx]
        freqs = sorted({f for pts in points for f in pts})
        where = {f: j for j, f in enumerate(freqs)}
        a = np.tile(np.asarray(angle, dtype=np.float64), tile)
        try:
            r = _columns_by_levels(None if cols.nlevels is None else np.tile(cols.nlevels, tile), inputs,
                                   dict(surface=surface, surface_parameter=param, surface_temperature=ts,
                                        wind_speed=ws, angle=a),
                                   channels=np.asarray(freqs, dtype=np.float64), view=view, threads=threads,
                                   **options)
        except ValueError as e:
            raise _pixel_error(e, cols) from e
        for i, pts in zip(idx, points):
            cols_of = [where[f] for f in pts]
            tbv = (r["tb_v"][:, cols_of].astype(np.float64).sum(axis=1) / len(cols_of)).astype(np.float32)
            tbh = (r["tb_h"][:, cols_of].astype(np.float64).sum(axis=1) / len(cols_of)).astype(np.float32)
            tb[:, i] = np.asarray(channels[i].combine(tbv, tbh, a), dtype=np.float32)
            solver[:, i] = r["solver"][:, cols_of].max(axis=1)
            zenith[:, i] = a
        for col, j, msg in r["failures"]:
            failures.append((int(col), freqs[int(j)], str(msg)))
        if lwp is None:
            lwp, iwp = _first_finite(r["lwp"]), _first_finite(r["iwp"])
    return _Run(tb, solver, lwp, iwp, zenith, failures)


def _first_finite(a: np.ndarray) -> np.ndarray:
    """Per row, the first finite value (the water paths do not depend on the frequency; a
    failed frequency leaves NaN)."""
    ok = np.isfinite(a)
    j = np.argmax(ok, axis=1)
    out = a[np.arange(a.shape[0]), j].astype(np.float32)
    out[~ok.any(axis=1)] = np.nan
    return out


_COLUMN_RE = re.compile(r"^column (\d+): ")


def _pixel_error(e: ValueError, cols: _Columns) -> ValueError:
    """The low level's "column N: ..." with the column named by its place in the scene."""
    text = str(e)
    m = _COLUMN_RE.match(text)
    if not m:
        return ValueError(text)
    rest = text[m.end():]
    if rest.split(":")[0] in _OPTIONS:
        return ValueError(f"options: {rest}")  # the same for every column
    col = int(m.group(1)) % max(cols.ncol, 1)
    return ValueError(f"pixel {cols.pixel(col)}: {rest}")


def _warn_failures(failures: list, cols: _Columns, what: str = "") -> None:
    if not failures:
        return
    shown = [f"pixel {cols.pixel(c % cols.ncol)} at {_g(f)} GHz{what}: {m}" for c, f, m in failures[:10]]
    more = f" (and {len(failures) - 10} more)" if len(failures) > 10 else ""
    warnings.warn(f"fourstream: {len(failures)} computation(s) failed (NaN, solver 'failed'): "
                  + "; ".join(shown) + more, RuntimeWarning, stacklevel=3)


def _version() -> str:
    pkg = sys.modules.get(__package__ or "fourstream")
    return str(getattr(pkg, "__version__", "unknown"))


def _channel_coords(channels) -> dict:
    def offset(ch, k):
        return float(ch.offsets[k]) if len(ch.offsets) > k else 0.0

    return {
        "channel": ("channel", np.array([str(ch.name) for ch in channels], dtype=object),
                    {"long_name": "channel name"}),
        "frequency": ("channel", np.array([float(ch.frequency) for ch in channels]),
                      {"units": "GHz", "long_name": "centre frequency"}),
        "sideband_offset": ("channel", np.array([offset(ch, 0) for ch in channels]),
                            {"units": "GHz", "long_name": "offset of the two sidebands from the centre frequency "
                                                          "(0: a single frequency)"}),
        "second_sideband_offset": ("channel", np.array([offset(ch, 1) for ch in channels]),
                                   {"units": "GHz", "long_name": "offset of the two sub-bands from each sideband "
                                                                 "centre of a four-band channel (0: none)"}),
        "polarization": ("channel", np.array([str(ch.polarization) for ch in channels], dtype=object),
                         {"long_name": "polarization (V, H; QV, QH: quasi-vertical and quasi-horizontal, mixed "
                                       "by the scan angle)"}),
    }


def _output_array(cols: _Columns, a: np.ndarray, with_channel: bool = True) -> tuple:
    shape = cols.hshape + ((a.shape[1],) if with_channel else ())
    dims = cols.hdims + (("channel",) if with_channel else ())
    return dims, a.reshape(shape)


_SOLVER_ATTRS = {
    "long_name": "solver used for the channel (the four-stream one if it was needed for any of the channel's "
                 "frequencies)",
    "flag_values": np.array([0, 1, 2, 3], dtype=np.int8),
    "flag_meanings": "none non_scattering four_stream failed",
}


def _lazy(scene, angle) -> bool:
    """A Dask-backed scene (or angle): any of its variables is a Dask array."""
    arrays = list(scene.variables.values()) if isinstance(scene, xr.Dataset) else []
    if isinstance(angle, xr.DataArray):
        arrays.append(angle.variable)
    return any(v.chunks is not None for v in arrays)


def simulate(scene: xr.Dataset, sensor, *, angle=None, view: str = "down", clear_sky: bool = False,
             threads: int | None = None, options: dict | None = None,
             columns_per_block: int | None = None, reader: str | None = None,
             contents: str | None = None, top="climatology", species: dict | None = None) -> xr.Dataset:
    """Brightness temperatures of every column of a scene at the channels of a sensor.

    Parameters
    ----------
    scene : xarray.Dataset
        Pressure, temperature and height on levels, one humidity, optional hydrometeors and
        surface variables, found by CF standard name or short name and converted by their
        ``units`` attribute (see docs/python.md, "Variables and units"). Any horizontal
        dimensions, or a single column.
    sensor : Sensor or str
        A sensor of ``fourstream.sensors`` or its catalogue name.
    angle : float or xarray.DataArray, optional
        Zenith angle (degrees) for every pixel, overriding the scene's
        ``sensor_zenith_angle`` and the channels' nominal incidence.
    view : {"down", "up"}
        From the top of the atmosphere looking down, or from the surface looking up.
    clear_sky : bool
        Also compute ``brightness_temperature_clear_sky``, every hydrometeor set to zero.
    threads : int, optional
        Threads of the computation (None: all cores); the results do not depend on it.
    options : dict, optional
        Column options of ``fourstream.columns``: reflection, mixing_rule, rain_n0,
        graupel_density, snow_distribution, ice_distribution.
    columns_per_block : int, optional
        For a Dask-backed scene: the least number of columns of a block (default
        ``fourstream.distributed.COLUMNS_PER_BLOCK``); smaller chunks are merged. The result
        is then lazy, with the scene's horizontal chunking, and computed on the current Dask
        scheduler, one thread per task (``threads`` does not apply); its values are those of
        the in-memory computation, bit for bit.
    reader : str, optional
        A model file's reader ("wrf", "pressure_levels", "model_levels"; "cf": none). By
        default a WRF or reanalysis file is recognised by its variables and converted by
        ``fourstream.models`` first (a Dask-backed one is then read into memory).
    species : dict, optional
        For a WRF file whose microphysics scheme the reader does not know: what each
        hydrometeor variable holds, e.g. ``{"QCLOUD": "cloud_liquid", "QRAIN": "rain"}``.
    contents : {"levels", "pressure_weighted", "centred"}, optional
        How hydrometeor mass fractions become the contents of the layers between levels.
        "levels" (default; a scene's ``contents`` attribute may name the other): each level's
        g/m3 (mass fraction times the moist-air density), and each layer the mean of its two
        levels, so the top and bottom levels count half. "pressure_weighted": each layer's
        mass fraction (its own, or the mean of its two levels') times dp / (g dz), so the
        column holds the sum of q dp / g of the scene (the water of a model's layers, exactly).
        "centred": contents on levels fill layers centred on them (the library's levels
        become the half levels between the scene's), each layer holding its level's water,
        the end levels in full.
    top : "climatology", an atmosphere's name, dict or None
        The air above the scene's top: a column whose top lies below 1 hPa
        (``fourstream.climatology.TOP_PRESSURE``) is extended upward with the AFGL atmosphere
        of its latitude and month ("climatology"), a named one ("tropical", ...,
        "us_standard") or a profile given as a dict (height m, pressure hPa, temperature K,
        mixing_ratio kg/kg, from the ground up), joined without a step; a UserWarning and the
        attribute ``top`` say how far. None: the scene as it is.

    Returns
    -------
    xarray.Dataset
        ``brightness_temperature`` (horizontal dims..., channel), ``solver``,
        ``sensor_zenith_angle``, ``liquid_water_path``, ``ice_water_path`` and with
        ``clear_sky`` ``brightness_temperature_clear_sky``; channel coordinates ``channel``,
        ``frequency``, ``sideband_offset``, ``second_sideband_offset``, ``polarization``.

    Raises
    ------
    ValueError
        A missing input, unknown units or an impossible value, naming the variable, the value
        and the pixel. A computation the library cannot complete is not an error: its
        brightness temperature is NaN with solver "failed", and a RuntimeWarning names it.
    """
    if isinstance(scene, xr.Dataset):
        from . import models
        name = models.reader_for(scene, reader)
        if name is not None:
            scene = models.convert(scene.load() if _lazy(scene, None) else scene, name, species)
    if _lazy(scene, angle):
        # A Dask-backed scene: a lazy result, computed block by block where the scheduler says.
        from .distributed import simulate_lazy
        return simulate_lazy(scene, sensor, angle=angle, view=view, clear_sky=clear_sky, options=options,
                             columns_per_block=columns_per_block, contents=contents, top=top)
    if view not in ("down", "up"):
        raise ValueError(f"view: {view!r} is neither 'down' nor 'up'")
    if contents is None:
        contents = scene.attrs.get("contents", "levels") if isinstance(scene, xr.Dataset) else "levels"
        if contents not in CONTENTS:
            contents = "levels"
    elif contents not in CONTENTS:
        raise ValueError(f"contents: {contents!r} is not one of {', '.join(CONTENTS)}")
    # A model's own rain intercept and graupel density (a reader puts them in the attributes)
    # unless the options say otherwise.
    scene_options = {k: scene.attrs[k] for k in ("rain_n0", "graupel_density")
                     if isinstance(scene, xr.Dataset) and k in scene.attrs}
    opts = _option_values({**scene_options, **(options or {})} if scene_options else options)
    sensor = _sensor(sensor)
    channels = tuple(sensor.channels)
    if not channels:
        raise ValueError(f"sensor '{getattr(sensor, 'name', '?')}': no channels")
    cols = _read(scene)
    _refuse_passed_over_surface(scene, cols)
    cols.contents = contents
    if contents == "centred":
        _centre_layers(cols)
    if top is not None and top is not False:
        _extend_top(cols, scene, top)
    groups, angle_source = _angle_groups(cols, channels, angle, view, str(getattr(sensor, "name", "")))
    inputs = _library_inputs(cols, cols.t, cols.h, {k: v for k, v in cols.hydro.items()})
    if cols.rain_n0 is not None:
        # the scene's own intercept where it gives one, the option's elsewhere
        inputs["rain_n0"] = np.where(cols.rain_n0 > 0, cols.rain_n0, float(opts["rain_n0"])).astype(np.float32)
    _apply_limits(cols, channels)
    n = cols.ncol
    tile = 1
    if clear_sky:
        tile = 2
        stacked = {}
        for key, a in inputs.items():
            if key in _HYDROMETEORS:
                stacked[key] = np.concatenate([a, np.zeros_like(a)])
            else:
                stacked[key] = np.concatenate([a, a])
        inputs = stacked
    with _lowlevel._limit_warnings_off():  # said above, by pixel
        run = _compute(cols, inputs, n * tile, channels, groups, view, threads, opts, tile)
    _warn_failures([f for f in run.failures if f[0] < n], cols)
    _warn_failures([f for f in run.failures if f[0] >= n], cols, " (clear sky)")

    down = view == "down"
    coords = dict(cols.coords)
    coords.update(_channel_coords(channels))
    data = {}
    data["brightness_temperature"] = _output_array(cols, run.tb[:n]) + ({
        "standard_name": "toa_brightness_temperature" if down else "brightness_temperature",
        "long_name": ("brightness temperature at the top of the atmosphere, looking down" if down
                      else "brightness temperature at the surface, looking up"),
        "units": "K"},)
    if clear_sky:
        data["brightness_temperature_clear_sky"] = _output_array(cols, run.tb[n:]) + ({
            "standard_name": "toa_brightness_temperature_assuming_clear_sky" if down else "brightness_temperature",
            "long_name": ("brightness temperature without hydrometeors (clear sky), "
                          + ("at the top of the atmosphere, looking down" if down else "at the surface, looking up")),
            "units": "K"},)
    data["solver"] = _output_array(cols, run.solver[:n]) + (dict(_SOLVER_ATTRS),)
    data["sensor_zenith_angle"] = _output_array(cols, run.zenith[:n]) + ({
        "standard_name": "sensor_zenith_angle" if down else "zenith_angle",
        "long_name": "zenith angle of the view used for the channel", "units": "degree"},)
    data["liquid_water_path"] = _output_array(cols, (run.lwp[:n].astype(np.float64) * 1e-3).astype(np.float32),
                                              False) + ({
        "long_name": "liquid water path: cloud liquid water plus rain, integrated from the size distributions",
        "units": "kg m-2"},)
    data["ice_water_path"] = _output_array(cols, (run.iwp[:n].astype(np.float64) * 1e-3).astype(np.float32),
                                           False) + ({
        "long_name": "ice water path: cloud ice plus snow plus graupel, integrated from the size distributions",
        "units": "kg m-2"},)
    attrs = {
        "title": "Microwave brightness temperatures simulated by fourstream",
        "source": f"fourstream {_version()}",
        "Conventions": "CF-1.8",
        "history": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%dT%H:%M:%SZ} "
                   f"fourstream.simulate(sensor='{getattr(sensor, 'name', '')}', view='{view}', "
                   f"clear_sky={bool(clear_sky)})",
        "sensor": str(getattr(sensor, "name", "")),
        "view": view,
        "angle_source": angle_source,
        "humidity_source": cols.notes["humidity"],
        "surface_source": cols.notes["surface"],
        "surface_temperature_source": cols.notes["surface_temperature"],
        "wind_speed_source": cols.notes["wind_speed"],
        "land_emissivity": cols.notes.get("land_emissivity", "none (no land in the scene)"),
        "contents": contents,
        "hydrometeors": ", ".join(f.label for f in cols.hydro_found.values()) or "none",
    }
    for key in ("surface_level", "top"):
        if key in cols.notes:
            attrs[key] = cols.notes[key]
    for k in ("source_model", "microphysics"):
        if k in scene.attrs:
            attrs[k] = str(scene.attrs[k])
    if cols.rain_n0 is not None:
        opts = dict(opts, rain_n0=f"per layer from the scene's rain_intercept where above 0, else {opts['rain_n0']}")
    for k, v in opts.items():
        attrs[k] = v if isinstance(v, (int, float, str)) and not isinstance(v, bool) else str(v)
    if scene.attrs.get("history"):
        attrs["history"] = str(scene.attrs["history"]) + "\n" + attrs["history"]
    return xr.Dataset(data, coords=coords, attrs=attrs)
