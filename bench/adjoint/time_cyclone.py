"""Time of fourstream.jacobian (by the adjoint) against fourstream.simulate on the bundled
cyclone (6 x 6 columns, 61 levels, MHS at 30 degrees, one thread), for temperature and
humidity alone and for all seven variables.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/adjoint/time_cyclone.py
"""
import time, fourstream
from fourstream import scenes
ds = scenes.tropical_cyclone(nx=6, ny=6, nlev=61)
for wrt in [("air_temperature", "specific_humidity"), ("air_temperature", "specific_humidity", "mass_fraction_of_rain_in_air", "mass_fraction_of_cloud_liquid_water_in_air", "mass_fraction_of_cloud_ice_in_air", "mass_fraction_of_snow_in_air", "mass_fraction_of_graupel_in_air")]:
    t0 = time.perf_counter(); fourstream.jacobian(ds, "mhs", wrt=wrt, angle=30.0, threads=1); t1 = time.perf_counter()
    s0 = time.perf_counter(); fourstream.simulate(ds, "mhs", angle=30.0, threads=1); s1 = time.perf_counter()
    print(len(wrt), "variables: adjoint %.2f s, simulate %.3f s, ratio %.1f" % (t1 - t0, s1 - s0, (t1 - t0) / (s1 - s0)))
