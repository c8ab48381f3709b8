"""Small synthetic model files written by the formats' published conventions: WRF output
(dims Time, bottom_top(_stag), south_north(_stag), west_east(_stag); perturbation and base
fields; MP_PHYSICS), reanalysis files on pressure levels and on hybrid model levels (ERA5 short
names and units). Each also returns the "truth" it was built from, for the tests' own formulas.
"""

from __future__ import annotations

import numpy as np
import xarray as xr

G_WRF, RD, CP = 9.81, 287.0, 7.0 * 287.0 / 2.0
RV_RD = 461.6 / 287.0


def _temperature(p_pa, psfc, t_sfc):
    """A tropical-like sounding: 6.5 K/km-ish in pressure, an isothermal 200 K stratosphere."""
    return np.maximum(t_sfc * (p_pa / psfc) ** 0.19, 200.0)


def wrf(nt=2, ny=3, nx=4, nz=20, p_top=5000.0, mp_physics=6, theta_m=0, land_col=None, seed=0,
        hydrometeors=("QCLOUD", "QRAIN", "QICE", "QSNOW", "QGRAUP"), qnrain=False):
    """A WRF output file and its truth: interface pressures p_w (Time, nz+1, ny, nx) Pa."""
    rng = np.random.default_rng(seed)
    znw = np.linspace(1.0, 0.0, nz + 1) ** 1.4             # eta on the interfaces, 1 at the ground
    znu = 0.5 * (znw[:-1] + znw[1:])
    hgt = np.zeros((ny, nx))
    if land_col is not None:
        hgt[land_col] = 800.0
    psfc = 101000.0 - 2000.0 * rng.random((nt, ny, nx)) - 9.0 * hgt[None]   # Pa
    t_sfc = 300.0 - 3.0 * rng.random((nt, ny, nx))
    pw = znw[None, :, None, None] * (psfc[:, None] - p_top) + p_top          # (nt, nz+1, ny, nx)
    pm = znu[None, :, None, None] * (psfc[:, None] - p_top) + p_top
    t = _temperature(pm, psfc[:, None], t_sfc[:, None])
    qv = 0.018 * (pm / 1.0e5) ** 3 + 3e-6
    theta = t * (1.0e5 / pm) ** (RD / CP)
    if theta_m:
        theta = theta * (1.0 + RV_RD * qv)
    tv = t * (1.0 + 0.608 * qv)
    phi = np.empty_like(pw)
    phi[:, 0] = G_WRF * hgt[None]
    phi[:, 1:] = phi[:, :1] + np.cumsum(RD * tv * np.log(pw[:, :-1] / pw[:, 1:]), axis=1)
    z_m = 0.5 * (phi[:, :-1] + phi[:, 1:]) / G_WRF

    def bump(c, w):
        return np.exp(-((z_m - c) / w) ** 2)

    q = {"QCLOUD": 4e-4 * bump(2500, 1200), "QRAIN": 6e-4 * bump(1500, 1500),
         "QICE": 1e-4 * bump(11000, 2000), "QSNOW": 5e-4 * bump(7000, 1500), "QGRAUP": 3e-4 * bump(5500, 1000)}
    dims3 = ("Time", "bottom_top", "south_north", "west_east")
    dimsw = ("Time", "bottom_top_stag", "south_north", "west_east")
    dims2 = ("Time", "south_north", "west_east")
    ds = xr.Dataset()
    ds["Times"] = (("Time",), np.array([f"2026-08-2{7 + k}_12:00:00".encode() for k in range(nt)], dtype="S19"))
    ds["ZNW"] = (("Time", "bottom_top_stag"), np.tile(znw, (nt, 1)))
    ds["ZNU"] = (("Time", "bottom_top"), np.tile(znu, (nt, 1)))
    ds["P_TOP"] = (("Time",), np.full(nt, p_top), {"units": "Pa"})
    ds["PB"] = (dims3, 0.9 * pm, {"units": "Pa", "description": "BASE STATE PRESSURE"})
    ds["P"] = (dims3, pm - 0.9 * pm, {"units": "Pa", "description": "perturbation pressure"})
    ds["T"] = (dims3, theta - 300.0, {"units": "K", "description": "perturbation potential temperature theta-t0"})
    ds["PHB"] = (dimsw, 0.95 * phi, {"units": "m2 s-2", "description": "base-state geopotential"})
    ds["PH"] = (dimsw, phi - 0.95 * phi, {"units": "m2 s-2", "description": "perturbation geopotential"})
    ds["QVAPOR"] = (dims3, qv, {"units": "kg kg-1"})
    for name in hydrometeors:
        ds[name] = (dims3, q[name], {"units": "kg kg-1"})
    if qnrain:
        ds["QNRAIN"] = (dims3, np.where(q["QRAIN"] > 1e-8, 2.0e4 * (1.0 + z_m / 1000.0), 0.0), {"units": "  kg-1"})
    ds["PSFC"] = (dims2, psfc, {"units": "Pa"})
    ds["HGT"] = (dims2, np.broadcast_to(hgt, (nt, ny, nx)).copy(), {"units": "m"})
    ds["TSK"] = (dims2, t_sfc + 1.5, {"units": "K"})
    xland = np.full((nt, ny, nx), 2.0)
    if land_col is not None:
        xland[(slice(None),) + land_col] = 1.0
    ds["XLAND"] = (dims2, xland)
    ds["LANDMASK"] = (dims2, (xland < 1.5).astype(np.float32))
    ds["LAKEMASK"] = (dims2, np.zeros((nt, ny, nx)))
    ds["SEAICE"] = (dims2, np.zeros((nt, ny, nx)))
    ds["SNOWC"] = (dims2, np.zeros((nt, ny, nx)))
    ds["U10"] = (dims2, np.full((nt, ny, nx), 6.0), {"units": "m s-1"})
    ds["V10"] = (dims2, np.full((nt, ny, nx), 8.0), {"units": "m s-1"})
    lat = 20.0 + 0.1 * np.arange(ny)[:, None] + 0 * np.arange(nx)[None, :]
    lon = -60.0 + 0.1 * np.arange(nx)[None, :] + 0 * np.arange(ny)[:, None]
    ds["XLAT"] = (dims2, np.broadcast_to(lat, (nt, ny, nx)).copy(), {"units": "degree_north"})
    ds["XLONG"] = (dims2, np.broadcast_to(lon, (nt, ny, nx)).copy(), {"units": "degree_east"})
    ds["U"] = (("Time", "bottom_top", "south_north", "west_east_stag"), np.zeros((nt, nz, ny, nx + 1)))
    ds["V"] = (("Time", "bottom_top", "south_north_stag", "west_east"), np.zeros((nt, nz, ny + 1, nx)))
    ds.attrs.update({"TITLE": " OUTPUT FROM WRF V4.4 MODEL", "MP_PHYSICS": np.int32(mp_physics),
                     "USE_THETA_M": np.int32(theta_m), "DX": 3000.0, "DY": 3000.0})
    truth = {"p_w": pw, "p_m": pm, "t_m": t, "qv": qv, "phi_w": phi, "q": q}
    return ds, truth


def pressure_levels(levels=(1000, 925, 850, 700, 500, 300, 200, 100, 50, 20, 10, 5, 1), nlat=2, nlon=3,
                    surface_pressure=None, orography=None):
    """An ERA5-style file on pressure levels with its surface fields (sp, z at the surface, skt,
    u10, v10, lsm, siconc). Levels below the ground hold extrapolated values, as ERA5 does."""
    p = np.asarray(levels, dtype=np.float64)
    sp = np.full((nlat, nlon), 101300.0) if surface_pressure is None else np.asarray(surface_pressure, float)
    zs = np.zeros((nlat, nlon)) if orography is None else np.asarray(orography, float)
    t = _temperature(p[:, None, None] * 100.0, 101300.0, 300.0) + 0.0 * sp[None]
    q = 0.016 * (p[:, None, None] / 1000.0) ** 3 + 3e-6 + 0.0 * sp[None]
    tv = t * (1.0 + 0.608 * q)
    # geopotential from the 1013 hPa sea level up (a fixed atmosphere; the ground cuts it)
    lnp = np.log(np.concatenate([[1013.0], p]))
    tvm = np.concatenate([tv[:1], 0.5 * (tv[:-1] + tv[1:])])
    phi = np.cumsum(287.0597 * tvm * (lnp[:-1, None, None] - lnp[1:, None, None]), axis=0)
    z = np.exp(-((phi / 9.80665 - 3000.0) / 1500.0) ** 2)
    ds = xr.Dataset(coords={"level": ("level", p, {"units": "millibars", "long_name": "pressure_level"}),
                            "latitude": ("latitude", 10.0 + 5.0 * np.arange(nlat), {"units": "degrees_north"}),
                            "longitude": ("longitude", 30.0 + 5.0 * np.arange(nlon), {"units": "degrees_east"})})
    d3, d2 = ("level", "latitude", "longitude"), ("latitude", "longitude")
    ds["t"] = (d3, t, {"units": "K"})
    ds["q"] = (d3, q, {"units": "kg kg**-1"})
    ds["z"] = (d3, phi, {"units": "m**2 s**-2"})
    ds["clwc"] = (d3, 3e-4 * z, {"units": "kg kg**-1"})
    ds["crwc"] = (d3, 2e-4 * z, {"units": "kg kg**-1"})
    ds["ciwc"] = (d3, 1e-5 * np.exp(-((p[:, None, None] - 250.0) / 80.0) ** 2) + 0.0 * sp[None], {"units": "kg kg**-1"})
    ds["cswc"] = (d3, 1e-4 * np.exp(-((p[:, None, None] - 500.0) / 100.0) ** 2) + 0.0 * sp[None],
                  {"units": "kg kg**-1"})
    ds["sp"] = (d2, sp, {"units": "Pa"})
    ds["zs"] = (d2, zs * 9.80665, {"units": "m**2 s**-2", "long_name": "Geopotential at the surface"})
    ds["skt"] = (d2, np.full((nlat, nlon), 301.0), {"units": "K"})
    ds["u10"] = (d2, np.full((nlat, nlon), 3.0), {"units": "m s**-1"})
    ds["v10"] = (d2, np.full((nlat, nlon), 4.0), {"units": "m s**-1"})
    ds["lsm"] = (d2, np.zeros((nlat, nlon)), {"units": "(0 - 1)"})
    return ds


def model_levels(nlev=30, nlat=2, nlon=2):
    """An ERA5-style file on hybrid model levels: hyai/hybi on the half levels (top down, a in
    Pa, the top half level at 0 Pa), lnsp, surface geopotential z, t, q, clwc, ciwc, crwc, cswc."""
    eta = np.linspace(0.0, 1.0, nlev + 1) ** 1.5
    b = np.clip((eta - 0.2) / 0.8, 0.0, 1.0) ** 1.2
    a = (eta - b) * 1.0e5
    a[0] = 0.0
    a = np.maximum(a, 0.0)
    ps = 100000.0 + 1000.0 * np.sin(np.arange(nlat * nlon)).reshape(nlat, nlon)
    ph = a[:, None, None] + b[:, None, None] * ps[None]
    pf = 0.5 * (ph[:-1] + ph[1:])
    t = _temperature(pf, ps[None], 300.0)
    q = 0.016 * (pf / 1.0e5) ** 3 + 3e-6
    zf = 7400.0 * np.log(ps[None] / pf)
    bump = np.exp(-((zf - 3000.0) / 1500.0) ** 2)
    d3, d2 = ("hybrid", "latitude", "longitude"), ("latitude", "longitude")
    ds = xr.Dataset(coords={"hybrid": ("hybrid", np.arange(1, nlev + 1)),
                            "latitude": ("latitude", 45.0 + np.arange(nlat)),
                            "longitude": ("longitude", 5.0 + np.arange(nlon))})
    ds["hyai"] = (("nhyi",), a, {"units": "Pa"})
    ds["hybi"] = (("nhyi",), b, {"units": "1"})
    ds["t"] = (d3, t, {"units": "K"})
    ds["q"] = (d3, q, {"units": "kg kg**-1"})
    ds["clwc"] = (d3, 3e-4 * bump, {"units": "kg kg**-1"})
    ds["crwc"] = (d3, 1e-4 * bump, {"units": "kg kg**-1"})
    ds["ciwc"] = (d3, 1e-5 * np.exp(-((zf - 10000.0) / 2000.0) ** 2), {"units": "kg kg**-1"})
    ds["cswc"] = (d3, 1e-4 * np.exp(-((zf - 6000.0) / 1500.0) ** 2), {"units": "kg kg**-1"})
    ds["lnsp"] = (d2, np.log(ps), {"units": "~"})
    ds["z"] = (d2, np.zeros((nlat, nlon)), {"units": "m**2 s**-2"})
    ds["skt"] = (d2, np.full((nlat, nlon), 300.0), {"units": "K"})
    return ds, {"p_half": ph, "p_full": pf}
