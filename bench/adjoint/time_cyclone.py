"""Time of fourstream.jacobian (by the adjoint) against fourstream.simulate on the bundled
cyclone (6 x 6 columns, 61 levels, MHS at 30 degrees, one thread), for temperature and
humidity alone and for all seven variables.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/adjoint/time_cyclone.py
"""
import time

import fourstream
from fourstream import examples

PROFILE = ("air_temperature", "specific_humidity")
ALL = PROFILE + tuple(f"mass_fraction_of_{m}_in_air"
                      for m in ("rain", "cloud_liquid_water", "cloud_ice", "snow", "graupel"))

ds = examples.tropical_cyclone(nx=6, ny=6, nlev=61)
for wrt in (PROFILE, ALL):
    t0 = time.perf_counter()
    fourstream.jacobian(ds, "mhs", wrt=wrt, angle=30.0, threads=1)
    t1 = time.perf_counter()
    fourstream.simulate(ds, "mhs", angle=30.0, threads=1)
    t2 = time.perf_counter()
    print(f"{len(wrt)} variables: adjoint {t1 - t0:.2f} s, simulate {t2 - t1:.3f} s, "
          f"ratio {(t1 - t0) / (t2 - t1):.1f}")
