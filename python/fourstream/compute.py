"""Computing a scene's columns in memory and the Dataset of the results.

``simulate_in_memory`` is ``fourstream.simulate`` of a scene held in memory (a CF scene: a
model file's reader has already run): it reads the columns, converts them to the library's
inputs, computes every channel with ``fourstream.columns`` (one call per viewing-angle group)
and returns the brightness temperatures as a CF-style Dataset. ``fourstream.jacobian`` and the
Dask blocks of ``fourstream.distributed`` use its steps.
"""

from __future__ import annotations

import datetime
import inspect
import re
import sys
import warnings
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
import xarray as xr
from numpy.typing import ArrayLike

from . import _limits, _lowlevel
from .conversions import CONTENTS, centre_layers, library_inputs
from .profiles import Columns, column_values, extend_top, read_columns, refuse_passed_over_surface
from .quantities import HYDROMETEORS, ZENITH, fmt
from .variables import Found

if TYPE_CHECKING:
    from .sensors import Channel, Sensor

OPTIONS = ("reflection", "mixing_rule", "rain_n0", "graupel_density", "snow_distribution", "ice_distribution")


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


def apply_limits(cols: Columns, channels: Sequence[Channel], stacklevel: int = 3) -> None:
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
                 stacklevel=stacklevel)


def resolve_sensor(sensor: Sensor | str) -> Sensor:
    if isinstance(sensor, str):
        from . import sensors
        return sensors.get(sensor)
    if not hasattr(sensor, "channels"):
        raise TypeError(f"sensor: a Sensor or a catalogue name is needed, not {type(sensor).__name__}")
    return sensor


_OPTION_DEFAULTS = {k: p.default for k, p in inspect.signature(_lowlevel.columns).parameters.items()
                    if k in OPTIONS}


def option_values(options: dict | None) -> dict:
    defaults = dict(_OPTION_DEFAULTS)
    if options is None:
        return defaults
    if not isinstance(options, dict):
        raise ValueError(f"options: a dict is needed, not {type(options).__name__}")
    unknown = [k for k in options if k not in OPTIONS]
    if unknown:
        raise ValueError(f"options: unknown {', '.join(map(repr, unknown))} (known: {', '.join(OPTIONS)})")
    defaults.update(options)
    return defaults


def angle_groups(cols: Columns, channels: Sequence[Channel], angle: float | ArrayLike | xr.DataArray | None,
                 view: str, sensor_name: str) -> tuple[list[tuple[np.ndarray, list[int]]], str]:
    """[(angle: float or (ncol,) array, [channel indices])], and a text saying where the
    angles came from."""
    every = list(range(len(channels)))
    if angle is not None:
        if isinstance(angle, xr.DataArray):
            extra = [d for d in angle.dims if d not in cols.hdims]
            if extra:
                raise ValueError(f"angle: dimension '{extra[0]}' is not a horizontal one "
                                 f"({', '.join(cols.hdims) or 'none'})")
            f = Found(ZENITH, "angle", angle, "angle", "angle", "degree", 1.0, 0.0)
            a = column_values(f, cols.hdims, cols.hshape).astype(np.float64)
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
            raise ValueError(f"angle: {fmt(a[i])} degrees at {cols.pixel(i)} is outside 0 .. 90 (90 excluded)")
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
class Run:
    """Brightness temperatures of a batch: per channel (nbatch, nchan)."""

    tb: np.ndarray          # float32
    solver: np.ndarray      # int8
    lwp: np.ndarray         # g/m2 float32 (nbatch,)
    iwp: np.ndarray
    zenith: np.ndarray      # float32 (nbatch, nchan)
    failures: list          # (batch column, channel index, frequency, message)


def compute_batch(cols: Columns, inputs: dict, nbatch: int, channels: Sequence[Channel], groups: list, view: str,
                  threads: int | None, options: dict, tile: int) -> Run:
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
    return Run(tb, solver, lwp, iwp, zenith, failures)


def _first_finite(a: np.ndarray) -> np.ndarray:
    """Per row, the first finite value (the water paths do not depend on the frequency; a
    failed frequency leaves NaN)."""
    ok = np.isfinite(a)
    j = np.argmax(ok, axis=1)
    out = a[np.arange(a.shape[0]), j].astype(np.float32)
    out[~ok.any(axis=1)] = np.nan
    return out


_COLUMN_RE = re.compile(r"^column (\d+): ")


def _pixel_error(e: ValueError, cols: Columns) -> ValueError:
    """The low level's "column N: ..." with the column named by its place in the scene."""
    text = str(e)
    m = _COLUMN_RE.match(text)
    if not m:
        return ValueError(text)
    rest = text[m.end():]
    if rest.split(":")[0] in OPTIONS:
        return ValueError(f"options: {rest}")  # the same for every column
    col = int(m.group(1)) % max(cols.ncol, 1)
    return ValueError(f"pixel {cols.pixel(col)}: {rest}")


def warn_failures(failures: list, cols: Columns, what: str = "", stacklevel: int = 3) -> None:
    if not failures:
        return
    shown = [f"pixel {cols.pixel(c % cols.ncol)} at {fmt(f)} GHz{what}: {m}" for c, f, m in failures[:10]]
    more = f" (and {len(failures) - 10} more)" if len(failures) > 10 else ""
    warnings.warn(f"fourstream: {len(failures)} computation(s) failed (NaN, solver 'failed'): "
                  + "; ".join(shown) + more, RuntimeWarning, stacklevel=stacklevel)


def package_version() -> str:
    pkg = sys.modules.get(__package__ or "fourstream")
    return str(getattr(pkg, "__version__", "unknown"))


def channel_coords(channels: Sequence[Channel]) -> dict:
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


def _output_array(cols: Columns, a: np.ndarray, with_channel: bool = True) -> tuple:
    shape = cols.hshape + ((a.shape[1],) if with_channel else ())
    dims = cols.hdims + (("channel",) if with_channel else ())
    return dims, a.reshape(shape)


_SOLVER_ATTRS = {
    "long_name": "solver used for the channel (the four-stream one if it was needed for any of the channel's "
                 "frequencies)",
    "flag_values": np.array([0, 1, 2, 3], dtype=np.int8),
    "flag_meanings": "none non_scattering four_stream failed",
}


def simulate_in_memory(scene: xr.Dataset, sensor: Sensor | str, *,
                       angle: float | ArrayLike | xr.DataArray | None = None, view: str = "down",
                       clear_sky: bool = False, threads: int | None = None, options: dict | None = None,
                       contents: str | None = None, top: str | dict | None = "climatology",
                       stacklevel: int = 3) -> xr.Dataset:
    """``fourstream.simulate`` of a CF scene in memory (see there for the arguments and the
    result). ``stacklevel``: that of the warnings about the scene, 3 for the caller of this
    function."""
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
    opts = option_values({**scene_options, **(options or {})} if scene_options else options)
    sensor = resolve_sensor(sensor)
    channels = tuple(sensor.channels)
    if not channels:
        raise ValueError(f"sensor '{getattr(sensor, 'name', '?')}': no channels")
    cols = read_columns(scene, stacklevel=stacklevel)
    refuse_passed_over_surface(scene, cols)
    cols.contents = contents
    if contents == "centred":
        centre_layers(cols)
    if top is not None and top is not False:
        extend_top(cols, scene, top, stacklevel=stacklevel)
    groups, angle_source = angle_groups(cols, channels, angle, view, str(getattr(sensor, "name", "")))
    inputs = library_inputs(cols, cols.t, cols.h, {k: v for k, v in cols.hydro.items()})
    if cols.rain_n0 is not None:
        # the scene's own intercept where it gives one, the option's elsewhere
        inputs["rain_n0"] = np.where(cols.rain_n0 > 0, cols.rain_n0, float(opts["rain_n0"])).astype(np.float32)
    apply_limits(cols, channels, stacklevel=stacklevel)
    n = cols.ncol
    tile = 1
    if clear_sky:
        tile = 2
        stacked = {}
        for key, a in inputs.items():
            if key in HYDROMETEORS:
                stacked[key] = np.concatenate([a, np.zeros_like(a)])
            else:
                stacked[key] = np.concatenate([a, a])
        inputs = stacked
    with _lowlevel._limit_warnings_off():  # said above, by pixel
        run = compute_batch(cols, inputs, n * tile, channels, groups, view, threads, opts, tile)
    warn_failures([f for f in run.failures if f[0] < n], cols, stacklevel=stacklevel)
    warn_failures([f for f in run.failures if f[0] >= n], cols, " (clear sky)", stacklevel=stacklevel)

    down = view == "down"
    coords = dict(cols.coords)
    coords.update(channel_coords(channels))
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
                                                  "long_name": "liquid water path: cloud liquid water plus rain, "
                                                               "integrated from the size distributions",
                                                  "units": "kg m-2"},)
    data["ice_water_path"] = _output_array(cols, (run.iwp[:n].astype(np.float64) * 1e-3).astype(np.float32),
                                           False) + ({
                                               "long_name": "ice water path: cloud ice plus snow plus graupel, "
                                                            "integrated from the size distributions",
                                               "units": "kg m-2"},)
    attrs = {
        "title": "Microwave brightness temperatures simulated by fourstream",
        "source": f"fourstream {package_version()}",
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
