"""``python -m fourstream``: simulate a sensor over the bundled tropical cyclone.

Generates ``fourstream.examples.tropical_cyclone``, computes it with ``fourstream.simulate``
for a catalogue sensor (GMI by default; a cross-track sounder sees the scene at the centre
of its swath), prints a short summary (channels, brightness
temperature ranges, columns per second) and writes ``tb.nc`` and ``tb_map.png`` (maps of a
few channels) to the output folder.  Exit status 0 on success; 1 with a one-line message on
standard error for a bad option, an unknown sensor or an output that cannot be written.

``python -m fourstream scene IN.nc --sensor NAME --output OUT.nc [--scheduler ADDRESS]
[--chunks N]`` computes a scene file of any size on a Dask cluster instead (see
``fourstream.distributed``).
"""

from __future__ import annotations

import argparse
import os
import sys
import time
import warnings
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import numpy as np
    from numpy.typing import ArrayLike

PROG = "python -m fourstream"

# The channels of the map, where the sensor has them: 10.65H (rain emission over the
# radiometrically cold ocean, the wind, the land), 18.7V and 36.64V (rain and cloud), 89V
# and 166V (scattering by ice and graupel) and 183.31+-7V (water vapour and deep ice).
# A sensor without most of them gets six channels spread over its list.
MAP_CHANNELS = ("10.65H", "18.7V", "36.64V", "89V", "166V", "183.31+-7V")


class _UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):                  # one line and status 1, not argparse's 2
        raise _UsageError(message)


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is not at least 1")
    return value


def _size(text: str) -> int:
    value = _positive(text)
    if value > 1024:
        raise argparse.ArgumentTypeError(f"{value} is more than 1024")
    return value


def _parser() -> argparse.ArgumentParser:
    p = _Parser(prog=PROG, description=(
        "Simulate a sensor over the bundled idealised tropical cyclone: print a summary, "
        "write tb.nc and tb_map.png."))
    p.add_argument("--sensor", default="gmi", metavar="NAME",
                   help="catalogue sensor (gmi, amsr2, mhs, atms; default gmi)")
    p.add_argument("--size", type=_size, default=64, metavar="NX",
                   help="scene of NX x NX columns over the same 320 km x 320 km (default 64)")
    p.add_argument("--threads", type=_positive, default=None, metavar="N",
                   help="computing threads (default: all cores)")
    p.add_argument("--output-dir", default=".", metavar="DIR",
                   help="folder of tb.nc and tb_map.png, made when missing (default: here)")
    p.add_argument("--quiet", action="store_true", help="print nothing but errors")
    return p


def _write(path: str, writer) -> None:
    """Write through a unique temporary file in the same folder, renamed over path when
    complete (the program's --output guarantees, fourstream._output): a failed or interrupted
    run leaves no half-written file, and a link, FIFO, device, folder or read-only file under
    the name is refused, not replaced."""
    from ._output import Output
    with Output(path) as out:
        writer(out.name)
        out.commit()


EARTH_RADIUS_KM = 6371.0


def swath_centre_zenith(x_km: ArrayLike, altitude_km: float) -> np.ndarray:
    """Zenith angle (degrees) at the ground of a cross-track scanner whose nadir track runs
    along x = 0: the ground distance |x| is the arc R theta, the scan angle s at the
    satellite has tan s = R sin theta / (R + h - R cos theta), and the zenith angle is
    s + theta."""
    import numpy as np

    theta = np.abs(np.asarray(x_km, dtype=float)) / EARTH_RADIUS_KM
    r, h = EARTH_RADIUS_KM, float(altitude_km)
    scan = np.arctan2(r * np.sin(theta), r + h - r * np.cos(theta))
    return np.degrees(scan + theta)


def _with_view(scene, sensor):
    """A cross-track sensor has no fixed incidence: the scene is put at the centre of its
    swath (nadir along x = 0, the scan across x) with the zenith angle of each pixel."""
    if sensor.kind != "cross-track":
        return scene
    import xarray as xr

    zenith = swath_centre_zenith(scene["x"].values, sensor.altitude_km or 833.0)
    angle = xr.DataArray(zenith, dims=("x",)).broadcast_like(scene["surface_temperature"])
    angle.attrs = {"standard_name": "sensor_zenith_angle", "units": "degree",
                   "long_name": "zenith angle of the line of sight at the surface, swath centre on x = 0"}
    return scene.assign(sensor_zenith_angle=angle.transpose(*scene["surface_temperature"].dims))


def _map_channels(names: list[str]) -> list[str]:
    chosen = [c for c in MAP_CHANNELS if c in names]
    if len(chosen) >= 2:
        return chosen
    if len(names) <= 6:
        return names
    picks = sorted({round(k * (len(names) - 1) / 5) for k in range(6)})
    return [names[k] for k in picks]


def _summary(result, sensor_name: str, shape: tuple, nlev: int, seconds: float, threads: int) -> str:
    import numpy as np

    tb = result["brightness_temperature"]
    ncol = int(np.prod(shape))
    names = [str(c) for c in tb["channel"].values]
    freqs = tb["frequency"].values if "frequency" in tb.coords else [np.nan] * len(names)
    plural = "s" if ncol != 1 else ""
    lines = [f"scene: idealised tropical cyclone, {' x '.join(map(str, shape))} = {ncol} column{plural}, "
             f"{nlev} levels",
             f"sensor: {sensor_name}, {len(names)} channels",
             f"{'channel':<14}{'GHz':>9}{'TB min':>9}{'mean':>9}{'max':>9}  (K)"]
    values = np.asarray(tb.transpose(..., "channel").values, dtype=float).reshape(-1, len(names))
    for k, name in enumerate(names):
        v = values[:, k]
        ok = v[np.isfinite(v)]
        lo, mean, hi = (ok.min(), ok.mean(), ok.max()) if ok.size else (np.nan,) * 3
        lines.append(f"{name:<14}{float(freqs[k]):>9.2f}{lo:>9.2f}{mean:>9.2f}{hi:>9.2f}")
    failed = int(np.count_nonzero(~np.isfinite(values)))
    if failed:
        lines.append(f"failed: {failed} pixel-channels (NaN in tb.nc)")
    lines.append(f"time: {seconds:.2f} s, {ncol / seconds:.0f} columns per second on {threads} "
                 f"thread{'s' if threads != 1 else ''}")
    return "\n".join(lines)


def _show_warning(message, category, filename, lineno, file=None, line=None) -> None:
    text = str(message)
    if text.startswith("fourstream: "):
        text = text[len("fourstream: "):]
    print(f"{PROG}: warning: {text}", file=sys.stderr if file is None else file)


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["scene"]:
        # A scene file of any size on a Dask cluster (fourstream.distributed).
        from .distributed import scene_main
        return scene_main(argv[1:])
    try:
        args = _parser().parse_args(argv)
    except _UsageError as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 1
    try:
        import fourstream
        from fourstream import examples, plot, sensors

        try:
            sensor = sensors.get(args.sensor)
        except KeyError as e:                       # an unknown name: a user's error
            raise ValueError(e.args[0] if e.args else str(e)) from None
        os.makedirs(args.output_dir, exist_ok=True)
        tb_path = os.path.join(args.output_dir, "tb.nc")
        map_path = os.path.join(args.output_dir, "tb_map.png")
        from ._output import check_target
        for path in (tb_path, map_path):  # refused before anything is computed
            check_target(path)
        scene = _with_view(examples.tropical_cyclone(nx=args.size, ny=args.size), sensor)
        start = time.perf_counter()
        with warnings.catch_warnings():
            # a warning in the command's own words, as the program's, not Python's source line
            warnings.showwarning = _show_warning
            result = fourstream.simulate(scene, sensor, threads=args.threads)
        seconds = time.perf_counter() - start
        threads = args.threads or fourstream._core.hardware_threads()
        threads = min(threads, args.size * args.size)

        _write(tb_path, lambda p: result.to_netcdf(p))
        names = [str(c) for c in result["brightness_temperature"]["channel"].values]
        _write(map_path, lambda p: plot.tb_maps(result, _map_channels(names)).savefig(p, format="png"))
        if not args.quiet:
            print(_summary(result, sensor.name, (args.size, args.size), scene.sizes["level"],
                           seconds, threads))
            print(f"wrote {tb_path} and {map_path}")
        return 0
    except (ValueError, OSError) as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except BaseException as e:
        from ._output import Signalled
        if isinstance(e, Signalled):
            return 128 + e.signum
        raise


if __name__ == "__main__":
    sys.exit(main())
