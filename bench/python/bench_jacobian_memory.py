#!/usr/bin/python3
"""Peak memory of ``fourstream.jacobian`` while it builds its perturbed columns.

A scene of 10 columns of 1000 levels (the test scenes' profile), Jacobians with respect to
temperature and specific humidity: 2000 perturbed copies of every column per sign. The
computation is stopped at the first batch, so that the figure is what the perturbed arrays
take (the work itself is 4000 forward runs of the scene, the same whatever the memory):

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/bench_jacobian_memory.py
"""

import pathlib
import resource
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "tests"))

import scene_fixtures as sf  # noqa: E402
from fourstream import _jacobian  # noqa: E402
from fourstream import scene as sc  # noqa: E402


class Stop(Exception):
    pass


def stop(*args, **kwargs):
    raise Stop


def main() -> None:
    ds = sf.scene(nx=10, nlev=1000)
    sc._compute = stop
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    try:
        _jacobian.jacobian(ds, sf.conical(), wrt=("air_temperature", "specific_humidity"),
                           method="difference")
    except Stop:
        pass
    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    print(f"10 columns x 1000 levels, 2 variables: peak memory grew by {grown:.0f} MiB up to the first batch")


if __name__ == "__main__":
    main()
