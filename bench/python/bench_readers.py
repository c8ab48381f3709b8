#!/usr/bin/python3
"""The readers' share of a model file's time in ``fourstream.simulate``.

Writes a synthetic WRF file (one time, 64 x 64 columns, 40 mass levels, WSM6), an ERA5-style
pressure-level file (37 levels, 64 x 64, a quarter of it over 1.5-4 km of terrain, so that
levels lie below the ground) and a hybrid model-level file (60 levels, 64 x 64), then times,
best of --repeat runs each: opening and converting the file with its reader
(``fourstream.models``), and ``simulate`` of the converted scene (GMI, all its 13 channels,
the top extended with the climatology where it lies below 1 hPa), and simulate's own reading
of the scene (names, units, checks, the levels below the ground, the climatology above the
top, the library's inputs: part of simulate's time). Prints each reader's share of the
whole, alone and with simulate's reading (target: at most 5 %).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/bench_readers.py [--dir /tmp/fs-readers]
        [--threads N] [--repeat 3]
"""

import argparse
import os
import pathlib
import sys
import time
import warnings

import numpy as np
import xarray as xr

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "tests"))
import model_fixtures as mf  # noqa: E402

import fourstream  # noqa: E402
from fourstream import models  # noqa: E402
from fourstream import conversions, profiles  # noqa: E402


def files(folder: pathlib.Path) -> dict:
    folder.mkdir(parents=True, exist_ok=True)
    out = {}
    wrf = folder / "wrfout_d01_2026-08-27_12:00:00"
    if not wrf.exists():
        mf.wrf(nt=1, ny=64, nx=64, nz=40)[0].to_netcdf(wrf)
    out["wrf"] = wrf
    pl = folder / "era5_pressure_levels.nc"
    if not pl.exists():
        levels = (1000, 975, 950, 925, 900, 875, 850, 825, 800, 775, 750, 700, 650, 600, 550, 500, 450, 400, 350,
                  300, 250, 225, 200, 175, 150, 125, 100, 70, 50, 30, 20, 10, 7, 5, 3, 2, 1)
        rng = np.random.default_rng(1)
        zs = np.where(rng.random((64, 64)) < 0.25, rng.uniform(1500.0, 4000.0, (64, 64)), 0.0)
        sp = 101300.0 * np.exp(-zs / 8000.0)
        mf.pressure_levels(levels, 64, 64, surface_pressure=sp, orography=zs).to_netcdf(pl)
    out["pressure_levels"] = pl
    ml = folder / "era5_model_levels.nc"
    if not ml.exists():
        mf.model_levels(nlev=60, nlat=64, nlon=64)[0].to_netcdf(ml)
    out["model_levels"] = ml
    return out


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        value = f()
        times.append(time.perf_counter() - t0)
    return min(times), value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default="/tmp/fs-readers")
    ap.add_argument("--threads", type=int, default=None)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    print(f"fourstream {fourstream.__version__}, {os.cpu_count()} cores, threads={a.threads or 'all'}")
    print("| file | columns | levels | reader (s) | scene reading in simulate (s) | simulate (s) | reader's share "
          "| share with simulate's reading |")
    print("|---|---|---|---|---|---|---|---|")
    for name, path in files(pathlib.Path(a.dir)).items():
        def read():
            with xr.open_dataset(path) as raw:
                return models.READERS[name](raw.load())
        t_read, scene = best(read, a.repeat)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            t_sim, r = best(lambda: fourstream.simulate(scene, "gmi", threads=a.threads), a.repeat)
        ncol = int(np.prod([r.sizes[d] for d in r["brightness_temperature"].dims if d != "channel"]))
        nlev = scene.sizes[scene["air_pressure"].dims[-1]]

        def prepare():
            # simulate's own reading of the scene: names, units, checks, levels below the
            # ground, the climatology above the top, the library's inputs
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", UserWarning)
                cols = profiles.read_columns(scene)
                cols.contents = scene.attrs.get("contents", "levels")
                profiles.extend_top(cols, scene, "climatology")
                return conversions.library_inputs(cols, cols.t, cols.h, cols.hydro)
        t_prep, _ = best(prepare, a.repeat)
        print(f"| {name} | {ncol} | {nlev} | {t_read:.3f} | {t_prep:.3f} | {t_sim:.2f} | "
              f"{100 * t_read / (t_read + t_sim):.1f} % | {100 * (t_read + t_prep) / (t_read + t_sim):.1f} % |")


if __name__ == "__main__":
    main()
