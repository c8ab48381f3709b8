"""The Jacobians of the bundled tropical cyclone by the adjoint against those by central
differences, per variable and channel, and the time of each (one process, all cores).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/adjoint/compare_cyclone.py [nx] [sensor]

Per variable and channel: the largest |adjoint - difference| as a share of the channel's
largest |difference|, and the median over the levels where the difference is above 1 % of
that largest value of |adjoint - difference| / |difference|. For the hydrometeors, first over
the levels that hold more than 1e-5 kg/kg of it, then over those that hold less or none
(where both methods take a one-sided quotient or one across a step far larger than the
content: the adjoint's over 1e-4 g/m3, the differences' over 1e-6 kg/kg).
"""

import sys
import time

import numpy as np

import fourstream
from fourstream import scenes

nx = int(sys.argv[1]) if len(sys.argv) > 1 else 8
sensor = sys.argv[2] if len(sys.argv) > 2 else "mhs"
ds = scenes.tropical_cyclone(nx=nx, ny=nx, nlev=61)
wrt = ["air_temperature", "specific_humidity"] + [
    f"mass_fraction_of_{m}_in_air" for m in ("cloud_liquid_water", "rain", "cloud_ice", "snow", "graupel")]
angle = None if sensor in ("gmi", "amsr2") else 30.0   # cross-track: 30 degrees
t0 = time.perf_counter()
a = fourstream.jacobian(ds, sensor, wrt=wrt, angle=angle)
t1 = time.perf_counter()
d = fourstream.jacobian(ds, sensor, wrt=wrt, angle=angle, method="difference")
t2 = time.perf_counter()
print(f"{nx} x {nx} columns, 61 levels, {sensor}: adjoint {t1 - t0:.2f} s, difference {t2 - t1:.2f} s, "
      f"ratio {(t2 - t1) / (t1 - t0):.1f}")
source = {"cloud_liquid_water": "cloud_liquid_water", "rain": "rain", "cloud_ice": "cloud_ice", "snow": "snow",
          "graupel": "graupel"}


def stats(xv, yv, where, scale):
    if not where.any():
        return "        -          -"
    share = np.nanmax(np.abs(xv[where] - yv[where])) / scale
    big = where & (np.abs(yv) > 0.01 * scale)
    med = np.nanmedian(np.abs(xv[big] - yv[big]) / np.abs(yv[big])) if big.any() else np.nan
    return f"{share:9.3f} {med:10.4f}"


print(f"{'variable':<42} {'channel':<8} {'max share':>9} {'median rel':>10}   (hydrometeors: where present | absent)")
for name in wrt:
    x = a[f"d_brightness_temperature_d_{name}"]
    y = d[f"d_brightness_temperature_d_{name}"]
    middle = name.replace("mass_fraction_of_", "").replace("_in_air", "")
    for c in x.channel.values:
        xv = x.sel(channel=c).values.astype(np.float64)
        yv = y.sel(channel=c).values.astype(np.float64)
        scale = np.nanmax(np.abs(yv))
        if not scale > 0:
            continue
        if middle in source:
            q = ds[source[middle]].values
            text = stats(xv, yv, q > 1e-5, scale) + " | " + stats(xv, yv, q <= 1e-5, scale)
        else:
            text = stats(xv, yv, np.ones(xv.shape, bool), scale)
        print(f"{name:<42} {str(c):<8} {text}")
