#!/usr/bin/python3
"""A scene file of 200,704 columns through ``python -m fourstream scene`` on 1 and 2 workers.

The scene is the bundled cyclone (64 x 64 columns, 61 levels to 0.05 hPa) tiled 7 x 7 into
448 x 448 columns, written once to a netCDF file (float32, about 0.6 GB). Each run starts a
LocalCluster of N single-threaded worker processes and computes the file block by block with
``fourstream.distributed.run_scene`` at one channel (89 GHz V at 52.8 degrees, to keep the
run short; the per-block costs scale with the channels), and reports: columns per second, the
workers' CPU time per column (efficiency: 2 workers against 1), the compute time of a block
and the time per block that is not computing (scheduling, transfer, the client's writing), and
the peak resident memory of the client and of each worker.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/bench_scene.py [--dir /tmp/fs-bench]
        [--workers 1,2] [--chunks 2048]
"""

import argparse
import os
import pathlib
import resource
import subprocess
import sys
import time

TILES = 7


def make(path: pathlib.Path) -> None:
    import numpy as np
    import xarray as xr
    import fourstream
    base = fourstream.scenes.tropical_cyclone(nx=64, ny=64)
    big = xr.concat([xr.concat([base] * TILES, dim="x")] * TILES, dim="y")
    big = big.assign_coords(x=np.arange(big.sizes["x"]) * 5.0, y=np.arange(big.sizes["y"]) * 5.0)
    enc = {v: {"dtype": "float32"} for v in big.data_vars if big[v].dtype == np.float64}
    big.to_netcdf(path, encoding=enc)


def peak_rss_mb() -> float:
    # VmHWM, the peak of this process image; getrusage's ru_maxrss would carry over the peak
    # of the process that forked it (across fork and exec), e.g. the one that made the scene.
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def cpu_seconds() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def run(path: pathlib.Path, workers: int, chunks: int, out: pathlib.Path) -> None:
    """One measured run, in a fresh process (so that the client's peak memory is its own)."""
    import distributed
    from fourstream import distributed as fd
    from fourstream.sensors import Channel, Sensor
    sensor = Sensor(name="89V", kind="conical", altitude_km=407.0, max_scan_angle=None,
                    channels=(Channel("89V", 89.0, (), "V", incidence=52.8, altitude_km=407.0),),
                    description="one channel of a GMI-like imager")
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        cpu0 = sum(client.run(cpu_seconds).values())
        with distributed.get_task_stream(client) as ts:
            stats = fd.run_scene(path, sensor, out, client=client, columns_per_block=chunks, progress=False)
        cpu = sum(client.run(cpu_seconds).values()) - cpu0
        rss = client.run(peak_rss_mb)
        compute = [sum(s["stop"] - s["start"] for s in t["startstops"] if s["action"] == "compute")
                   for t in ts.data if t["key"].startswith("fourstream-block")]
    n, wall, blocks = stats["columns"], stats["seconds"], stats["blocks"]
    per_block = sum(compute) / max(len(compute), 1)
    idle = (wall * workers - sum(compute)) / blocks
    print(f"workers {workers}: {n} columns, {blocks} blocks of >= {chunks} columns, {wall:.1f} s, "
          f"{n / wall:.0f} columns/s; worker CPU {1e3 * cpu / n:.3f} ms per column; "
          f"block compute {per_block:.2f} s, not computing {1e3 * idle:.0f} ms per block "
          f"({100 * idle / (per_block + idle):.1f} %); peak RSS client {peak_rss_mb():.0f} MB, "
          f"workers {', '.join(f'{v:.0f}' for v in rss.values())} MB", flush=True)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", default="/tmp/fs-bench")
    ap.add_argument("--workers", default="1,2")
    ap.add_argument("--chunks", type=int, default=2048)
    ap.add_argument("--one", nargs=2, metavar=("WORKERS", "CHUNKS"), help=argparse.SUPPRESS)
    a = ap.parse_args()
    d = pathlib.Path(a.dir)
    d.mkdir(parents=True, exist_ok=True)
    scene = d / "scene.nc"
    if a.one:
        run(scene, int(a.one[0]), int(a.one[1]), d / f"tb-{a.one[0]}.nc")
        return
    if not scene.exists():
        t = time.perf_counter()
        make(scene)
        print(f"made {scene} ({scene.stat().st_size / 2**20:.0f} MiB) in {time.perf_counter() - t:.0f} s")
    for w in map(int, a.workers.split(",")):
        subprocess.run([sys.executable, __file__, "--dir", str(d), "--one", str(w), str(a.chunks)], check=True,
                       env=os.environ)


if __name__ == "__main__":
    main()
