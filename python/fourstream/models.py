"""Readers of numerical-model output: each turns a model's own file into a CF scene.

``read_wrf`` reads WRF output (``wrfout_*``), ``read_pressure_levels`` a reanalysis or
global-model file on pressure levels (ERA5-style short names or CF names) and
``read_model_levels`` one on hybrid sigma-pressure model levels. Each returns an
``xarray.Dataset`` that ``fourstream.simulate`` computes unchanged: pressure, temperature,
height and humidity on the library's levels, hydrometeors as mass concentrations on the
layers between them (so that every model layer keeps its water: the column integral of
each species equals the model's sum of q dp / g), the surface from the model's fields.

``reader_for(ds)`` names the reader a Dataset needs (None for a CF scene) and ``to_scene``
applies it; ``simulate`` and the scene command call them, so a model file can be given as
it is.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import numpy as np
import xarray as xr

# ---------------------------------------------------------------------------------------------
# Constants. WRF's own (module_model_constants): g = 9.81, Rd = 287, cp = 7 Rd / 2, Rv = 461.6,
# the reference pressure of the potential temperature 1000 hPa and its base of 300 K.

WRF_G = 9.81
WRF_RD = 287.0
WRF_RCP = 2.0 / 7.0
WRF_RV_RD = 461.6 / 287.0
WRF_P0 = 1.0e5
WRF_T0 = 300.0

# The reanalysis (IFS) constants: g = 9.80665, Rd = 287.0597, Rv = 461.5250.
IFS_G = 9.80665
IFS_RD = 287.0597
IFS_RV_RD = 461.5250 / 287.0597

_RHO_WATER = 1000.0  # kg/m3, for the rain intercept from the number concentration


# ---------------------------------------------------------------------------------------------
# WRF microphysics schemes


@dataclass(frozen=True)
class Scheme:
    """How a WRF microphysics scheme's mixing ratios map to the library's five species."""

    name: str
    species: dict                       # variable -> species, or "liquid_or_ice"/"rain_or_snow" (WSM3)
    rain_n0: float | None = None        # fixed rain intercept, m^-4 (None: from QNRAIN)
    graupel_density: float | None = None  # g/cm3
    rain_number: str | None = None      # the rain number-concentration variable (kg^-1)
    source: str = ""
    notes: dict = field(default_factory=dict)


_WARM = {"QCLOUD": "cloud_liquid", "QRAIN": "rain"}
_FIVE = {"QCLOUD": "cloud_liquid", "QRAIN": "rain", "QICE": "cloud_ice", "QSNOW": "snow", "QGRAUP": "graupel"}
_FOUR = {k: v for k, v in _FIVE.items() if k != "QGRAUP"}

#: The WRF microphysics options (namelist mp_physics, global attribute MP_PHYSICS) this reader
#: knows: the variables each writes, their species, and the intercept and graupel density the
#: scheme fixes. The table of docs/python.md repeats it with its sources.
SCHEMES = {
    0: Scheme("none (no microphysics)", {}, source="mp_physics = 0: the model carries no hydrometeors"),
    1: Scheme("Kessler", dict(_WARM), rain_n0=8.0e6,
              source="Kessler (1969), Meteor. Monogr. 32; WRF module_mp_kessler"),
    2: Scheme("Purdue Lin", dict(_FIVE), rain_n0=8.0e6, graupel_density=0.916,
              source="Lin, Farley and Orville (1983), J. Clim. Appl. Meteor. 22, 1065-1092 (rain 8e6 m-4; "
                     "graupel as hail 0.917 g/cm3, 4e4 m-4; held at solid ice, 0.916 g/cm3, the densest "
                     "particle the optics take)"),
    3: Scheme("WSM3", {"QCLOUD": "liquid_or_ice", "QRAIN": "rain_or_snow"}, rain_n0=8.0e6,
              source="Hong, Dudhia and Chen (2004), Mon. Wea. Rev. 132, 103-120: cloud water and rain "
                     "above 0 degC, cloud ice and snow at and below"),
    4: Scheme("WSM5", dict(_FOUR), rain_n0=8.0e6,
              source="Hong, Dudhia and Chen (2004), Mon. Wea. Rev. 132, 103-120"),
    6: Scheme("WSM6", dict(_FIVE), rain_n0=8.0e6, graupel_density=0.5,
              source="Hong and Lim (2006), J. Korean Meteor. Soc. 42, 129-151 (rain 8e6 m-4; graupel "
                     "500 kg/m3, 4e6 m-4)"),
    7: Scheme("Goddard", dict(_FIVE), rain_n0=8.0e6, graupel_density=0.4,
              source="Tao, Simpson and McCumber (1989), Mon. Wea. Rev. 117, 231-235; Tao et al. (2003) "
                     "(rain 0.08 cm-4; graupel 0.4 g/cm3)"),
    8: Scheme("Thompson", dict(_FIVE), graupel_density=0.5, rain_number="QNRAIN",
              source="Thompson, Field, Rasmussen and Hall (2008), Mon. Wea. Rev. 136, 5095-5115 (rain "
                     "exponential, intercept from QNRAIN; graupel 500 kg/m3)"),
    10: Scheme("Morrison two-moment", dict(_FIVE), graupel_density=0.4, rain_number="QNRAIN",
               source="Morrison, Thompson and Tatarskii (2009), Mon. Wea. Rev. 137, 991-1007 (rain "
                      "exponential, intercept from QNRAIN; graupel 400 kg/m3)"),
    16: Scheme("WDM6", dict(_FIVE), graupel_density=0.5, rain_number="QNRAIN",
               source="Lim and Hong (2010), Mon. Wea. Rev. 138, 1587-1612 (rain intercept from QNRAIN; "
                      "graupel 500 kg/m3)"),
}

_SPECIES = ("cloud_liquid", "rain", "cloud_ice", "snow", "graupel")
_CF_MIDDLE = {"cloud_liquid": "cloud_liquid_water", "rain": "rain", "cloud_ice": "cloud_ice", "snow": "snow",
              "graupel": "graupel"}


def _scheme(ds: xr.Dataset, species: dict | None) -> Scheme:
    if species is not None:
        bad = {k: v for k, v in species.items() if v not in _SPECIES}
        if bad:
            raise ValueError(f"species: {bad} names no species (known: {', '.join(_SPECIES)})")
        return Scheme("given by the caller", dict(species))
    mp = ds.attrs.get("MP_PHYSICS")
    known = "; ".join(f"{k} {s.name}" for k, s in SCHEMES.items())
    if mp is None:
        raise ValueError("WRF file: no global attribute MP_PHYSICS, so the hydrometeors' species are unknown; "
                         f"known schemes: {known}; or pass species={{'QCLOUD': 'cloud_liquid', ...}} (the scene "
                         "command: --species QCLOUD=cloud_liquid,...)")
    mp = int(np.asarray(mp).ravel()[0])
    if mp not in SCHEMES:
        raise ValueError(f"WRF file: MP_PHYSICS = {mp} is not a scheme this reader knows ({known}); pass "
                         "species={'QCLOUD': 'cloud_liquid', 'QRAIN': 'rain', ...} (the scene command: --species "
                         "QCLOUD=cloud_liquid,QRAIN=rain,...) to say what each variable is")
    return SCHEMES[mp]


# ---------------------------------------------------------------------------------------------
# Column helpers (numpy, arrays shaped (ncol, n), levels from the ground up)


def _interp_between(v_full: np.ndarray, x_full: np.ndarray, x_half: np.ndarray) -> np.ndarray:
    """Values at the interior half levels (x_half[:, 1:-1], between full levels k-1 and k),
    linear in x between the two full levels around each."""
    x0, x1 = x_full[:, :-1], x_full[:, 1:]
    w = (x_half[:, 1:-1] - x0) / (x1 - x0)
    return v_full[:, :-1] + w * (v_full[:, 1:] - v_full[:, :-1])


def _extrapolate(v_full: np.ndarray, x_full: np.ndarray, x: np.ndarray, end: int) -> np.ndarray:
    """Linear extrapolation in x from the two full levels at one end (0 bottom, -1 top)."""
    if end == 0:
        a, b = 0, 1
    else:
        a, b = -1, -2
    slope = (v_full[:, b] - v_full[:, a]) / (x_full[:, b] - x_full[:, a])
    return v_full[:, a] + slope * (x - x_full[:, a])


def layer_concentration(q: np.ndarray, p_half: np.ndarray, z_half: np.ndarray, g: float) -> np.ndarray:
    """g/m3 on the layers between half levels (bottom up) from mass fractions (kg/kg) on the
    full levels: the mass q dp / g of each layer spread over its depth, so that the column
    integral of the concentration over height is the model's sum of q dp / g."""
    dp = p_half[:, :-1] - p_half[:, 1:]          # Pa, > 0 bottom up
    dz = z_half[:, 1:] - z_half[:, :-1]          # m, > 0
    return q * dp / (g * dz) * 1000.0


# ---------------------------------------------------------------------------------------------
# WRF


def _is_wrf(ds: xr.Dataset) -> bool:
    return ("bottom_top" in ds.dims and "PH" in ds and "PHB" in ds and "T" in ds and "PB" in ds) or \
        str(ds.attrs.get("TITLE", "")).startswith(" OUTPUT FROM WRF")


def _wrf_times(ds: xr.Dataset):
    if "Times" not in ds:
        return None
    raw = np.asarray(ds["Times"].values)
    if raw.dtype.kind == "S" and raw.ndim == 2:   # an undecoded character array
        raw = np.array([b"".join(r) for r in raw])
    text = [(x.decode() if isinstance(x, bytes) else str(x)).strip().replace("_", "T") for x in raw.ravel()]
    try:
        return np.array(text, dtype="datetime64[ns]")
    except ValueError:
        return np.array(text, dtype=object)


def _wrf_var(ds: xr.Dataset, name: str, hdims) -> np.ndarray:
    """(ncol, n) of a 3-D variable (Time, vertical, south_north, west_east), bottom up."""
    da = ds[name]
    vdim = [d for d in da.dims if d not in hdims][0]
    a = np.asarray(da.transpose(*hdims, vdim).values, dtype=np.float64)
    return a.reshape(-1, a.shape[-1])


def _wrf_2d(ds: xr.Dataset, name: str, hdims) -> np.ndarray | None:
    if name not in ds:
        return None
    da = ds[name]
    missing = {d: ds.sizes[d] for d in hdims if d not in da.dims}
    if missing:
        da = da.expand_dims(missing)
    return np.asarray(da.transpose(*hdims).values, dtype=np.float64).reshape(-1)


def wrf_horizontal_dims(ds: xr.Dataset) -> tuple[str, ...]:
    return tuple(d for d in ("Time", "south_north", "west_east") if d in ds["T"].dims)


def read_wrf(ds: xr.Dataset, *, species: dict | None = None) -> xr.Dataset:
    """A WRF output file (one time or all) as a CF scene.

    The library's levels are the model's vertical interfaces (``bottom_top_stag``): heights
    (PH + PHB) / g; pressure P + PB on the mass levels, interpolated to the interfaces linearly
    in height in ln p, PSFC at the surface (the lowest interface, at HGT) and extrapolated in
    height from the two top mass levels at the model top; temperature from the potential
    temperature T + 300 K (moist with USE_THETA_M = 1: divided by 1 + Rv/Rd QVAPOR) by
    (p / 1000 hPa)^(Rd/cp), interpolated to the interfaces likewise in height and extrapolated
    at both ends; the vapour mixing ratio QVAPOR interpolated, the nearest mass level's at the
    two ends. Hydrometeors stay on the model's mass layers between the interfaces, as mass
    concentrations q dp / (g dz), their species by MP_PHYSICS (see ``SCHEMES``) or by
    ``species`` ({variable: species}). The surface: TSK, XLAND or LANDMASK (LAKEMASK: fresh
    water), SEAICE and SNOWC (a kind covering half a pixel or more takes it), U10 and V10;
    XLAT and XLONG become the coordinates latitude and longitude, Times the coordinate Time.
    """
    scheme = _scheme(ds, species)
    hdims = wrf_horizontal_dims(ds)
    sizes = tuple(ds.sizes[d] for d in hdims)
    ncol = int(np.prod(sizes, dtype=np.int64))
    g = WRF_G
    z_half = (_wrf_var(ds, "PH", hdims) + _wrf_var(ds, "PHB", hdims)) / g        # (ncol, nz + 1)
    p_full = _wrf_var(ds, "P", hdims) + _wrf_var(ds, "PB", hdims)                 # Pa (ncol, nz)
    theta = _wrf_var(ds, "T", hdims) + WRF_T0
    qv = np.maximum(_wrf_var(ds, "QVAPOR", hdims), 0.0)
    if int(np.asarray(ds.attrs.get("USE_THETA_M", 0)).ravel()[0]) == 1:
        theta = theta / (1.0 + WRF_RV_RD * qv)
    t_full = theta * (p_full / WRF_P0) ** WRF_RCP
    z_full = 0.5 * (z_half[:, :-1] + z_half[:, 1:])
    nz = p_full.shape[1]
    if z_half.shape[1] != nz + 1:
        raise ValueError(f"WRF file: PH has {z_half.shape[1]} interfaces for {nz} mass levels")

    psfc = _wrf_2d(ds, "PSFC", hdims)
    lnp = np.log(p_full)
    lnp_half = np.empty_like(z_half)
    lnp_half[:, 1:-1] = _interp_between(lnp, z_full, z_half)
    lnp_half[:, 0] = np.log(psfc) if psfc is not None else _extrapolate(lnp, z_full, z_half[:, 0], 0)
    lnp_half[:, -1] = _extrapolate(lnp, z_full, z_half[:, -1], -1)
    p_half = np.exp(lnp_half)
    if psfc is not None:
        p_half[:, 0] = psfc
    t_half = np.empty_like(z_half)
    t_half[:, 1:-1] = _interp_between(t_full, z_full, z_half)
    t_half[:, 0] = _extrapolate(t_full, z_full, z_half[:, 0], 0)
    t_half[:, -1] = _extrapolate(t_full, z_full, z_half[:, -1], -1)
    q_half = np.empty_like(z_half)
    q_half[:, 1:-1] = _interp_between(qv, z_full, z_half)
    q_half[:, 0], q_half[:, -1] = qv[:, 0], qv[:, -1]

    hshape = sizes
    lev = "bottom_top_stag"
    lay = "bottom_top"

    def levels(a):
        return (hdims + (lev,), a.reshape(hshape + (a.shape[1],)))

    def layers(a):
        return (hdims + (lay,), a.reshape(hshape + (a.shape[1],)))

    def flat(a):
        return (hdims, a.reshape(hshape))

    out = xr.Dataset()
    out["air_pressure"] = levels(p_half) + ({"standard_name": "air_pressure", "units": "Pa"},)
    out["air_temperature"] = levels(t_half) + ({"standard_name": "air_temperature", "units": "K"},)
    out["height"] = levels(z_half) + ({"standard_name": "height", "units": "m",
                                       "long_name": "height above sea level of the model's interfaces"},)
    out["humidity_mixing_ratio"] = levels(np.maximum(q_half, 0.0)) + (
        {"standard_name": "humidity_mixing_ratio", "units": "kg kg-1"},)

    # Hydrometeors on the mass layers.
    contents = {}
    t_layer = t_full
    for var, sp in scheme.species.items():
        if var not in ds:
            continue
        q = np.maximum(_wrf_var(ds, var, hdims), 0.0)
        if sp == "liquid_or_ice":           # WSM3: ice at and below 0 degC
            cold = t_layer <= 273.15
            contents["cloud_liquid"] = contents.get("cloud_liquid", 0.0) + np.where(cold, 0.0, q)
            contents["cloud_ice"] = contents.get("cloud_ice", 0.0) + np.where(cold, q, 0.0)
        elif sp == "rain_or_snow":
            cold = t_layer <= 273.15
            contents["rain"] = contents.get("rain", 0.0) + np.where(cold, 0.0, q)
            contents["snow"] = contents.get("snow", 0.0) + np.where(cold, q, 0.0)
        else:
            contents[sp] = contents.get(sp, 0.0) + q
    for sp, q in contents.items():
        c = layer_concentration(q, p_half, z_half, g)
        out[f"{sp}_content"] = layers(c) + ({
            "standard_name": f"mass_concentration_of_{_CF_MIDDLE[sp]}_in_air", "units": "g m-3",
            "long_name": f"{sp.replace('_', ' ')} on the model's mass layers (q dp / (g dz))"},)
    out.attrs["rain_n0"] = float(scheme.rain_n0) if scheme.rain_n0 is not None else 0.0
    if scheme.rain_number and scheme.rain_number in ds and "rain" in contents:
        # The rain intercept of an exponential distribution holding n drops and the mass L
        # per m3: lambda = (pi rho_w n / L)^(1/3), N0 = n lambda (m^-4); 0 where there is no rain.
        rho = (p_half[:, :-1] - p_half[:, 1:]) / (g * (z_half[:, 1:] - z_half[:, :-1]))
        n = np.maximum(_wrf_var(ds, scheme.rain_number, hdims), 0.0) * rho
        mass = contents["rain"] * rho
        with np.errstate(divide="ignore", invalid="ignore"):
            lam = np.cbrt(np.pi * _RHO_WATER * n / mass)
            n0 = np.where((mass > 0) & (n > 0), n * lam, 0.0)
        out["rain_intercept"] = layers(n0) + ({"long_name": "intercept of the rain size distribution from the "
                                                            "scheme's number concentration", "units": "m-4"},)
    if scheme.graupel_density is not None:
        out.attrs["graupel_density"] = float(scheme.graupel_density)

    # Surface.
    tsk = _wrf_2d(ds, "TSK", hdims)
    if tsk is not None:
        out["TSK"] = flat(tsk) + ({"standard_name": "surface_temperature", "units": "K"},)
    land = None
    if "XLAND" in ds:
        land = _wrf_2d(ds, "XLAND", hdims) < 1.5          # 1 land, 2 water
    elif "LANDMASK" in ds:
        land = _wrf_2d(ds, "LANDMASK", hdims) > 0.5
    lake = _wrf_2d(ds, "LAKEMASK", hdims)
    lake = np.zeros(ncol, bool) if lake is None else lake > 0.5
    if land is not None:
        land = land & ~lake
        kind = np.where(land, 1, 0).astype(np.int8)
        ice = _wrf_2d(ds, "SEAICE", hdims)
        if ice is not None:
            kind[(kind == 0) & (ice >= 0.5)] = 2
        snow = _wrf_2d(ds, "SNOWC", hdims)
        if snow is not None:
            kind[(kind == 1) & (snow >= 0.5)] = 3
        out["surface_type"] = flat(kind) + ({
            "standard_name": "surface_type", "flag_values": np.array([0, 1, 2, 3], np.int8),
            "flag_meanings": "ocean land sea_ice snow",
            "comment": "from XLAND/LANDMASK, LAKEMASK, SEAICE and SNOWC: a kind covering at least half a "
                       "pixel (fraction >= 0.5) takes it"},)
        if lake.any():
            out["sea_water_salinity"] = flat(np.where(lake, 0.0, 35.0)) + (
                {"standard_name": "sea_water_salinity", "units": "psu", "comment": "0 over lakes (LAKEMASK)"},)
    u, v = _wrf_2d(ds, "U10", hdims), _wrf_2d(ds, "V10", hdims)
    if u is not None and v is not None:
        out["U10"] = flat(u) + ({"standard_name": "eastward_wind", "units": "m s-1"},)
        out["V10"] = flat(v) + ({"standard_name": "northward_wind", "units": "m s-1"},)
    out = out.assign_coords(wrf_coordinates(ds))
    out.attrs.update({
        "source_model": "WRF", "microphysics": f"{scheme.name}" + (
            f" (MP_PHYSICS = {int(np.asarray(ds.attrs['MP_PHYSICS']).ravel()[0])})" if species is None else ""),
        "microphysics_source": scheme.source,
        "vertical": "levels: the model's interfaces; hydrometeors: its mass layers"})
    return out


def wrf_coordinates(ds: xr.Dataset) -> dict:
    """The converted scene's horizontal coordinates: Time, latitude, longitude."""
    coords = {}
    times = _wrf_times(ds)
    if times is not None and "Time" in ds["T"].dims:
        coords["Time"] = ("Time", times, {"standard_name": "time"} if times.dtype.kind == "M" else {})
    for name, cf, units in (("XLAT", "latitude", "degrees_north"), ("XLONG", "longitude", "degrees_east")):
        if name in ds:
            da = ds[name]
            if "Time" in da.dims:
                da = da.isel(Time=0)
            coords[cf] = (da.dims, np.asarray(da.values, dtype=np.float64), {"standard_name": cf, "units": units})
    return coords


# ---------------------------------------------------------------------------------------------
# Pressure levels (ERA5-style and CF names)

_PL_NAMES = {
    "t": ("t", "ta", "air_temperature"),
    "q": ("q", "hus", "specific_humidity"),
    "r": ("r", "hur", "relative_humidity"),
    "z": ("z", "zg", "geopotential", "geopotential_height"),
    "clwc": ("clwc",), "ciwc": ("ciwc",), "crwc": ("crwc",), "cswc": ("cswc",),
}
_PL_SPECIES = {"clwc": "cloud_liquid", "crwc": "rain", "ciwc": "cloud_ice", "cswc": "snow"}
_PL_VERTICAL = ("level", "pressure_level", "isobaricInhPa", "plev", "lev")


_PRESSURE_UNITS = {"Pa": 0.01, "pa": 0.01, "hPa": 1.0, "hpa": 1.0, "mbar": 1.0, "millibars": 1.0, "millibar": 1.0,
                   "mb": 1.0}


def _pl_vertical(ds: xr.Dataset) -> str | None:
    """The pressure coordinate: a dim coordinate with pressure units (or standard_name
    air_pressure) under one of the usual names, or any with standard_name air_pressure."""
    for d in _PL_VERTICAL:
        if d in ds.dims and d in ds.coords and (str(ds.coords[d].attrs.get("units", "")).strip() in _PRESSURE_UNITS
                                                or ds.coords[d].attrs.get("standard_name") == "air_pressure"):
            return d
    for d, c in ds.coords.items():
        if d in ds.dims and c.attrs.get("standard_name") == "air_pressure":
            return str(d)
    return None


def _is_pressure_levels(ds: xr.Dataset) -> bool:
    if any(v.attrs.get("standard_name") == "air_pressure" for v in ds.data_vars.values()):
        return False  # a CF scene with its own pressure variable
    v = _pl_vertical(ds)
    return v is not None and any(n in ds and v in ds[n].dims for n in ("t", "ta")) and \
        any(n in ds and v in ds[n].dims for n in ("z", "zg"))


def _pick(ds: xr.Dataset, names, with_dim: str | None = None, without_dim: str | None = None):
    for n in names:
        if n in ds and (with_dim is None or with_dim in ds[n].dims) and \
                (without_dim is None or without_dim not in ds[n].dims):
            return n
    return None


def _pressure_hpa(c: xr.DataArray) -> np.ndarray:
    u = str(c.attrs.get("units", "hPa")).strip()
    f = _PRESSURE_UNITS.get(u)
    if f is None:
        raise ValueError(f"pressure levels '{c.name}': unknown units '{u}'")
    return np.asarray(c.values, dtype=np.float64) * f


def read_pressure_levels(ds: xr.Dataset, surface: xr.Dataset | None = None) -> xr.Dataset:
    """A file on pressure levels (ERA5 names t, q or r, clwc, ciwc, crwc, cswc, z; or CF
    names) and its surface fields (sp, z or orography at the surface, skt or sst, u10, v10,
    lsm, siconc: in ``ds`` or in ``surface``) as a CF scene.

    Levels at or below the ground (pressure at or above the surface pressure ``sp``) are
    masked (NaN); the scene keeps ``sp`` and the surface height, so that ``simulate`` drops
    those levels per column and puts the surface level in their place. Heights are the
    geopotential divided by 9.80665 (above sea level). Cloud and precipitation mass fractions
    stay on the levels with the ``contents = "pressure_weighted"`` attribute: each layer then
    holds the mean of its two levels' mass fractions times dp / (g dz), the model's
    trapezoidal sum of q dp / g.
    """
    if surface is not None:
        if "z" in surface.data_vars and "z" in ds.data_vars:
            surface = surface.rename({"z": "zs"})   # the surface geopotential of a single-level file
        ds = xr.merge([ds, surface.drop_vars([n for n in surface.data_vars if n in ds.data_vars])],
                      compat="override")
    vdim = _pl_vertical(ds)
    if vdim is None:
        raise ValueError("pressure levels: no pressure coordinate (level, pressure_level, isobaricInhPa, plev)")
    p = _pressure_hpa(ds[vdim])
    out = xr.Dataset(coords={c: ds.coords[c] for c in ds.coords if c != vdim and
                             set(ds.coords[c].dims) <= set(ds.dims) - {vdim}})
    tname = _pick(ds, _PL_NAMES["t"], vdim)
    zname = _pick(ds, _PL_NAMES["z"], vdim)
    if tname is None or zname is None:
        raise ValueError("pressure levels: temperature (t) and geopotential (z) on the levels are needed")
    t = ds[tname]
    hdims = [d for d in t.dims if d != vdim]
    shape = [ds.sizes[d] for d in hdims]
    pfield = xr.DataArray(np.broadcast_to(p, shape + [len(p)]).copy(), dims=hdims + [vdim])
    sp_name = _pick(ds, ("sp", "ps", "surface_air_pressure"), without_dim=vdim)
    if sp_name is not None:
        sp = ds[sp_name]
        f = 0.01 if str(sp.attrs.get("units", "Pa")).strip() in ("Pa", "pa") else 1.0
        below = (pfield >= sp * f)
    else:
        below = xr.zeros_like(pfield, dtype=bool)

    def masked(da):
        return da.where(~below.transpose(*[d for d in below.dims if d in da.dims or d == vdim]))

    out["air_pressure"] = masked(pfield).transpose(*hdims, vdim).assign_attrs(
        standard_name="air_pressure", units="hPa")
    out["air_temperature"] = masked(t).transpose(*hdims, vdim).assign_attrs(
        standard_name="air_temperature", units=t.attrs.get("units", "K"))
    z = ds[zname]
    zu = str(z.attrs.get("units", "m2 s-2")).replace("**", "").strip()
    zm = z / IFS_G if zu in ("m2 s-2", "m2/s2", "m^2 s^-2", "m2 s^-2") else z
    out["height"] = masked(zm).transpose(*hdims, vdim).assign_attrs(standard_name="height", units="m")
    qn = _pick(ds, _PL_NAMES["q"], vdim)
    if qn is not None:
        out["specific_humidity"] = masked(ds[qn]).transpose(*hdims, vdim).assign_attrs(
            standard_name="specific_humidity", units=ds[qn].attrs.get("units", "kg kg-1"))
    else:
        rn = _pick(ds, _PL_NAMES["r"], vdim)
        if rn is None:
            raise ValueError("pressure levels: a humidity (q or r) on the levels is needed")
        out["relative_humidity"] = masked(ds[rn]).transpose(*hdims, vdim).assign_attrs(
            standard_name="relative_humidity", units=ds[rn].attrs.get("units", "%"))
    for n, sp_ in _PL_SPECIES.items():
        if n in ds and vdim in ds[n].dims:
            out[f"{sp_}_fraction"] = masked(ds[n]).transpose(*hdims, vdim).assign_attrs(
                standard_name=f"mass_fraction_of_{_CF_MIDDLE[sp_]}_in_air", units=ds[n].attrs.get("units", "kg kg-1"))
    if sp_name is not None:
        out["surface_air_pressure"] = ds[sp_name].transpose(*hdims).assign_attrs(
            standard_name="surface_air_pressure", units=ds[sp_name].attrs.get("units", "Pa"))
    zs = _pick(ds, ("z", "orog", "zs"), without_dim=vdim)
    if zs is not None and (zs != zname or vdim not in ds[zs].dims):
        a = ds[zs]
        su = str(a.attrs.get("units", "m2 s-2")).replace("**", "").strip()
        out["surface_altitude"] = (a / IFS_G if su.startswith("m2") else a).transpose(*hdims).assign_attrs(
            standard_name="surface_altitude", units="m")
    _reanalysis_surface(ds, out, hdims)
    out.attrs.update({"source_model": "pressure levels",
                      "contents": "pressure_weighted"})
    return out


def _reanalysis_surface(ds: xr.Dataset, out: xr.Dataset, hdims) -> None:
    for names, sn, units in ((("skt",), "surface_temperature", "K"), (("sst",), "sea_surface_temperature", "K"),
                             (("u10",), "eastward_wind", "m s-1"), (("v10",), "northward_wind", "m s-1"),
                             (("lsm",), "land_area_fraction", "1"), (("siconc", "ci"), "sea_ice_area_fraction", "1"),
                             (("snowc",), "surface_snow_area_fraction", "%")):
        n = _pick(ds, names)
        if n is not None and set(ds[n].dims) <= set(hdims):
            if sn == "sea_surface_temperature" and "skt" in ds:
                continue  # the skin temperature covers land and sea
            a = ds[n].transpose(*[d for d in hdims if d in ds[n].dims])
            if sn == "sea_ice_area_fraction":
                a = a.fillna(0.0)  # no value over land
            u = str(ds[n].attrs.get("units", units))
            if units in ("1", "%"):
                u = "%" if u.strip() in ("%", "percent") else "1"   # ERA5 writes "(0 - 1)"
            out[n] = a.assign_attrs(standard_name=sn, units=u)


# ---------------------------------------------------------------------------------------------
# Hybrid sigma-pressure model levels


def _hybrid_coefficients(ds: xr.Dataset):
    """(a in Pa, b) at the half levels, from the top down, and the half-level dim's name."""
    for an, bn in (("hyai", "hybi"), ("a_half", "b_half"), ("ap_bnds", "b_bnds")):
        if an in ds and bn in ds:
            a = np.asarray(ds[an].values, dtype=np.float64).reshape(-1)
            b = np.asarray(ds[bn].values, dtype=np.float64).reshape(-1)
            if ds[an].ndim == 2:  # bounds (nlev, 2): the half levels are the union of the bounds
                a = np.concatenate([ds[an].values[:, 0], ds[an].values[-1:, 1]])
                b = np.concatenate([ds[bn].values[:, 0], ds[bn].values[-1:, 1]])
            return a, b
    return None


def _is_model_levels(ds: xr.Dataset) -> bool:
    return _hybrid_coefficients(ds) is not None and any(n in ds for n in ("t", "ta"))


def read_model_levels(ds: xr.Dataset) -> xr.Dataset:
    """A file on hybrid sigma-pressure model levels as a CF scene.

    Half-level pressures a + b ps (coefficients hyai, hybi in Pa, from the top down; ps from
    ``sp`` or ``lnsp``), full-level pressures their means; heights by integrating the
    hydrostatic equation with the virtual temperature from the surface geopotential ``z``
    (Rd T_v ln(p_below / p_above) per layer). The library's levels are the half levels
    (temperature and humidity interpolated in ln p from the full levels, extrapolated at the
    ground; at a model top of 0 Pa the top full level stands for it); cloud and
    precipitation on the full levels go on the layers between the half levels as q dp / (g dz).
    """
    a, b = _hybrid_coefficients(ds)
    tname = _pick(ds, ("t", "ta"))
    t = ds[tname]
    vdim = [d for d in t.dims if ds.sizes[d] == len(a) - 1]
    if len(vdim) != 1:
        raise ValueError(f"model levels: no dimension of {len(a) - 1} full levels in '{tname}'")
    vdim = vdim[0]
    hdims = [d for d in t.dims if d != vdim]
    hshape = tuple(ds.sizes[d] for d in hdims)
    ncol = int(np.prod(hshape, dtype=np.int64))

    def prof(name):
        return np.asarray(ds[name].transpose(*hdims, vdim).values, dtype=np.float64).reshape(ncol, -1)[:, ::-1]

    def flat(name):
        da = ds[name]
        da = da.isel({d: 0 for d in da.dims if d not in hdims})  # a level dim of size 1 (lnsp)
        return np.asarray(da.transpose(*hdims).values, dtype=np.float64).reshape(ncol)

    if _pick(ds, ("sp", "ps")) is not None:
        ps = flat(_pick(ds, ("sp", "ps")))
    elif "lnsp" in ds:
        ps = np.exp(flat("lnsp"))
    else:
        raise ValueError("model levels: no surface pressure (sp, ps or lnsp)")
    zs_name = _pick(ds, ("z", "orog"), without_dim=vdim)
    if zs_name is None:
        raise ValueError("model levels: no surface geopotential (z)")
    phis = flat(zs_name)
    if str(ds[zs_name].attrs.get("units", "m2 s-2")).strip() == "m":
        phis = phis * IFS_G
    # bottom up from here
    p_half = (a[None, ::-1] + b[None, ::-1] * ps[:, None])      # (ncol, n + 1), Pa
    tf = prof(tname)
    qn = _pick(ds, ("q", "hus"))
    q = np.maximum(prof(qn), 0.0) if qn else np.zeros_like(tf)
    p_full = 0.5 * (p_half[:, :-1] + p_half[:, 1:])
    tv = tf * (1.0 + (IFS_RV_RD - 1.0) * q)
    top_zero = p_half[:, -1] <= 0.0
    p_top = np.where(top_zero, p_full[:, -1], p_half[:, -1])
    p_half_lib = p_half.copy()
    p_half_lib[:, -1] = p_top
    dlnp = np.log(p_half_lib[:, :-1] / p_half_lib[:, 1:])
    phi_half = phis[:, None] + np.concatenate([np.zeros((ncol, 1)), np.cumsum(IFS_RD * tv * dlnp, axis=1)], axis=1)
    z_half = phi_half / IFS_G
    lnf, lnh = np.log(p_full), np.log(p_half_lib)
    t_half = np.empty_like(p_half)
    t_half[:, 1:-1] = _interp_between(tf, lnf, lnh)
    t_half[:, 0] = _extrapolate(tf, lnf, lnh[:, 0], 0)
    t_half[:, -1] = np.where(top_zero, tf[:, -1], _extrapolate(tf, lnf, lnh[:, -1], -1))
    q_half = np.empty_like(p_half)
    q_half[:, 1:-1] = _interp_between(q, lnf, lnh)
    q_half[:, 0], q_half[:, -1] = q[:, 0], q[:, -1]

    lev, lay = f"{vdim}_half", vdim

    def shaped(arr, dim):
        return (tuple(hdims) + (dim,), arr.reshape(hshape + (arr.shape[1],)))

    out = xr.Dataset(coords={c: ds.coords[c] for c in ds.coords if set(ds.coords[c].dims) <= set(hdims)})
    out["air_pressure"] = shaped(p_half_lib, lev) + ({"standard_name": "air_pressure", "units": "Pa"},)
    out["air_temperature"] = shaped(t_half, lev) + ({"standard_name": "air_temperature", "units": "K"},)
    out["height"] = shaped(z_half, lev) + ({"standard_name": "height", "units": "m"},)
    out["specific_humidity"] = shaped(np.maximum(q_half, 0.0), lev) + (
        {"standard_name": "specific_humidity", "units": "kg kg-1"},)
    for n, sp_ in _PL_SPECIES.items():
        if n in ds and vdim in ds[n].dims:
            c = layer_concentration(np.maximum(prof(n), 0.0), p_half_lib, z_half, IFS_G)
            out[f"{sp_}_content"] = shaped(c, lay) + (
                {"standard_name": f"mass_concentration_of_{_CF_MIDDLE[sp_]}_in_air", "units": "g m-3"},)
    out = out.assign_coords({lev: (lev, np.arange(p_half.shape[1]), {"axis": "Z", "positive": "up",
                                                                     "long_name": "half level from the ground"})})
    _reanalysis_surface(ds, out, hdims)
    out.attrs.update({"source_model": "hybrid model levels",
                      "vertical": "levels: the model's half levels; hydrometeors: the layers between them"})
    return out


# ---------------------------------------------------------------------------------------------
# Recognising a file

READERS = {"wrf": read_wrf, "pressure_levels": read_pressure_levels, "model_levels": read_model_levels}


def reader_for(ds: xr.Dataset, reader: str | None = None) -> str | None:
    """The reader a Dataset needs: ``reader`` if given (checked), else by its contents
    ("wrf", "model_levels", "pressure_levels"), or None for a scene with CF names."""
    if reader is not None:
        if reader in ("cf", "none"):
            return None
        if reader not in READERS:
            raise ValueError(f"reader: {reader!r} is not a reader ({', '.join(READERS)}, or cf)")
        return reader
    if _is_wrf(ds):
        return "wrf"
    if _is_model_levels(ds):
        return "model_levels"
    if _is_pressure_levels(ds):
        return "pressure_levels"
    return None


def to_scene(ds: xr.Dataset, reader: str | None = None, **kwargs: Any) -> xr.Dataset:
    """``ds`` converted by its reader (see ``reader_for``); a CF scene is returned as it is."""
    name = reader_for(ds, reader)
    if name is None:
        return ds
    return READERS[name](ds, **kwargs)


def convert(ds: xr.Dataset, reader: str, species: dict | None = None) -> xr.Dataset:
    """``ds`` converted by the reader named ``reader``; ``species`` (what each hydrometeor
    variable holds) is for WRF files, whose reader alone takes it."""
    if species is None:
        return READERS[reader](ds)
    if reader != "wrf":
        raise ValueError(f"species: only a WRF file's hydrometeors are named by the user, not a {reader} file's")
    return read_wrf(ds, species=species)


def parse_species(text: str) -> dict:
    """``"QCLOUD=cloud_liquid,QRAIN=rain"`` as {"QCLOUD": "cloud_liquid", "QRAIN": "rain"}."""
    out = {}
    for item in str(text).split(","):
        name, eq, kind = (x.strip() for x in item.partition("="))
        if not name or not eq or not kind:
            raise ValueError(f"--species: {item!r} is not VARIABLE=SPECIES (species: {', '.join(_SPECIES)})")
        out[name] = kind
    return out


def horizontal_dims(ds: xr.Dataset, reader: str) -> list[str]:
    """The horizontal dims of the raw file that the converted scene keeps (blocks are cut along them)."""
    if reader == "wrf":
        return list(wrf_horizontal_dims(ds))
    tname = _pick(ds, ("t", "ta"))
    if reader == "pressure_levels":
        v = _pl_vertical(ds)
        return [d for d in ds[tname].dims if d != v]
    a, _ = _hybrid_coefficients(ds)
    return [d for d in ds[tname].dims if ds.sizes[d] != len(a) - 1]


def coordinates(ds: xr.Dataset, reader: str) -> dict:
    """The converted scene's horizontal coordinates, read without converting the data."""
    if reader == "wrf":
        return wrf_coordinates(ds)
    h = set(horizontal_dims(ds, reader))
    return {str(c): ds.coords[c].variable for c in ds.coords if ds.coords[c].dims and set(ds.coords[c].dims) <= h}
