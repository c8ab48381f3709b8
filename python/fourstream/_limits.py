"""The input ranges of fourstream, from the one table the C++ core holds (fourstream/limits.hpp):
the program's column-file reader, the typed front end and this package refuse and warn alike.

``TABLE`` maps each limit's name to ``lo``, ``hi``, ``lo_included``, ``hi_included``, ``unit``,
``kind`` ("refuse" or "warn"), ``ocean_only``, ``reason``, ``message`` (the ocean model's: what
every entry's message says after the range) and ``range`` (as messages print it).
"""

from __future__ import annotations

import warnings
from collections.abc import Callable

import numpy as np
from numpy.typing import ArrayLike

from . import _core

TABLE: dict = _core.limits()


def bounds(name: str) -> tuple:
    """(lo, hi, lo included) of a limit: the form of the scene reader's checks."""
    t = TABLE[name]
    return (float(t["lo"]), float(t["hi"]), bool(t["lo_included"]))


def contains(name: str, values: ArrayLike) -> np.ndarray:
    """Elementwise: the values inside the limit's range (False for NaN)."""
    t = TABLE[name]
    v = np.asarray(values, dtype=np.float64)
    lo = v >= t["lo"] if t["lo_included"] else v > t["lo"]
    hi = v <= t["hi"] if t["hi_included"] else v < t["hi"]
    return lo & hi


def _g(v) -> str:
    return f"{float(v):.7g}"


def _places(where: list, limit: int = 5) -> str:
    shown = ", ".join(str(w) for w in where[:limit])
    return shown + (f" and {len(where) - limit} more" if len(where) > limit else "")


def ocean_refusal(ocean: np.ndarray, surface_temperature: np.ndarray,
                  wind_speed: np.ndarray) -> tuple[int, str, str] | None:
    """The first ocean column outside the ocean model's refused ranges, as (index, field,
    message tail), or None: "320 K is outside 271 .. 313 over the ocean: ..."."""
    ocean = np.asarray(ocean, dtype=bool)
    for field, values, name in (("surface_temperature", surface_temperature, "ocean_surface_temperature"),
                                ("wind_speed", wind_speed, "ocean_wind_speed")):
        v = np.asarray(values, dtype=np.float64)
        bad = ocean & ~contains(name, v)
        if bad.any():
            i = int(np.argmax(bad))
            t = TABLE[name]
            return i, field, f"{_g(v[i])} {t['unit']} is outside {t['range']} over the ocean: {t['message']}"
    return None


def ocean_warnings(ocean: np.ndarray, wind_speed: np.ndarray, channels: list,
                   place: Callable[[int], str]) -> list:
    """The beyond-validity warnings of a batch, the program's: one for the ocean columns whose
    wind is above the ocean model's fitted range, one per channel outside its frequencies.
    ``channels``: (label, lowest GHz, highest GHz); ``place(i)`` names column i."""
    ocean = np.asarray(ocean, dtype=bool)
    out = []
    if not ocean.any():
        return out
    fitted = TABLE["ocean_fitted_wind_speed"]
    wind = np.asarray(wind_speed, dtype=np.float64)
    strong = np.flatnonzero(ocean & ~contains("ocean_fitted_wind_speed", wind))
    if strong.size:
        where = [f"{place(int(i))} ({_g(wind[i])} m/s)" for i in strong]
        # the table's words ("the ocean model is fitted for; its results are extrapolated")
        # around the list of places, which a batch gathers into one warning
        fitted_for, consequence = fitted["message"].split("; ", 1)
        out.append(f"wind_speed beyond the {fitted['range']} {fitted['unit']} {fitted_for} at "
                   f"{strong.size} ocean column{'s' if strong.size != 1 else ''}: {_places(where)}; {consequence}")
    band = TABLE["ocean_frequency"]
    n = int(ocean.sum())
    first = place(int(np.argmax(ocean)))
    for label, lo, hi in channels:
        if contains("ocean_frequency", lo) and contains("ocean_frequency", hi):
            continue
        out.append(f"channel {label} GHz is outside the {band['range']} {band['unit']} {band['message']} for "
                   f"{n} ocean column{'s' if n != 1 else ''} (first: {first})")
    return out


def warn(messages: list, stacklevel: int = 3) -> None:
    for m in messages:
        warnings.warn(f"fourstream: {m}", RuntimeWarning, stacklevel=stacklevel + 1)
