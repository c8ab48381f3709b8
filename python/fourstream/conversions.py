"""Conversions of a scene's columns to the library's inputs.

The humidity in any of its forms becomes a vapour density (g/m3) and a mixing ratio;
hydrometeor mass fractions become contents (g/m3) through the moist-air density, on the
levels, on the layers between them (``pressure_weighted``) or on layers centred on the levels
(``centre_layers``). ``library_inputs`` gives the keyword arguments of ``fourstream.columns``.
The moist-air helpers of the generated example scenes live here too.
"""

from __future__ import annotations

import numpy as np

from . import _core
from .profiles import Columns
from .quantities import CANONICAL, fmt

# The column model's gas constants (Rd/100 for p in hPa, Rd/Rv), bound from the library: the
# conversions below are the column-file reader's own, so that a scene and a column file holding
# the same numbers give the same bits.
RD_HPA = _core.RD_HPA
EPS = _core.EPS
RV_HPA = _core.RV_HPA


def mixing_ratio_from_vapour(p32: np.ndarray, t32: np.ndarray, vapour32: np.ndarray) -> np.ndarray:
    """kg/kg from a vapour density, as the column-file reader computes it (the inverse of
    rho_v = r p / (Rd T) with the air density rounded to float)."""
    return _core.mixing_ratio_from_vapour(p32, t32, vapour32)


def moist_air_density(p32: np.ndarray, t32: np.ndarray, r: np.ndarray) -> np.ndarray:
    """Moist-air density, kg/m3, in double precision: (p - e)/(Rd T) + e/(Rv T) with the
    vapour pressure e = r p/(eps + r): the column-file reader's, ``_core.moist_air_density``."""
    return _core.moist_air_density(p32, t32, r)


def vapour_and_mixing_ratio(p32: np.ndarray, t32: np.ndarray, humidity: str,
                            h: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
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
    return v, mixing_ratio_from_vapour(p32, t32, v)


def library_inputs(cols: Columns, t: np.ndarray, h: np.ndarray, hydro: dict, check: bool = True) -> dict:
    """The keyword arguments of ``fourstream.columns`` for the columns' atmosphere."""
    t32 = t.astype(np.float32)
    if cols.density_levels is not None and cols.humidity == "relative":
        given = np.where(cols.density_levels, 0.0, h)
        vapour = np.asarray(_core.vapour_from_relative_humidity(cols.p, t32, given), dtype=np.float32)
        vapour = np.where(cols.density_levels, h.astype(np.float32), vapour)
        r = mixing_ratio_from_vapour(cols.p, t32, vapour)
    else:
        vapour, r = vapour_and_mixing_ratio(cols.p, t32, cols.humidity, h)
    vapour = np.asarray(vapour, dtype=np.float32)
    if check:
        bad = ~np.isfinite(vapour) | (vapour < 0)
        if bad.any():
            col, k = (int(i) for i in np.argwhere(bad)[0])
            loc = cols.pixel(col)
            loc[cols.vdim] = k
            raise ValueError(f"{cols.humidity_found.label}: {fmt(h[col, k])} {CANONICAL[cols.humidity_found.kind]} "
                             f"at {loc} cannot be converted to a vapour density at {fmt(cols.p[col, k])} hPa and "
                             f"{fmt(t32[col, k])} K (the saturation vapour pressure is not below the pressure; give "
                             "the humidity as specific_humidity or humidity_mixing_ratio)")
    out = {"pressure": cols.p, "temperature": t32, "height": cols.z, "vapour": vapour}
    if hydro and cols.contents == "pressure_weighted":
        out.update(pressure_weighted(cols, hydro))
    elif hydro:
        rho = None
        for key, (kind, c) in hydro.items():
            if kind == "mass_fraction":
                if rho is None:
                    rho = moist_air_density(cols.p, t32, r)
                    if cols.layer_dim is not None:
                        rho = 0.5 * (rho[:, :-1] + rho[:, 1:])
                out[key] = ((c * rho) * 1000.0).astype(np.float32)
            else:
                out[key] = c.astype(np.float32)
    return out


G = 9.80665
CONTENTS = ("levels", "pressure_weighted", "centred")


def centre_layers(cols: Columns) -> None:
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


def pressure_weighted(cols: Columns, hydro: dict) -> dict:
    """Layer contents (g/m3) that hold the mass of the scene's mixing ratios: a mass fraction
    q of a layer (its own, or the mean of its two levels') becomes q dp / (g dz), so that the
    column integral over height is the sum of q dp / g. A concentration on levels becomes the
    mean of its two levels, as the library forms it."""
    p = cols.p.astype(np.float64) * 100.0
    z = cols.z.astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        air = np.abs(p[:, :-1] - p[:, 1:]) / (G * np.abs(z[:, 1:] - z[:, :-1]))   # kg/m3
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


# ---------------------------------------------------------------------------------------------
# The moist air of the generated example scenes (fourstream.examples)

# Gas constants (J kg-1 K-1). With eps = Rd/Rv = 0.622 they are the column reader's, so that a
# content designed in g/m3 comes back as designed.
RD = 287.0
RV = 461.4


def saturation_vapour_pressure(t_k: np.ndarray) -> np.ndarray:
    """Saturation vapour pressure (hPa): over water above 0 degC, over ice below.

    Magnus forms with the coefficients of Alduchov and Eskridge (1996)."""
    tc = t_k - 273.15
    water = 6.1094 * np.exp(17.625 * tc / (tc + 243.04))
    ice = 6.1121 * np.exp(22.587 * tc / (tc + 273.86))
    return np.where(tc >= 0.0, water, ice)


def moist_air_density_from_specific(p_hpa: np.ndarray, t_k: np.ndarray, q: np.ndarray) -> np.ndarray:
    """Moist-air density (kg/m3) from pressure, temperature and specific humidity."""
    r = q / (1.0 - q)
    p = p_hpa * 100.0
    e = r * p / (EPS + r)
    return (p - e) / (RD * t_k) + e / (RV * t_k)
