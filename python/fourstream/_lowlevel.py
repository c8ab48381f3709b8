"""Columns in the library's own units: ``column``, ``columns`` and ``read_column``.

These functions take plain numpy arrays (pressure hPa, temperature K, height m, water-vapour
density and hydrometeor contents g/m3) and return plain numpy arrays. They check and
broadcast the arguments here and hand the batch to the C++ core, which computes the columns
on a persistent pool of threads with the GIL released. ``fourstream.simulate`` builds on them
for xarray scenes.
"""

from __future__ import annotations

import contextlib
import os
import threading
from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from . import _core, _limits

#: The solver codes of the ``solver`` arrays: what computed each result.
SOLVERS = ("none", "non-scattering", "four-stream", "failed")

#: Surface kinds and their codes.
SURFACES = ("ocean", "emissivity", "sea_ice", "snow")

_CONTENTS = ("cloud_liquid", "rain", "cloud_ice", "snow", "graupel")
_REFLECTIONS = ("specular", "lambertian")


def _floats(name: str, value: Any, dtype=np.float32) -> np.ndarray:
    """``value`` as an array of numbers, or ValueError naming the argument."""
    try:
        return np.asarray(value, dtype=dtype)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: numbers are needed, not {value!r:.60}") from None


def _profiles(name: str, value: Any, ncol: int | None) -> np.ndarray:
    a = np.ascontiguousarray(_floats(name, value))
    if a.ndim != 2 or (ncol is not None and a.shape[0] != ncol):
        want = f"(ncol, nlev) with ncol = {ncol}" if ncol is not None else "(ncol, nlev)"
        raise ValueError(f"{name}: an array of shape {want} is needed, not {a.shape}")
    return a


def _per_column(name: str, value: Any, ncol: int, dtype=np.float32) -> np.ndarray:
    a = _floats(name, value, dtype)
    if a.ndim == 0:
        return np.full(ncol, a, dtype=dtype)
    if a.shape != (ncol,):
        raise ValueError(f"{name}: a number or an array of shape ({ncol},) is needed, not {a.shape}")
    return np.ascontiguousarray(a)


def _surface_codes(surface: Any, ncol: int) -> np.ndarray:
    a = np.asarray(surface)
    if a.ndim == 0:
        a = np.full(ncol, a.item(), dtype=a.dtype)
    if a.shape != (ncol,):
        raise ValueError(f"surface: a kind or an array of shape ({ncol},) is needed, not {a.shape}")
    if a.dtype.kind in "USO":
        codes = np.empty(ncol, dtype=np.int32)
        for k, s in enumerate(a):
            if s not in SURFACES:
                raise ValueError(f"surface: {s!r} is not a surface kind ({', '.join(SURFACES)})")
            codes[k] = SURFACES.index(s)
        return codes
    if a.dtype.kind not in "iu":
        raise ValueError(f"surface: kinds are names or the codes 0-3, not {a.dtype} values")
    bad = (a < 0) | (a > 3)
    if bad.any():
        raise ValueError(f"surface: {a[bad][0]} is not a surface code (ocean 0, emissivity 1, sea_ice 2, snow 3)")
    return a.astype(np.int32)


def _channels(channels: Any) -> tuple[np.ndarray, np.ndarray]:
    if isinstance(channels, np.ndarray):
        a = np.asarray(channels, dtype=np.float64)
        if a.ndim == 1:
            a = np.stack([a, np.zeros_like(a)], axis=1)
        if a.ndim != 2 or a.shape[1] != 2:
            raise ValueError(f"channels: an array of shape (nchan,) or (nchan, 2) is needed, not {channels.shape}")
        centres, offsets = a[:, 0].copy(), a[:, 1].copy()
    else:
        if isinstance(channels, (int, float, np.number)) or isinstance(channels, str):
            raise ValueError("channels: a sequence of frequencies or (centre, offset) pairs is needed, "
                             f"not {channels!r}")
        centres, offsets = [], []
        for k, ch in enumerate(channels):
            if np.ndim(ch) == 0:
                c, o = ch, 0.0
            elif np.ndim(ch) == 1 and len(ch) == 2:
                c, o = ch
            else:
                raise ValueError(f"channels[{k}]: {ch!r} is neither a frequency nor a (centre, offset) pair")
            centres.append(_number(f"channels[{k}]", c))
            offsets.append(_number(f"channels[{k}]", o))
        centres, offsets = np.array(centres, dtype=np.float64), np.array(offsets, dtype=np.float64)
    if centres.size == 0:
        raise ValueError("channels: no channel given")
    return centres, offsets


_quiet = threading.local()


@contextlib.contextmanager
def _limit_warnings_off():
    """Within: ``columns`` leaves the beyond-validity warnings to its caller (``simulate``,
    which names the scene's pixels instead of the batch's columns)."""
    before = getattr(_quiet, "on", False)
    _quiet.on = True
    try:
        yield
    finally:
        _quiet.on = before


def _channel_label(centre: float, offset: float) -> str:
    return f"{centre:g}+-{offset:g}" if offset > 0 else f"{centre:g}"


def _number(name: str, value: Any) -> float:
    """A real number, or ValueError naming the argument and the value."""
    if isinstance(value, (str, bytes, bool, np.bool_)) or value is None:
        raise ValueError(f"{name}: {value!r} is not a number")
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: {value!r} is not a number") from None


def _word(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise ValueError(f"{name}: {value!r} is not a string")
    return value


def _threads(threads: int | None) -> int:
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or not 1 <= threads <= 1024:
        raise ValueError(f"threads: a whole number from 1 to 1024 or None is needed, not {threads!r}")
    return int(threads)


def columns(pressure: ArrayLike, temperature: ArrayLike, height: ArrayLike, vapour: ArrayLike, *,
            cloud_liquid: ArrayLike | None = None, rain: ArrayLike | None = None,
            cloud_ice: ArrayLike | None = None, snow: ArrayLike | None = None, graupel: ArrayLike | None = None,
            surface: str | int | ArrayLike = "ocean", surface_parameter: ArrayLike | None = None,
            surface_temperature: ArrayLike, wind_speed: ArrayLike = 0.0, channels: Any,
            angle: ArrayLike = 52.8, view: str = "down", threads: int | None = None, reflection: str = "specular",
            mixing_rule: str = "MG", rain_n0: float | ArrayLike = 0.0, graupel_density: float = 0.4,
            snow_distribution: str = "F", ice_distribution: str = "H", jacobian: bool = False,
            from_zero: Sequence[str] | None = None) -> dict:
    """Brightness temperatures of a batch of columns.

    Parameters
    ----------
    pressure, temperature, height, vapour : array_like, shape (ncol, nlev)
        Level profiles: hPa, K, m and water-vapour density g/m3. Each column top-down or
        bottom-up (both give the same bits): pressure strictly monotonic, height rising as
        pressure falls.
    cloud_liquid, rain, cloud_ice, snow, graupel : array_like, optional
        Contents in g/m3, each shaped (ncol, nlev) (on levels: a layer holds the mean of its
        two levels) or (ncol, nlev - 1) (on layers, in the order of the levels). All given
        ones on the same kind; a missing one is zero.
    surface : str, int or array of shape (ncol,)
        "ocean", "emissivity", "sea_ice", "snow" or the codes 0-3.
    surface_parameter : float or array (ncol,), optional
        Salinity psu (ocean; default 35), emissivity 0-1, or class 0, 1, 2 (sea ice, snow).
    surface_temperature : float or array (ncol,)
        K.
    wind_speed : float or array (ncol,)
        m/s at 10 m (read over the ocean).
    channels : sequence
        Frequencies (GHz) or (centre, offset) pairs: a double-sideband channel is the mean of
        its sidebands, 0.5 * (lower + upper) in float, as the program computes it.
    angle : float or array (ncol,)
        Zenith angle, degrees, 0 <= angle < 90.
    view : {"down", "up"}
        Down from the top of the atmosphere, or up from the surface.
    threads : int, optional
        None: all cores; 1: on the calling thread. The results do not depend on it.
    reflection, mixing_rule, rain_n0, graupel_density, snow_distribution, ice_distribution
        The column options: "specular" or "lambertian"; "MG", "EV", "LL", "DB", "EM" or
        "BR"; rain intercept m^-4 (0: Marshall-Palmer), a number or one per layer (an array
        (ncol, nlev - 1), in the order of the levels); graupel density g/cm3; the names of the
        snow and cloud-ice size distributions.

    jacobian : bool
        Also the derivatives of the brightness temperatures by the adjoint of the column
        (docs/JACOBIAN.md): ``k_v``, ``k_h``, ``ks_v``, ``ks_h``.
    from_zero : sequence of str, optional
        With ``jacobian``: the contents whose derivatives are computed also where they are
        absent (one-sided); the others get 0 there, which spares most of the cost of clear
        columns. None: all five.

    Returns
    -------
    dict
        ``tb_v``, ``tb_h`` (K), ``lwp``, ``iwp`` (g/m2), float32 arrays (ncol, nchan);
        ``solver`` int8 (ncol, nchan), an index into ``fourstream.SOLVERS``; ``failures``,
        a list of (column, channel, message) the library could not compute (NaN, solver 3).
        With ``jacobian``: ``k_v``, ``k_h``, float32 (ncol, nchan, nlev, 7), d tb / d input
        per level for the inputs temperature (K/K), vapour, cloud_liquid, rain, cloud_ice,
        snow, graupel (K/(g/m3)); with contents on layers, level i of the contents is layer i
        (the last level's is 0); ``ks_v``, ``ks_h``, float32 (ncol, nchan, 3), d tb / d surface
        temperature (K/K), wind speed (K/(m/s), 0 but over the ocean) and surface parameter
        (salinity over the ocean K/psu, emissivity over an emissivity surface K/1, 0 over sea
        ice and snow). The same brightness temperatures as without.

    Raises
    ------
    ValueError
        For an invalid argument, naming the column and the field:
        "column 12: levels[3].pressure: 870 does not continue ...". The ranges are those of
        the program's column files (``fourstream.LIMITS``): e.g. temperatures 100-400 K,
        frequencies 1-1000 GHz (every sideband), over the ocean a surface at 271-313 K and a
        wind of at most 70 m/s.

    Warns
    -----
    RuntimeWarning
        Naming the columns, for ocean columns computed beyond the ocean model's fitted range
        (wind above 35 m/s, channels outside 1.4-410 GHz), as the program warns.
    """
    p = _profiles("pressure", pressure, None)
    ncol, nlev = p.shape
    t = _profiles("temperature", temperature, ncol)
    z = _profiles("height", height, ncol)
    v = _profiles("vapour", vapour, ncol)
    for name, a in (("temperature", t), ("height", z), ("vapour", v)):
        if a.shape != p.shape:
            raise ValueError(f"{name}: shape {a.shape} differs from the pressure's {p.shape}")

    given = {n: c for n, c in zip(_CONTENTS, (cloud_liquid, rain, cloud_ice, snow, graupel)) if c is not None}
    contents, on_layers = None, False
    if given:
        arrays = {n: _profiles(n, c, ncol) for n, c in given.items()}
        widths = {a.shape[1] for a in arrays.values()}
        if len(widths) != 1 or widths.pop() not in (nlev, nlev - 1):
            shapes = ", ".join(f"{n} {a.shape}" for n, a in arrays.items())
            raise ValueError(f"contents: all on levels ({ncol}, {nlev}) or all on layers ({ncol}, {nlev - 1}), "
                             f"not {shapes}")
        width = next(iter(arrays.values())).shape[1]
        on_layers = width == nlev - 1
        contents = np.zeros((5, ncol, width), dtype=np.float32)
        for i, n in enumerate(_CONTENTS):
            if n in arrays:
                contents[i] = arrays[n]

    codes = _surface_codes(surface, ncol)
    if surface_parameter is None:
        if (codes != 0).any():
            kind = SURFACES[codes[codes != 0][0]]
            raise ValueError(f"surface_parameter: needed for the surface {kind!r} (emissivity or class)")
        surface_parameter = 35.0
    if view not in ("down", "up"):
        raise ValueError(f"view: {view!r} is neither 'down' nor 'up'")
    if reflection not in _REFLECTIONS:
        raise ValueError(f"reflection: {reflection!r} is neither 'specular' nor 'lambertian'")
    centres, offsets = _channels(channels)
    wind = _per_column("wind_speed", wind_speed, ncol)
    layer_n0 = None
    if np.ndim(rain_n0) != 0:
        layer_n0 = np.ascontiguousarray(rain_n0, dtype=np.float32)
        if layer_n0.shape != (ncol, nlev - 1):
            raise ValueError(f"rain_n0: a number or an array of shape ({ncol}, {nlev - 1}) (one per layer) is "
                             f"needed, not {layer_n0.shape}")
        rain_n0 = 0.0
    names = ("tb_v", "tb_h", "lwp", "iwp", "solver", "failures") + (
        ("k_v", "k_h", "ks_v", "ks_h") if jacobian else ())
    extra = ()
    if jacobian:
        wanted = _CONTENTS if from_zero is None else tuple(from_zero)
        unknown = [w for w in wanted if w not in _CONTENTS]
        if unknown:
            raise ValueError(f"from_zero: {unknown[0]!r} is not a content ({', '.join(_CONTENTS)})")
        extra = ([name in wanted for name in _CONTENTS],)
    out = dict(zip(
        names,
        (_core.jacobian if jacobian else _core.compute)(
                      p, t, z, v, contents, on_layers, codes,
                      _per_column("surface_parameter", surface_parameter, ncol),
                      _per_column("surface_temperature", surface_temperature, ncol),
                      wind,
                      centres, offsets, _per_column("angle", angle, ncol, np.float64),
                      view == "up", _threads(threads), reflection, _word("mixing_rule", mixing_rule),
                      _number("rain_n0", rain_n0), _number("graupel_density", graupel_density),
                      _word("snow_distribution", snow_distribution), _word("ice_distribution", ice_distribution),
                      *extra, layer_n0)))
    if not getattr(_quiet, "on", False):
        # Accepted values beyond the range a model was fitted for: computed, and said.
        bands = [(_channel_label(c, o), c - o, c + o) for c, o in zip(centres, offsets)]
        _limits.warn(_limits.ocean_warnings(codes == 0, wind, bands, lambda i: f"column {i}"))
    return out


def column(pressure: ArrayLike, temperature: ArrayLike, height: ArrayLike, vapour: ArrayLike, **kwargs: Any) -> dict:
    """Brightness temperatures of one column: ``columns`` with profiles shaped (nlev,).

    Contents are (nlev,) on levels or (nlev - 1,) on layers; the per-column arguments are
    numbers. Returns the dict of ``columns`` with arrays shaped (nchan,) and ``failures`` as
    (channel, message) pairs.
    """
    def one(name, a):
        a = np.asarray(a, dtype=np.float32)
        if a.ndim != 1:
            raise ValueError(f"{name}: a profile of shape (nlev,) is needed, not {a.shape}")
        return a[np.newaxis, :]

    for name in _CONTENTS:
        if kwargs.get(name) is not None:
            kwargs[name] = one(name, kwargs[name])
    for name in ("surface_parameter", "surface_temperature", "wind_speed", "angle"):
        if name in kwargs and kwargs[name] is not None and np.ndim(kwargs[name]) != 0:
            raise ValueError(f"{name}: a number is needed for one column, not an array")
    r = columns(one("pressure", pressure), one("temperature", temperature), one("height", height),
                one("vapour", vapour), **kwargs)
    out = {k: r[k][0] for k in ("tb_v", "tb_h", "lwp", "iwp", "solver")}
    out["failures"] = [(ch, msg) for _, ch, msg in r["failures"]]
    return out


def read_column(path: str | os.PathLike) -> dict:
    """A column file of the ``fourstream`` program, read by the program's own reader.

    Returns the keyword arguments of ``column`` (profiles in g/m3 on levels, the surface and
    the options) plus ``name``, ``channels`` (a list of (centre, offset)) and ``angles``, the
    file's settings (empty when it has none). Raises FileNotFoundError for a missing file
    and ValueError ("FILE:LINE: what is wrong") for one the program would refuse.
    """
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(f"{path}: no such file")
    return _core.read_column(path)


def arguments(col: dict) -> dict:
    """The keyword arguments of ``column`` in a dict from ``read_column`` (without its
    ``name``, ``channels`` and ``angles``)."""
    return {k: v for k, v in col.items() if k not in ("name", "channels", "angles")}
