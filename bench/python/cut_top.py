"""The air above a model's top: the bundled cyclone cut at 500, 300, 100 and 10 hPa, computed
as it is and with the AFGL climatology put above its top, against the full scene.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/cut_top.py [--size N]

Prints a Markdown table of the mean and largest absolute differences (K) from the full
scene over every pixel, clear sky and all sky (docs/python.md, "The air above the model
top"). The cyclone is put at 20 N in September (a tropical atmosphere above it).
"""

import argparse
import warnings

import numpy as np

import fourstream
from fourstream.sensors import Channel, Sensor

FREQUENCIES = [("23.8", 23.8, ()), ("50.3", 50.3, ()), ("52.8", 52.8, ()), ("53.596", 53.596, ()),
               ("54.4", 54.4, ()), ("54.94", 54.94, ()), ("55.5", 55.5, ()), ("57.29", 57.29, ()),
               ("89", 89.0, ()), ("166", 166.0, ()), ("183.31+-1", 183.31, (1.0,)),
               ("183.31+-3", 183.31, (3.0,)), ("183.31+-7", 183.31, (7.0,))]
CUTS = (500.0, 300.0, 100.0, 10.0)


def sensor():
    return Sensor(name="cut-top", kind="conical", altitude_km=833.0, max_scan_angle=None, description="",
                  channels=tuple(Channel(n, f, o, "V", (), 52.8) for n, f, o in FREQUENCIES))


def cut(scene, p_hpa):
    """The scene without its levels above p_hpa (in every column)."""
    p = scene["air_pressure"].values / 100.0
    keep = np.flatnonzero((p >= p_hpa).all(axis=(0, 1)))
    return scene.isel(level=keep)


def table(size: int):
    scene = fourstream.scenes.tropical_cyclone(nx=size, ny=size).assign_coords(
        latitude=20.0, time=np.datetime64("2026-09-15T12:00"))
    s = sensor()
    full = fourstream.simulate(scene, s, clear_sky=True, top=None)
    rows = {}
    for c in CUTS:
        part = cut(scene, c)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            ext = fourstream.simulate(part, s, clear_sky=True)
        bare = fourstream.simulate(part, s, clear_sky=True, top=None)
        top = float(part["air_pressure"].values[..., 0].max() / 100.0)
        for sky, var in (("clear", "brightness_temperature_clear_sky"), ("all", "brightness_temperature")):
            for name, r in (("cut", bare), ("extended", ext)):
                d = np.abs(r[var].values.astype(np.float64) - full[var].values)
                rows[(c, top, sky, name)] = (d.mean(axis=(0, 1)), d.max(axis=(0, 1)))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=16)
    a = ap.parse_args()
    rows = table(a.size)
    names = [n for n, _, _ in FREQUENCIES]
    print("| cut at (top, hPa) | sky | computed | " + " | ".join(names) + " |")
    print("|---|---|---|" + "---|" * len(names))
    for (c, top, sky, name), (mean, mx) in rows.items():
        cells = " | ".join(f"{m:.2f} ({x:.2f})" for m, x in zip(mean, mx))
        print(f"| {c:g} hPa ({top:.0f}) | {sky} | {name} | {cells} |")


if __name__ == "__main__":
    main()
