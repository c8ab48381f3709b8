"""The 183 GHz channels' temperature and humidity Jacobians (by the adjoint) of the bundled
tropical cyclone's clear column and eyewall column, against height.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/adjoint/plot_cyclone_183.py OUT.png

The cyclone at 32 x 32 pixels and 61 levels; MHS channels 3-5 (183.31 +- 1, +- 3 GHz and
190.31 GHz) at 30 degrees. The clear column is the pixel with the least condensate over the
ocean (the eye; the farthest from the centre among equals), the eyewall column the one with
the most rain.
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import fourstream  # noqa: E402
from fourstream import scenes  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else "jacobian_183.png"
ds = scenes.tropical_cyclone(nx=32, ny=32, nlev=61)
condensate = sum(ds[v] for v in ("cloud_liquid_water", "rain", "cloud_ice", "snow", "graupel")).sum("level")
ocean = ds["surface_type"] == 0
least = condensate.where(ocean).min()
distance = np.hypot(ds.x, ds.y).where(ocean & (condensate <= least))
clear = np.unravel_index(int(distance.fillna(-1).argmax()), condensate.shape)
eyewall = np.unravel_index(int(ds["rain"].sum("level").argmax()), condensate.shape)
channels = ["MHS-3", "MHS-4", "MHS-5"]
fig, axes = plt.subplots(2, 2, figsize=(9, 8), sharey=True)
for col, (label, (j, i)) in enumerate((("clear (the eye)", clear), ("eyewall", eyewall))):
    pixel = ds.isel(y=[j], x=[i])
    jac = fourstream.jacobian(pixel, "mhs", wrt=("air_temperature", "specific_humidity"), angle=30.0)
    for row, name in enumerate(("d_brightness_temperature_d_air_temperature",
                                "d_brightness_temperature_d_specific_humidity")):
        ax = axes[row, col]
        height = jac["height"].isel(y=0, x=0).values / 1000.0
        for ch in channels:
            ax.plot(jac[name].isel(y=0, x=0).sel(channel=ch).values, height, marker=".", label=ch)
        ax.axvline(0.0, color="0.6", lw=0.5)
        ax.set_ylim(0, 30)
        ax.set_xlabel(f"dTB/d{name.split('_d_')[-1]} ({jac[name].attrs['units']})")
        ax.set_ylabel("height (km)")
        ax.set_title(f"{label} column ({float(ds.x[i]):.0f}, {float(ds.y[j]):.0f} km)")
        ax.legend(fontsize=8)
fig.suptitle("MHS 183 GHz channels at 30 degrees: Jacobians by the adjoint")
fig.tight_layout()
fig.savefig(out, dpi=80)
print(out)
