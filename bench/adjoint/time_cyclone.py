"""Time of fourstream.jacobian (by the adjoint) against fourstream.simulate on the bundled
cyclone (6 x 6 columns, 61 levels, MHS at 30 degrees, one thread), for temperature and
humidity alone and for all seven variables; each time the best of three runs.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/adjoint/time_cyclone.py
"""
import time

import fourstream
from fourstream import examples

PROFILE = ("air_temperature", "specific_humidity")
ALL = PROFILE + tuple(f"mass_fraction_of_{m}_in_air"
                      for m in ("rain", "cloud_liquid_water", "cloud_ice", "snow", "graupel"))


def best_of_three(run):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        run()
        times.append(time.perf_counter() - t0)
    return min(times)


ds = examples.tropical_cyclone(nx=6, ny=6, nlev=61)
for wrt in (PROFILE, ALL):
    adjoint = best_of_three(
        lambda: fourstream.jacobian(ds, "mhs", wrt=wrt, angle=30.0, threads=1))
    forward = best_of_three(lambda: fourstream.simulate(ds, "mhs", angle=30.0, threads=1))
    print(f"{len(wrt)} variables: adjoint {adjoint:.3f} s, simulate {forward:.3f} s, "
          f"ratio {adjoint / forward:.1f}")
