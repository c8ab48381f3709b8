"""Jacobians of a scene's brightness temperatures.

By default (``method="adjoint"``) the library computes, with the brightness temperatures,
their derivatives with respect to every level's temperature, vapour density and contents by
the adjoint of the column (docs/JACOBIAN.md); the derivatives with respect to the scene's own
variables (specific humidity, mass fractions, ...) follow by the chain rule through the
closed formulas of the package's conversions.

With ``method="difference"``, ``jacobian`` raises and lowers one input variable at one level at a time, for every level
and every variable asked for, stacks all raised copies of every column into one batch and
all lowered copies into another, computes both with ``fourstream.columns`` (one call per sign
and per viewing-angle group) and divides the differences by the differences of the inputs.
The perturbed scenes go through exactly the conversions of ``fourstream.simulate``, so that
the result equals a central difference of two ``simulate`` calls.
"""

from __future__ import annotations

import dataclasses
import datetime
from collections.abc import Sequence
from typing import TYPE_CHECKING

import numpy as np
import xarray as xr
from numpy.typing import ArrayLike

from . import _limits, _lowlevel
from .compute import (angle_groups, apply_limits, channel_coords, compute_batch, option_values, package_version,
                      resolve_sensor, warn_failures)
from .conversions import EPS, RD_HPA, RV_HPA, library_inputs, moist_air_density, vapour_and_mixing_ratio
from .profiles import Columns, read_columns, refuse_passed_over_surface
from .quantities import CANONICAL, HUMIDITIES, HYDROMETEORS

if TYPE_CHECKING:
    from .sensors import Sensor

# Default steps: (relative step, absolute step or floor) in canonical units. The step of a
# value x is max(relative * |x|, floor); a variable that cannot be negative is lowered to
# max(x - step, 0), so near zero the difference is one-sided (divided by the actual change).
# The brightness temperatures are float32 and a column's float arithmetic leaves them about
# 1e-4 K noisy, so a step must move one level's contribution well above that while staying
# in the linear range. Measured on a 40-level tropical scene (docs/python.md, "Jacobians"):
# halving these steps changes the Jacobians by at most 1.6 % (temperature), 3.3 % (humidity)
# and 0.5 % (hydrometeors where present) of their largest value, doubling them by less; ten
# times smaller humidity or temperature steps give noise of 4-50 %.
DEFAULT_STEPS = {
    "air_temperature": (0.0, 0.5),          # K: 0.5 K up and down
    "specific": (0.1, 3e-5),                # 10 % of q, at least 3e-5 kg/kg
    "mixing_ratio": (0.1, 3e-5),            # 10 % of r, at least 3e-5 kg/kg
    "relative": (0.1, 1.0),                 # 10 % of RH, at least 1 %
    "density": (0.1, 0.03),                 # 10 % of the vapour density, at least 0.03 g/m3
    "mass_fraction": (0.05, 1e-6),          # 5 % of the content, at least 1e-6 kg/kg
    "mass_concentration": (0.05, 1e-3),     # 5 % of the content, at least 1e-3 g/m3
    "surface_temperature": (0.0, 0.5),      # K: 0.5 K up and down
    "wind_speed": (0.1, 0.5),               # 10 % of the 10 m wind speed, at least 0.5 m/s
    "surface_emissivity": (0.0, 0.01),      # 0.01 up and down, within 0..1
}

# The surface inputs: standard name -> (what, canonical units, index in the library's surface
# derivatives: surface temperature, wind speed, surface parameter).
_SURFACE = {
    "surface_temperature": ("ts", "K", 0),
    "wind_speed": ("ws", "m s-1", 1),
    "surface_emissivity": ("em", "1", 2),
}

# The perturbed copies are computed in pieces of about this many level values (copies x
# columns x levels), at least 4 copies: the arrays of a piece take about 32 MiB (10 columns of
# 1000 levels: 32 MiB, where building all copies at once took 3.5 GiB), or a few times the forward run's
# arrays when those are larger. A piece of 260 000 column levels keeps every thread busy.
_PIECE_VALUES = 1 << 18


@dataclasses.dataclass
class _Target:
    """One variable of ``wrt``: what it is in the scene and how it is perturbed."""

    request: str
    label: str            # standard name used in the output's name
    what: str             # "t", "h" or a hydrometeor key
    kind: str             # key of DEFAULT_STEPS
    units: str            # canonical units
    dim: str | None       # the dim along which it is given (levels or layers); None for the surface's
    values: np.ndarray    # canonical (ncol, n), float64; (ncol,) for the surface's
    float32: bool         # handed to the library as float32 as it is (the difference is taken after rounding)
    nonnegative: bool


def _targets(cols: Columns, wrt) -> list[_Target]:
    if isinstance(wrt, str):
        wrt = (wrt,)
    out = []
    for w in wrt:
        w = str(w)
        if w in _SURFACE:
            what, units, _ = _SURFACE[w]
            if what == "ts":
                values = cols.surface_temperature
            elif what == "ws":
                values = cols.wind_speed
            else:
                if not (cols.surface == 1).any():
                    raise ValueError(f"wrt: {w!r}: no pixel of the scene has an emissivity surface")
                values = np.where(cols.surface == 1, cols.surface_parameter, np.nan)
            out.append(_Target(w, w, what, w, units, None, np.asarray(values, dtype=np.float64), True,
                               what != "ts"))
            continue
        if w in ("air_temperature", getattr(cols.t_found, "name", None)):
            out.append(_Target(w, "air_temperature", "t", "air_temperature", "K", cols.vdim, cols.t, True, False))
            continue
        hf = cols.humidity_found
        hq = {q.label: key for key, q in HUMIDITIES.items()}
        if w in hq or w == hf.name:
            if w != hf.name and hq[w] != cols.humidity:
                raise ValueError(f"wrt: {w!r}: the scene gives its humidity as {hf.label}, so the derivative is "
                                 f"taken with respect to '{hf.standard_name}'")
            out.append(_Target(w, HUMIDITIES[cols.humidity].label, "h", cols.humidity,
                               CANONICAL[hf.kind], cols.vdim, cols.h, cols.humidity == "density", True))
            continue
        key = kind = None
        for k, (middle, _short) in HYDROMETEORS.items():
            f = cols.hydro_found.get(k)
            if w in (f"mass_fraction_of_{middle}_in_air", f"mass_concentration_of_{middle}_in_air") or (
                    f is not None and w == f.name):
                key = k
                kind = ("mass_fraction" if w.startswith("mass_fraction_of_") else "mass_concentration"
                        if w.startswith("mass_concentration_of_") else f.kind)
                if f is not None and kind != f.kind:
                    raise ValueError(f"wrt: {w!r}: the scene gives this hydrometeor as {f.label}")
                break
        if key is None:
            known = ["air_temperature", HUMIDITIES[cols.humidity].label] + list(_SURFACE) + [
                f"mass_fraction_of_{m}_in_air" for m, _ in HYDROMETEORS.values()] + [
                f"mass_concentration_of_{m}_in_air" for m, _ in HYDROMETEORS.values()]
            raise ValueError(f"wrt: {w!r} is not an input of the scene (known: {', '.join(known)})")
        middle = HYDROMETEORS[key][0]
        label = f"mass_fraction_of_{middle}_in_air" if kind == "mass_fraction" else \
            f"mass_concentration_of_{middle}_in_air"
        dim = cols.layer_dim or cols.vdim
        if key in cols.hydro:
            values = cols.hydro[key][1]
        else:
            # Not in the scene: zero, on the levels or layers of the scene's other contents.
            n = cols.nlev - 1 if cols.layer_dim is not None else cols.nlev
            values = np.zeros((cols.ncol, n))
        out.append(_Target(w, label, key, kind, CANONICAL[kind], dim, values,
                           kind == "mass_concentration", True))
    labels = [t.label for t in out]
    for lab in labels:
        if labels.count(lab) > 1:
            raise ValueError(f"wrt: {lab} is asked for twice")
    if not out:
        raise ValueError("wrt: no variable given")
    return out


def _step(target: _Target, steps: dict | None) -> tuple[float, float, str]:
    rel, floor = DEFAULT_STEPS[target.kind]
    if steps is not None and target.label in steps:
        s = steps[target.label]
        form = (f"steps: {target.label}: a step (a number) or a pair (relative, floor) of numbers is needed, "
                f"not {s!r:.60}")
        try:
            if isinstance(s, (str, bytes, bool, np.bool_)) or any(isinstance(x, (str, bytes, bool, np.bool_))
                                                                  for x in np.ravel(np.asarray(s, dtype=object))):
                raise ValueError(form)
            if np.ndim(s) == 0:
                rel, floor = 0.0, float(s)
            elif np.ndim(s) == 1 and len(s) == 2:
                rel, floor = (float(x) for x in s)
            else:
                raise ValueError(form)
        except (TypeError, ValueError):
            raise ValueError(form) from None
    if not (rel >= 0 and floor > 0 and np.isfinite(rel) and np.isfinite(floor)):
        raise ValueError(f"steps: {target.label}: a step needs an absolute part > 0 and a relative part >= 0, "
                         f"not ({rel}, {floor})")
    if rel == 0:
        text = f"{floor:g} {target.units}"
    else:
        text = f"{rel * 100:g} % of the value, at least {floor:g} {target.units}"
    return rel, floor, text


def jacobian(scene: xr.Dataset, sensor: Sensor | str,
             wrt: str | Sequence[str] = ("air_temperature", "specific_humidity"), *,
             angle: float | ArrayLike | xr.DataArray | None = None, view: str = "down", steps: dict | None = None,
             threads: int | None = None, options: dict | None = None, method: str = "adjoint") -> xr.Dataset:
    """Derivatives of the brightness temperatures with respect to inputs at every level.

    Parameters
    ----------
    scene, sensor, angle, view, threads, options
        As for ``fourstream.simulate``.
    wrt : str or sequence of str
        The inputs: "air_temperature", the scene's humidity by its standard name
        ("specific_humidity", "humidity_mixing_ratio", "relative_humidity",
        "mass_concentration_of_water_vapor_in_air"), hydrometeors by theirs
        ("mass_fraction_of_rain_in_air", "mass_concentration_of_snow_in_air", ...; one the
        scene lacks counts as zero), or the scene's variable names; and the surface's:
        "surface_temperature" (the skin or sea-surface temperature the model uses),
        "wind_speed" (10 m; it acts only over the ocean) and "surface_emissivity" (only
        over an emissivity surface, land).
    steps : dict, optional
        Per standard name, a step (absolute, canonical units) or a pair (relative, floor):
        step = max(relative * |x|, floor). Defaults: ``DEFAULT_STEPS``. Only with
        ``method="difference"``.
    method : {"adjoint", "difference"}
        "adjoint": the derivative of the model as it computes, by the adjoint of the column,
        at the cost of a few tens of forward runs whatever the number of levels.
        "difference": central differences, two forward runs per input and level.

    Returns
    -------
    xarray.Dataset
        One variable ``d_brightness_temperature_d_<name>`` per input, dims (horizontal...,
        channel, level) (or the layer dim for contents on layers), in K per canonical unit
        (K K-1, K (kg kg-1)-1, K %-1, K (g m-3)-1); the long name says the method. By
        differences: (TB(x + step) - TB(x - step)) / (x_up - x_down) with x_down >= 0 for
        quantities that cannot be negative. By the adjoint: at a content of 0, the
        derivative toward positive contents. The surface temperature stays as given (or as
        the unperturbed lowest level's temperature) when the profile moves. A surface input
        gives ``d_brightness_temperature_d_<name>`` with dims (horizontal..., channel), in
        K K-1, K (m s-1)-1 or K (per unit emissivity); 0 where the input does not act (the
        wind but over the ocean, the emissivity but over an emissivity surface).
    """
    if view not in ("down", "up"):
        raise ValueError(f"view: {view!r} is neither 'down' nor 'up'")
    if method not in ("adjoint", "difference"):
        raise ValueError(f"method: {method!r} is neither 'adjoint' nor 'difference'")
    if method == "adjoint" and steps is not None:
        raise ValueError("steps: only for method='difference' (the adjoint takes no steps)")
    if steps is not None and not isinstance(steps, dict):
        raise ValueError(f"steps: a dict is needed, not {type(steps).__name__}")
    opts = option_values(options)
    sensor = resolve_sensor(sensor)
    channels = tuple(sensor.channels)
    cols = read_columns(scene)
    refuse_passed_over_surface(scene, cols)
    if cols.nlevels is not None:
        # With a surface pressure the columns lose their levels below the ground and gain a
        # surface level made from the levels above it: their rows are no longer the scene's
        # levels, and the derivatives are not mapped back to them. Said plainly, instead of a
        # failure that blames the data or a Dataset of the wrong shape.
        raise ValueError(f"scene: jacobian: the scene has a surface pressure ({cols.notes['surface_level']}), "
                         "and derivatives are not given for columns whose levels below the ground are dropped; "
                         "compute the Jacobian on the levels above the ground of each column, without the "
                         "surface pressure")
    apply_limits(cols, channels)   # the ocean model's range and warnings, as simulate
    targets = _targets(cols, wrt)
    if steps is not None:
        unknown = [k for k in steps if k not in {t.label for t in targets}]
        if unknown:
            raise ValueError(f"steps: {', '.join(map(repr, unknown))} not among the variables of wrt")
    groups, angle_source = angle_groups(cols, channels, angle, view, str(getattr(sensor, "name", "")))
    if method == "adjoint":
        derivatives = _adjoint(cols, targets, channels, groups, view, threads, opts)
        how = {tg.label: "by the adjoint of the column" + (
            ", toward positive values at zero" if tg.nonnegative and tg.dim is not None else "") for tg in targets}
        steps_text = {}
        method_text = ("adjoint of the column's solution, chained with each layer's local derivatives of its "
                       "optics; one batch per angle group")
    else:
        derivatives, steps_text = _differences(cols, targets, channels, groups, view, threads, opts, steps)
        how = {tg.label: f"central difference with step {steps_text[tg.label]}" +
               (", one-sided at zero" if tg.nonnegative else "") for tg in targets}
        method_text = "central differences, the perturbed columns computed in batches per sign"
    return _dataset(scene, sensor, cols, targets, channels, derivatives, how, steps_text, view, angle_source,
                    method_text)


def _differences(cols, targets, channels, groups, view, threads, opts, steps):
    """Per target, (ncol, nchan, n) float64 central differences ((ncol, nchan) for a surface
    input), and the steps as text."""
    profile = [t for t in targets if t.dim is not None]
    out, texts = _profile_differences(cols, profile, channels, groups, view, threads, opts, steps) \
        if profile else ([], {})
    by_label = dict(zip((t.label for t in profile), out))
    for tg in targets:
        if tg.dim is None:
            by_label[tg.label], texts[tg.label] = _surface_difference(cols, tg, channels, groups, view, threads,
                                                                      opts, steps)
    return [by_label[t.label] for t in targets], texts


def _surface_difference(cols, tg, channels, groups, view, threads, opts, steps):
    """(ncol, nchan) float64 central differences with respect to a surface input (two forward
    runs of all columns), and the step as text. Where the input does not act (emissivity but
    over an emissivity surface) the derivative is 0."""
    rel, floor, text = _step(tg, steps)
    x = tg.values
    acts = np.isfinite(x)
    x0 = np.where(acts, x, 0.0)
    s = np.maximum(rel * np.abs(x0), floor)
    hi, lo = x0 + s, x0 - s
    if tg.nonnegative:
        lo = np.maximum(lo, 0.0)
    if tg.what == "em":
        hi = np.minimum(hi, 1.0)
    hydro = dict(cols.hydro)
    inputs = library_inputs(cols, cols.t, cols.h, hydro, check=False)
    tb = []
    for side in (hi, lo):
        if tg.what == "ts":
            moved = dataclasses.replace(cols, surface_temperature=side)
        elif tg.what == "ws":
            moved = dataclasses.replace(cols, wind_speed=side)
        else:
            moved = dataclasses.replace(cols, surface_parameter=np.where(acts, side, cols.surface_parameter))
        with _lowlevel._limit_warnings_off():
            run = compute_batch(moved, inputs, cols.ncol, channels, groups, view, threads, opts, 1)
        warn_failures(run.failures, cols, " (perturbed)")
        tb.append(run.tb.astype(np.float64))
    den = hi.astype(np.float32).astype(np.float64) - lo.astype(np.float32).astype(np.float64)
    d = np.where(acts[:, np.newaxis], (tb[0] - tb[1]) / np.where(den > 0, den, 1.0)[:, np.newaxis], 0.0)
    return d, text


def _profile_differences(cols, targets, channels, groups, view, threads, opts, steps):
    """Per target of the profile, (ncol, nchan, n) float64 central differences, and the steps
    as text."""
    n = cols.ncol

    # The perturbed copies: for each target and each of its levels, a copy of every column,
    # raised and lowered. They are built and computed in pieces of at most `per_piece` copies,
    # so that the memory stays a few times the forward run's whatever the level count (every
    # column is computed by itself: the pieces do not change a bit).
    hydro_keys = sorted(set(cols.hydro) | {t.what for t in targets if t.what not in ("t", "h")})
    nh = (cols.nlev - 1) if cols.layer_dim is not None else cols.nlev
    hydro_kind = {k: (cols.hydro[k][0] if k in cols.hydro else next(t.kind for t in targets if t.what == k))
                  for k in hydro_keys}
    hydro_base = {k: cols.hydro[k][1] if k in cols.hydro else np.zeros((n, nh)) for k in hydro_keys}
    plan = []                 # (target index, level) of each copy
    bounds = []               # (lowered, raised) values of each target, (ncol, n)
    denominators = []
    texts = {}
    for i, tg in enumerate(targets):
        rel, floor, texts[tg.label] = _step(tg, steps)
        x = tg.values
        s = np.maximum(rel * np.abs(x), floor)
        hi = x + s
        lo = x - s
        if tg.nonnegative:
            lo = np.maximum(lo, 0.0)
        if tg.what == "t":
            # The step, not the perturbed value, is what the caller can change: say so.
            lim = _limits.TABLE["air_temperature"]
            bad = ~(_limits.contains("air_temperature", lo) & _limits.contains("air_temperature", hi))
            if bad.any():
                col, k = (int(i) for i in np.argwhere(bad)[0])
                loc = cols.pixel(col)
                loc[tg.dim] = k
                moved = lo[col, k] if not _limits.contains("air_temperature", lo[col, k]) else hi[col, k]
                raise ValueError(f"steps: {tg.label}: the step {texts[tg.label]} takes {x[col, k]:.7g} K at {loc} to "
                                 f"{moved:.7g} K, outside {lim['range']} K")
        bounds.append((lo, hi))
        plan.extend((i, k) for k in range(x.shape[1]))
        if tg.float32:
            den = hi.astype(np.float32).astype(np.float64) - lo.astype(np.float32).astype(np.float64)
        else:
            den = hi - lo
        denominators.append(den)
    copies = len(plan)
    per_piece = max(1, min(copies, max(4, _PIECE_VALUES // max(n * cols.nlev, 1))))
    nchan = len(channels)
    diff = np.empty((copies * n, nchan))      # TB(raised) - TB(lowered), copy by copy
    for start in range(0, copies, per_piece):
        piece = plan[start:start + per_piece]
        m = len(piece)
        big = dataclasses.replace(cols, p=np.tile(cols.p, (m, 1)), z=np.tile(cols.z, (m, 1)))
        tb = []
        for side in (1, 0):               # raised, then lowered
            t_arr = np.tile(cols.t, (m, 1))
            h_arr = np.tile(cols.h, (m, 1))
            hyd = {k: np.tile(a, (m, 1)) for k, a in hydro_base.items()}
            for j, (i, k) in enumerate(piece):
                what = targets[i].what
                arr = t_arr if what == "t" else h_arr if what == "h" else hyd[what]
                arr[j * n:(j + 1) * n, k] = bounds[i][side][:, k]
            inputs = library_inputs(big, t_arr, h_arr, {k: (hydro_kind[k], a) for k, a in hyd.items()},
                                    check=False)
            del t_arr, h_arr, hyd
            with _lowlevel._limit_warnings_off():
                run = compute_batch(cols, inputs, n * m, channels, groups, view, threads, opts, m)
            warn_failures(run.failures, cols, " (perturbed)")
            tb.append(run.tb.astype(np.float64))
            del inputs, run
        diff[start * n:(start + m) * n] = tb[0] - tb[1]
    out = []
    row = 0
    for tg, den in zip(targets, denominators):
        nlev_t = tg.values.shape[1]
        d = diff[row:row + nlev_t * n].reshape(nlev_t, n, nchan)   # (level, col, channel)
        d = d / den.T[:, :, np.newaxis]
        out.append(np.transpose(d, (1, 2, 0)))
        row += nlev_t * n
    return out, texts


def _dataset(scene, sensor, cols, targets, channels, derivatives, how, steps_text, view, angle_source,
             method_text):
    """The Dataset of ``jacobian`` from the derivatives (ncol, nchan, n) of every target."""
    nchan = len(channels)
    coords = dict(cols.coords)
    coords.update(channel_coords(channels))
    if cols.vcoord is not None:
        coords[cols.vdim] = cols.vcoord.variable
    if cols.layer_dim is not None and cols.layer_dim in scene.coords:
        coords[cols.layer_dim] = scene.coords[cols.layer_dim].variable
    # Pressure and height of the levels (and of the layers, the means of their two levels) as
    # coordinates, so that a profile of one pixel can be drawn against either.
    level_shape = cols.hshape + (cols.nlev,)
    vertical = {
        "air_pressure": (cols.vdim, cols.p.reshape(level_shape), "air_pressure", "hPa"),
        "height": (cols.vdim, cols.z.reshape(level_shape), "height", "m"),
    }
    if cols.layer_dim is not None:
        mean = lambda a: (0.5 * (a[:, :-1].astype(np.float64) + a[:, 1:])).astype(np.float32)  # noqa: E731
        layer_shape = cols.hshape + (cols.nlev - 1,)
        vertical["layer_air_pressure"] = (cols.layer_dim, mean(cols.p).reshape(layer_shape), "air_pressure", "hPa")
        vertical["layer_height"] = (cols.layer_dim, mean(cols.z).reshape(layer_shape), "height", "m")
    for name, (dim, values, standard_name, units) in vertical.items():
        if name not in coords and name not in cols.hdims and name not in (cols.vdim, cols.layer_dim):
            coords[name] = (cols.hdims + (dim,), values, {"standard_name": standard_name, "units": units})
    data = {}
    for tg, d in zip(targets, derivatives):
        u = tg.units
        units = "K" if u == "1" else f"K ({u})-1" if " " in u else f"K {u}-1"
        if tg.dim is None:
            d = d.reshape(cols.hshape + (nchan,)).astype(np.float32)
            where = {"ws": ", 0 but over the ocean", "em": ", 0 but over an emissivity surface"}.get(tg.what, "")
            long_name = f"d(brightness temperature)/d({tg.label}), {how[tg.label]}{where}"
            dims = cols.hdims + ("channel",)
        else:
            nlev_t = tg.values.shape[1]
            d = d.reshape(cols.hshape + (nchan, nlev_t)).astype(np.float32)
            long_name = (f"d(brightness temperature)/d({tg.label}) per "
                         f"{'layer' if tg.dim != cols.vdim else 'level'}, {how[tg.label]}")
            dims = cols.hdims + ("channel", tg.dim)
        attrs = {"units": units, "long_name": long_name}
        if tg.label in steps_text:
            attrs["step"] = steps_text[tg.label]
        data[f"d_brightness_temperature_d_{tg.label}"] = (dims, d, attrs)
    attrs = {
        "title": "Jacobians of microwave brightness temperatures simulated by fourstream",
        "source": f"fourstream {package_version()}",
        "Conventions": "CF-1.8",
        "history": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%dT%H:%M:%SZ} "
                   f"fourstream.jacobian(sensor='{getattr(sensor, 'name', '')}', view='{view}', "
                   f"wrt={[t.label for t in targets]})",
        "sensor": str(getattr(sensor, "name", "")),
        "view": view,
        "angle_source": angle_source,
        "humidity_source": cols.notes["humidity"],
        "method": method_text,
    }
    return xr.Dataset(data, coords=coords, attrs=attrs)


def _adjoint(cols, targets, channels, groups, view, threads, opts):
    """Per target, (ncol, nchan, n) float64 derivatives by the adjoint of the column, chained
    through the conversions of the scene's variables to the library's inputs."""
    n = cols.ncol
    nchan = len(channels)
    profile = [t for t in targets if t.dim is not None]
    hydro_keys = set(cols.hydro) | {t.what for t in profile if t.what not in ("t", "h")}
    nh = (cols.nlev - 1) if cols.layer_dim is not None else cols.nlev
    hydro = {k: (cols.hydro[k] if k in cols.hydro else
                 (next(t.kind for t in profile if t.what == k), np.zeros((n, nh)))) for k in hydro_keys}
    inputs = library_inputs(cols, cols.t, cols.h, hydro, check=False)
    # Where a hydrometeor is absent its derivative is needed only when it is asked for: the
    # temperature's and humidity's chains through the air density take it times the content.
    from_zero = [t.what for t in profile if t.what not in ("t", "h")]

    # d TB / d library input: (ncol, nchan, nlev, 7), channels combined from their points and
    # polarisations as their brightness temperatures are (both steps are linear).
    k = np.full((n, nchan, cols.nlev, 7), np.nan)
    ks = np.full((n, nchan, 3), np.nan)      # d TB / d (surface temperature, wind speed, parameter)
    surface = cols.surface
    for angle, idx in groups:
        points = [tuple(float(f) for f in channels[i].points()) for i in idx]
        freqs = sorted({f for pts in points for f in pts})
        where = {f: j for j, f in enumerate(freqs)}
        a = np.asarray(angle, dtype=np.float64) * np.ones(n)
        with _lowlevel._limit_warnings_off():       # said once, by pixel, above
            r = _lowlevel.columns(surface=surface, surface_parameter=cols.surface_parameter,
                                  surface_temperature=cols.surface_temperature, wind_speed=cols.wind_speed,
                                  channels=np.asarray(freqs, dtype=np.float64), angle=a, view=view,
                                  threads=threads, jacobian=True, from_zero=from_zero, **opts, **inputs)
        warn_failures([(int(c), freqs[int(j)], str(m)) for c, j, m in r["failures"]], cols, "")
        for i, pts in zip(idx, points):
            sel = [where[f] for f in pts]
            kv = r["k_v"][:, sel].astype(np.float64).mean(axis=1)
            kh = r["k_h"][:, sel].astype(np.float64).mean(axis=1)
            k[:, i] = channels[i].combine(kv, kh, a[:, np.newaxis, np.newaxis]).astype(np.float64)
            sv = r["ks_v"][:, sel].astype(np.float64).mean(axis=1)
            sh = r["ks_h"][:, sel].astype(np.float64).mean(axis=1)
            ks[:, i] = channels[i].combine(sv, sh, a[:, np.newaxis]).astype(np.float64)

    # The conversions (levels, float64): vapour v = r p / (Rd T) (g/m3, r in g/kg) from a
    # mixing ratio; the moist-air density rho(p, T, r) = (p - e)/(Rd T) + e/(Rv T) with
    # e = r p / (eps + r); a mass fraction c gives c rho 1000 g/m3 (on layers: the layer's
    # mean density).
    p = cols.p.astype(np.float64)
    t = cols.t.astype(np.float32).astype(np.float64)
    v = inputs["vapour"].astype(np.float64)
    _, r = vapour_and_mixing_ratio(cols.p, cols.t.astype(np.float32), cols.humidity, cols.h)
    r = np.asarray(r, dtype=np.float64)
    eps, rd, rv = EPS, RD_HPA, RV_HPA
    rho = moist_air_density(cols.p, cols.t.astype(np.float32), r)
    drho_dr = (p * eps / (eps + r) ** 2) * (1.0 / (rv * t) - 1.0 / (rd * t))
    if cols.humidity == "density":
        dv_dt = np.zeros_like(v)
        dr_dt = r / t
        dv_dh = np.ones_like(v)
        dr_dh = rd * t / (1000.0 * p)
    elif cols.humidity == "relative":
        # r = eps e_s / (p - e_s) RH / 100 with the Magnus e_s(T) = 6.10779 exp(17.28 (T - 273.15) / (T - 36))
        # of the relative-humidity conversion: at a fixed RH, r follows the temperature.
        dv_dr = 1000.0 * p / (rd * t)
        es = 6.10779 * np.exp(17.28 * (t - 273.15) / (t - 36.0))
        des_dt = es * 17.28 * (273.15 - 36.0) / (t - 36.0) ** 2
        dr_dh = eps * es / (p - es) / 100.0
        dr_dt = cols.h / 100.0 * eps * p * des_dt / (p - es) ** 2
        dv_dt = dv_dr * dr_dt - v / t
        dv_dh = dv_dr * dr_dh
    else:
        dv_dr = 1000.0 * p / (rd * t)
        dv_dt = -v / t
        dr_dt = np.zeros_like(v)
        dr_dh = 1.0 / (1.0 - cols.h) ** 2 if cols.humidity == "specific" else np.ones_like(v)
        dv_dh = dv_dr * dr_dh
    drho_dt = -rho / t + drho_dr * dr_dt
    index = {key: 2 + i for i, key in enumerate(("cloud_liquid", "rain", "cloud_ice", "snow", "graupel"))}
    on_layers = cols.layer_dim is not None

    def through_density(drho):
        """d TB / d level x through the air density of the mass fractions, for drho = d rho / d x."""
        s = np.zeros((n, nchan, cols.nlev))
        for key, (kind, c) in hydro.items():
            if kind != "mass_fraction":
                continue
            kc = k[..., index[key]]
            if on_layers:
                g = kc[..., :-1] * (np.asarray(c, dtype=np.float64) * 500.0)[:, np.newaxis, :]
                s[..., :-1] += g * drho[:, np.newaxis, :-1]
                s[..., 1:] += g * drho[:, np.newaxis, 1:]
            else:
                s += kc * (np.asarray(c, dtype=np.float64) * 1000.0)[:, np.newaxis, :] * drho[:, np.newaxis, :]
        return s

    out = []
    for tg in targets:
        if tg.dim is None:
            d = ks[..., _SURFACE[tg.label][2]]
            if tg.what == "em":
                d = np.where((cols.surface == 1)[:, np.newaxis], d, 0.0)
        elif tg.what == "t":
            d = k[..., 0] + k[..., 1] * dv_dt[:, np.newaxis, :] + through_density(drho_dt)
        elif tg.what == "h":
            d = k[..., 1] * dv_dh[:, np.newaxis, :] + through_density(drho_dr * dr_dh)
        else:
            kc = k[..., index[tg.what]]
            if tg.kind == "mass_fraction":
                dens = 0.5 * (rho[:, :-1] + rho[:, 1:]) if on_layers else rho
                kc = (kc[..., :-1] if on_layers else kc) * (dens * 1000.0)[:, np.newaxis, :]
            elif on_layers:
                kc = kc[..., :-1]
            d = kc
        out.append(d)
    return out
