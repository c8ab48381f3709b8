"""The air above a model's top: the six AFGL model atmospheres.

A model or reanalysis often stops well below the top of the atmosphere (a WRF run at 50 or
even 500 hPa); the oxygen and water-vapour lines above it still emit. ``extension`` gives,
for a column whose top lies below ``TOP_PRESSURE``, the levels of a climatology above that
top, joined to the column without a step: the climatology's heights are shifted to meet the
column's top height, its temperature is shifted by the difference at the top and that
shift fades out linearly in ln p over the next decade of pressure, and its humidity is
scaled by the ratio at the top, the scaling fading likewise.

The atmosphere is chosen by latitude and month: tropical within 30 degrees of the equator;
midlatitude summer or winter from 30 to 60 degrees; subarctic summer or winter poleward of
60 degrees (summer: April to September in the north, October to March in the south); the US
standard atmosphere when the latitude, or outside the tropics the month, is unknown. Data:
Anderson et al. (1986), AFGL-TR-86-0110, tables 1a-1f (data/afgl.csv).
"""

from __future__ import annotations

import functools
import os

import numpy as np
from numpy.typing import ArrayLike

#: A scene whose top lies at a higher pressure than this (hPa) is extended.
TOP_PRESSURE = 1.0

ATMOSPHERES = ("tropical", "midlatitude_summer", "midlatitude_winter", "subarctic_summer", "subarctic_winter",
               "us_standard")

_M_RATIO = 18.01528 / 28.9644   # molar masses of water and dry air: ppmv -> kg/kg
_EPS = 0.622
_RV = 461.5


@functools.lru_cache(maxsize=None)
def atmosphere(name: str) -> dict:
    """The AFGL atmosphere ``name`` from the ground up: height m, pressure hPa, temperature K,
    water-vapour mixing ratio kg/kg."""
    if name not in ATMOSPHERES:
        raise ValueError(f"top: {name!r} is not an AFGL atmosphere ({', '.join(ATMOSPHERES)})")
    path = os.path.join(os.path.dirname(__file__), "data", "afgl.csv")
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("atmosphere"):
                continue
            parts = line.strip().split(",")
            if parts[0] == name:
                rows.append([float(x) for x in parts[1:]])
    a = np.array(sorted(rows))
    return {"height": a[:, 0] * 1000.0, "pressure": a[:, 1], "temperature": a[:, 2],
            "mixing_ratio": a[:, 3] * 1e-6 * _M_RATIO}


def choose(latitude: ArrayLike, month: ArrayLike) -> np.ndarray:
    """The atmosphere's name per column from latitude (degrees north, NaN: unknown) and month
    (1-12, 0: unknown)."""
    lat = np.asarray(latitude, dtype=np.float64)
    month = np.broadcast_to(np.asarray(month, dtype=np.int64), lat.shape)
    north_summer = (month >= 4) & (month <= 9)
    summer = np.where(lat >= 0, north_summer, ~north_summer & (month > 0))
    a = np.abs(lat)
    out = np.full(lat.shape, "us_standard", dtype=object)
    out[a < 30] = "tropical"
    known = month > 0
    mid = (a >= 30) & (a < 60) & known
    polar = (a >= 60) & known
    out[mid & summer] = "midlatitude_summer"
    out[mid & ~summer] = "midlatitude_winter"
    out[polar & summer] = "subarctic_summer"
    out[polar & ~summer] = "subarctic_winter"
    return out


def _saturation_hpa(t):
    """Saturation vapour pressure, hPa, over water above 0 degC and over ice below (Magnus
    forms, Alduchov and Eskridge 1996)."""
    tc = t - 273.15
    return np.where(tc >= 0, 6.1094 * np.exp(17.625 * tc / (tc + 243.04)), 6.1121 * np.exp(22.587 * tc / (tc + 273.86)))


def humidity_as(kind: str, p: np.ndarray, t: np.ndarray, r: np.ndarray) -> np.ndarray:
    """A mixing ratio (kg/kg) as the scene's humidity kind."""
    if kind == "mixing_ratio":
        return r
    if kind == "specific":
        return r / (1.0 + r)
    e = r * p / (_EPS + r)
    if kind == "density":
        return e * 100.0 / (_RV * t) * 1000.0
    return np.minimum(e / _saturation_hpa(t) * 100.0, 100.0)


def extension(p_top: np.ndarray, t_top: np.ndarray, z_top: np.ndarray, h_top: np.ndarray, kind: str,
              names: np.ndarray | dict, margin: float = 0.98) -> tuple[np.ndarray, ...]:
    """The levels to put above each column's top (arrays (ncol,) of the top level's pressure
    hPa, temperature K, height m and humidity of the scene's kind; ``names`` the atmosphere
    of each column, or a dict of profiles from the ground up with height, pressure,
    temperature and mixing_ratio).

    Returns (count (ncol,), pressure, temperature, height, humidity (ncol, nmax)), the levels
    from the bottom up; a column whose top is at or above TOP_PRESSURE gets none. Only the
    climatology's levels at less than ``margin`` times the top pressure are taken, so that no
    layer is thinner than 2 % of the top's pressure.
    """
    ncol = len(p_top)
    need = p_top > TOP_PRESSURE
    profiles = {}
    if isinstance(names, dict):
        profiles["user"] = {k: np.asarray(v, dtype=np.float64) for k, v in names.items()}
        names = np.full(ncol, "user", dtype=object)
    else:
        for n in set(np.asarray(names, dtype=object)[need]):
            profiles[n] = atmosphere(n)
    nmax = max((len(pr["pressure"]) for pr in profiles.values()), default=0)
    count = np.zeros(ncol, dtype=np.int64)
    shape = (ncol, max(nmax, 1))
    P, T, Z, H = (np.zeros(shape) for _ in range(4))
    names = np.asarray(names, dtype=object)
    for n, pr in profiles.items():
        sel = np.flatnonzero(need & (names == n))
        if not sel.size:
            continue
        lnp = np.log(pr["pressure"])          # falling from the ground up
        pt = p_top[sel]
        x = np.log(pt)
        # the climatology at the column's top (interpolated in ln p)
        tc = np.interp(-x, -lnp, pr["temperature"])
        zc = np.interp(-x, -lnp, pr["height"])
        rc = np.exp(np.interp(-x, -lnp, np.log(pr["mixing_ratio"])))
        hc = humidity_as(kind, pt, tc, rc)
        first = np.searchsorted(-lnp, -np.log(pt * margin), side="right")   # first level above
        m = len(lnp) - first
        j = np.arange(len(lnp))[None, :]
        idx = np.minimum(first[:, None] + j, len(lnp) - 1)
        pn = pr["pressure"][idx]
        # the join: the shifts at the top fade out linearly in ln p over a decade of pressure
        w = np.clip((np.log(pn) - (x[:, None] - np.log(10.0))) / np.log(10.0), 0.0, 1.0)
        tn = pr["temperature"][idx] + w * (t_top[sel] - tc)[:, None]
        zn = pr["height"][idx] + (z_top[sel] - zc)[:, None]
        hn = humidity_as(kind, pn, tn, pr["mixing_ratio"][idx])
        with np.errstate(divide="ignore", invalid="ignore"):
            ratio = np.where((hc > 0) & (h_top[sel] > 0), h_top[sel] / hc, 1.0)
        hn = hn * ratio[:, None] ** w
        if kind == "relative":
            hn = np.minimum(hn, 100.0)
        width = len(lnp)
        P[sel, :width], T[sel, :width], Z[sel, :width], H[sel, :width] = pn, tn, zn, hn
        count[sel] = m
    return count, P, T, Z, H
