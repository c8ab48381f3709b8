"""Example scenes, generated at run time with numpy (no files, no downloads).

``tropical_cyclone()`` builds an idealised tropical cyclone over a tropical ocean with a
corner of land: a clear eye, a convective eyewall with graupel, two spiral rain bands, a
stratiform rain shield, an anvil of cloud ice and snow aloft and a melting layer just below
0 degC, on full-height levels from the surface to about 0.05 hPa.  The dataset carries
every input of ``fourstream.simulate`` with its CF standard name and units, so it feeds
straight in.  ``column_water()`` gives the water paths and surface rain rate of a scene, to
check that its numbers are physical.
"""

from __future__ import annotations

import numpy as np
import xarray as xr

from .conversions import moist_air_density_from_specific, saturation_vapour_pressure

__all__ = ["tropical_cyclone", "column_water"]

# Gas constant of dry air and gravity (J kg-1 K-1, m s-2) of the hydrostatic heights, and
# eps = Rd/Rv = 0.622 of the humidity; the moist-air density of the contents is that of
# fourstream.conversions (the column reader's constants, so that a content designed in g/m3
# comes back as designed).
_RD = 287.0
_EPS = 0.622
_G = 9.80665

# Tropical temperature profile (AFGL tropical model atmosphere, Anderson et al. 1986):
# height km, temperature K.  Tropopause (cold point) near 17 km, stratopause near 50 km.
_TROPICAL_Z_KM = np.array([
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 27.5, 30, 32.5, 35, 37.5, 40, 42.5, 45, 47.5, 50, 55, 60, 65, 70, 75, 80])
_TROPICAL_T_K = np.array([
    299.7, 293.7, 287.7, 283.7, 277.0, 270.3, 263.6, 257.0, 250.3, 243.6, 237.0, 230.1,
    223.6, 217.0, 210.3, 203.7, 197.0, 194.8, 198.8, 202.7, 206.7, 210.7, 214.6, 217.0,
    219.2, 221.4, 227.0, 232.3, 237.7, 243.1, 248.5, 254.0, 259.4, 264.8, 269.6, 270.2,
    263.4, 253.1, 236.0, 218.9, 201.8, 184.8])

_DOMAIN_KM = 320.0        # side of the square domain, whatever the number of pixels
_TOP_KM = 70.0            # top of the reference level grid (about 0.05 hPa)
_P_ENV_HPA = 1010.0       # environmental surface pressure
_P_CENTRE_HPA = 950.0     # central pressure
_RMW_KM = 28.0            # radius of maximum wind
_V_MAX = 45.0             # maximum 10-m wind, m/s
_WARM_CORE_K = 12.0       # warm-core anomaly at its centre (10 km) over the eye
_Q_STRAT = 2.5e-6         # stratospheric specific humidity, kg/kg (about 4 ppmv)


def _bump(z, centre, width):
    return np.exp(-(((z - centre) / width) ** 2))


def _smooth_noise(rng: np.random.Generator, x_km, y_km, modes=16):
    """A smooth random field of unit standard deviation: random plane waves of 40-160 km."""
    field = np.zeros(np.broadcast(x_km, y_km).shape)
    for _ in range(modes):
        wavelength = rng.uniform(40.0, 160.0)
        direction = rng.uniform(0.0, 2.0 * np.pi)
        phase = rng.uniform(0.0, 2.0 * np.pi)
        k = 2.0 * np.pi / wavelength
        field += np.cos(k * (np.cos(direction) * x_km + np.sin(direction) * y_km) + phase)
    return field * np.sqrt(2.0 / modes)


def _reference_levels(nlev: int):
    """Reference heights (m) and pressures (hPa) of nlev levels, bottom up.

    The heights are stretched: about 200 m apart at the surface, 0.5-1 km in the
    troposphere, 3 km at the top; the pressures follow hydrostatically from the tropical
    temperature profile."""
    eta = np.linspace(0.0, 1.0, nlev)
    a = 0.15
    z = _TOP_KM * 1000.0 * (a * eta + (1.0 - a) * eta ** 3)
    t = np.interp(z / 1000.0, _TROPICAL_Z_KM, _TROPICAL_T_K)
    tmean = 0.5 * (t[1:] + t[:-1])
    dlnp = -_G * np.diff(z) / (_RD * tmean)
    p = _P_ENV_HPA * np.exp(np.concatenate([[0.0], np.cumsum(dlnp)]))
    return z, p


def tropical_cyclone(nx: int = 64, ny: int = 64, nlev: int = 61, seed: int = 0) -> xr.Dataset:
    """An idealised tropical cyclone over the ocean, with land in one corner.

    Parameters
    ----------
    nx, ny : int
        Pixels east-west and north-south (at least 1 each).  The domain is always
        320 km x 320 km, so the pixel size is 320/nx km by 320/ny km.
    nlev : int
        Levels from the surface to the top (about 0.05 hPa, 70 km); at least 30.
    seed : int
        Seed of the random small-scale structure (the storm's mean structure is fixed).
        The same seed gives the same dataset, bit for bit.

    Returns
    -------
    xr.Dataset
        Dimensions ``("y", "x", "level")``; ``x`` and ``y`` are distances in km from the
        domain centre (east, north), ``level`` counts from the top of the atmosphere (0)
        down to the surface (nlev - 1).  Variables, each with ``standard_name`` and
        ``units``: ``air_pressure`` (Pa), ``air_temperature`` (K), ``height`` (m above the
        surface), ``specific_humidity`` and the five hydrometeor mass fractions (kg kg-1)
        on levels; per pixel ``surface_temperature`` (K), ``wind_speed`` (m s-1, 10 m),
        ``surface_type`` (int8, 0 ocean, 1 emissivity) and ``surface_emissivity`` (used
        where ``surface_type`` is 1).
    """
    nx, ny, nlev = int(nx), int(ny), int(nlev)
    if nx < 1 or ny < 1:
        raise ValueError(f"tropical_cyclone: nx and ny must be at least 1, got {nx} x {ny}")
    if nlev < 30:
        raise ValueError(f"tropical_cyclone: nlev must be at least 30, got {nlev}")
    rng = np.random.default_rng(seed)

    # Horizontal grid (km) and the storm's polar coordinates.
    x = (np.arange(nx) + 0.5) * (_DOMAIN_KM / nx) - _DOMAIN_KM / 2.0
    y = (np.arange(ny) + 0.5) * (_DOMAIN_KM / ny) - _DOMAIN_KM / 2.0
    xx, yy = np.meshgrid(x, y)                       # (ny, nx)
    xc, yc = -15.0, -10.0                            # storm centre, km
    r = np.hypot(xx - xc, yy - yc)
    theta = np.arctan2(yy - yc, xx - xc)

    noise = _smooth_noise(rng, xx, yy)
    noise2 = _smooth_noise(rng, xx, yy)
    strong_side = rng.uniform(0.0, 2.0 * np.pi)      # azimuth of the strongest eyewall

    # Horizontal structure, each between 0 and about 1.
    eye = np.exp(-((r / 17.0) ** 4))                 # 1 in the eye, 0 outside ~22 km
    eyewall = np.exp(-(((r - (_RMW_KM + 4.0)) / 9.0) ** 2))
    eyewall *= (1.0 + 0.35 * np.cos(theta - strong_side)) / 1.35
    # Two logarithmic spiral bands (pitch 18 deg) between about 50 and 220 km.
    spiral = theta - np.log(np.maximum(r, 1.0) / _RMW_KM) / np.tan(np.radians(18.0))
    bands = (0.5 + 0.5 * np.cos(2.0 * spiral)) ** 6
    bands *= np.exp(-(((r - 120.0) / 75.0) ** 2)) * (1.0 - np.exp(-((np.maximum(r - 30.0, 0.0) / 25.0) ** 2)))
    convective = (eyewall + 0.55 * bands) * np.exp(0.25 * noise) * (1.0 - eye)
    convective = np.clip(convective, 0.0, 1.3)
    stratiform = (np.exp(-r / 90.0) + 0.3 * bands) * np.exp(0.3 * noise2) * (1.0 - eye)
    stratiform = np.clip(stratiform, 0.0, 1.0)
    anvil = np.exp(-((r / 170.0) ** 2)) * (1.0 - 0.8 * eye) * np.exp(0.2 * noise2)

    # Land in the north-east corner, behind a wavy coast; its emissivity varies with the soil.
    land = (xx + yy) > 190.0 + 20.0 * np.sin(xx / 25.0)
    emissivity = np.clip(0.93 + 0.03 * noise, 0.85, 0.98)

    # Surface: pressure (Holland 1980 profile), sea-surface temperature cooled under the
    # storm, a Rankine-like 10-m wind (calm eye, maximum at the radius of maximum wind, r^-0.5
    # outside) with a motion asymmetry, slower over land.
    p_surf = _P_CENTRE_HPA + (_P_ENV_HPA - _P_CENTRE_HPA) * np.exp(-((_RMW_KM / np.maximum(r, 0.1)) ** 1.5))
    sst = 302.0 - 1.5 * np.exp(-((r / 100.0) ** 2)) + 0.2 * noise
    wind = np.where(r < _RMW_KM, _V_MAX * r / _RMW_KM, _V_MAX * np.sqrt(_RMW_KM / np.maximum(r, _RMW_KM)))
    wind = wind + 4.0 * np.cos(theta - strong_side) * np.minimum(r / _RMW_KM, 1.0)
    wind = np.clip(np.where(land, 0.6 * wind, wind), 0.0, None)
    t_surf = np.where(land, 303.0 + 1.0 * noise2 - 3.0 * stratiform, sst)

    # Vertical grid: hybrid levels (pressure-following near the surface, fixed pressure above
    # 200 hPa), heights from the hydrostatic equation with the column's virtual temperature.
    z_ref, p_ref = _reference_levels(nlev)           # bottom up
    b = np.clip((p_ref - 200.0) / (p_ref[0] - 200.0), 0.0, 1.0) ** 1.5
    p = p_ref + b * (p_surf[..., None] - p_ref[0])   # (ny, nx, nlev), hPa
    # The warm core follows the surface pressure deficit, which it balances hydrostatically:
    # above the tropopause the levels of equal pressure lie at about the same height over the
    # eye as outside the storm.
    deficit = (_P_ENV_HPA - p_surf) / (_P_ENV_HPA - _P_CENTRE_HPA)
    z = np.broadcast_to(z_ref, p.shape).copy()
    q = np.zeros_like(p)
    for _ in range(4):                               # temperature depends on height: iterate
        zkm = z / 1000.0
        t = np.interp(zkm, _TROPICAL_Z_KM, _TROPICAL_T_K)
        t = t + _WARM_CORE_K * deficit[..., None] * _bump(zkm, 10.0, 5.0)         # warm core
        t = t - 1.5 * stratiform[..., None] * (zkm < 1.0)                         # rain-cooled air
        t = t + (t_surf[..., None] - t[..., :1]) * np.exp(-zkm / 0.3) * 0.5       # surface layer
        z = _hydrostatic_heights(p, t, q)
        q = _humidity(p, t, z, np.zeros_like(p), eye)
    zkm = z / 1000.0

    # Hydrometeor contents (g/m3).  Frozen precipitation melts between 0 and +3 degC.
    frozen = np.clip((276.15 - t) / 3.0, 0.0, 1.0)
    conv = convective[..., None]
    strat = stratiform[..., None]
    anv = anvil[..., None]
    rain_rate = 14.0 * conv + 4.0 * strat                                   # mm/h at the surface
    rain = 0.072 * rain_rate ** 0.88 * (1.0 - frozen)                       # Sekhon and Srivastava
    below_homogeneous = np.clip((t - 248.0) / 10.0, 0.0, 1.0)               # liquid dies out by -25 degC
    cloud_base = np.clip((zkm - 0.5) / 1.0, 0.0, 1.0)
    cloud_liquid = (0.35 * conv + 0.06 * strat) * cloud_base * below_homogeneous
    graupel = 0.4 * conv * _bump(zkm, 6.5, 1.5) * frozen
    snow = (0.3 * conv + 0.25 * strat + 0.1 * anv) * _bump(zkm, 8.0, 2.0) * frozen
    cloud_ice = (0.12 * conv + 0.08 * anv) * _bump(zkm, 12.0, 2.0) * np.clip((253.0 - t) / 5.0, 0.0, 1.0)
    # Clouds stay in the troposphere: nothing above the cold point (the warm stratopause
    # would otherwise count as liquid-water temperatures).
    troposphere = zkm < np.take_along_axis(zkm, np.argmin(t, axis=-1)[..., None], axis=-1)
    cloud_liquid, rain, graupel, snow, cloud_ice = (
        np.where(troposphere, c, 0.0) for c in (cloud_liquid, rain, graupel, snow, cloud_ice))
    condensate = cloud_liquid + rain + graupel + snow + cloud_ice

    q = _humidity(p, t, z, condensate, eye)
    z = _hydrostatic_heights(p, t, q)               # with the final humidity
    rho = moist_air_density_from_specific(p, t, q) * 1000.0                              # g/m3
    fractions = {name: c / rho for name, c in (
        ("cloud_liquid", cloud_liquid), ("rain", rain), ("cloud_ice", cloud_ice),
        ("snow", snow), ("graupel", graupel))}

    def top_down(a):
        return np.ascontiguousarray(a[..., ::-1])

    dims3 = ("y", "x", "level")
    dims2 = ("y", "x")
    mass = "kg kg-1"
    data_vars = {
        "air_pressure": (dims3, top_down(p * 100.0),
                         {"standard_name": "air_pressure", "units": "Pa"}),
        "air_temperature": (dims3, top_down(t),
                            {"standard_name": "air_temperature", "units": "K"}),
        "height": (dims3, top_down(z),
                   {"standard_name": "height", "units": "m",
                    "long_name": "height of the level above the surface"}),
        "specific_humidity": (dims3, top_down(q),
                              {"standard_name": "specific_humidity", "units": mass}),
        "cloud_liquid_water": (dims3, top_down(fractions["cloud_liquid"]),
                               {"standard_name": "mass_fraction_of_cloud_liquid_water_in_air",
                                "units": mass}),
        "rain": (dims3, top_down(fractions["rain"]),
                 {"standard_name": "mass_fraction_of_rain_in_air", "units": mass}),
        "cloud_ice": (dims3, top_down(fractions["cloud_ice"]),
                      {"standard_name": "mass_fraction_of_cloud_ice_in_air", "units": mass}),
        "snow": (dims3, top_down(fractions["snow"]),
                 {"standard_name": "mass_fraction_of_snow_in_air", "units": mass}),
        "graupel": (dims3, top_down(fractions["graupel"]),
                    {"standard_name": "mass_fraction_of_graupel_in_air", "units": mass}),
        "surface_temperature": (dims2, t_surf,
                                {"standard_name": "surface_temperature", "units": "K"}),
        "wind_speed": (dims2, wind,
                       {"standard_name": "wind_speed", "units": "m s-1",
                        "long_name": "wind speed 10 m above the surface"}),
        "surface_type": (dims2, np.where(land, 1, 0).astype(np.int8),
                         {"long_name": "surface kind", "flag_values": np.array([0, 1, 2, 3], np.int8),
                          "flag_meanings": "ocean emissivity sea_ice snow"}),
        "surface_emissivity": (dims2, emissivity,
                               {"long_name": "surface emissivity (used where surface_type is 1)",
                                "units": "1"}),
    }
    coords = {
        "x": ("x", x, {"units": "km", "long_name": "distance east of the domain centre",
                       "axis": "X"}),
        "y": ("y", y, {"units": "km", "long_name": "distance north of the domain centre",
                       "axis": "Y"}),
        "level": ("level", np.arange(nlev),
                  {"long_name": "level index, 0 at the top of the atmosphere"}),
    }
    attrs = {
        "title": "idealised tropical cyclone",
        "source": "fourstream.examples.tropical_cyclone",
        "seed": int(seed),
        "storm_centre_km": np.array([xc, yc]),
        "comment": ("Eye, eyewall, spiral rain bands, anvil and melting layer over a tropical "
                    "ocean (AFGL tropical atmosphere) with land in the north-east corner."),
        "Conventions": "CF-1.8",
    }
    return xr.Dataset(data_vars, coords, attrs)


def _hydrostatic_heights(p, t, q):
    """Heights (m) of levels given bottom up, from the surface at 0: each layer is
    (Rd Tv / g) ln(p_bottom / p_top) thick, Tv the mean virtual temperature of its levels."""
    tv = t * (1.0 + 0.608 * q)
    tv_mean = 0.5 * (tv[..., 1:] + tv[..., :-1])
    dz = _RD * tv_mean / _G * np.log(p[..., :-1] / p[..., 1:])
    return np.concatenate([np.zeros(p.shape[:-1] + (1,)), np.cumsum(dz, axis=-1)], axis=-1)


def _humidity(p, t, z, condensate, eye):
    """Specific humidity (kg/kg): a tropical relative-humidity profile, near saturation in
    cloud, dry in the eye's subsiding air, a constant 4 ppmv above the cold point."""
    zkm = z / 1000.0
    rh = np.interp(zkm, [0.0, 2.0, 6.0, 10.0, 15.0, 20.0], [0.85, 0.75, 0.55, 0.40, 0.35, 0.35])
    rh = rh * (1.0 - 0.45 * eye[..., None] * (zkm > 2.0))
    rh = rh + (0.98 - rh) * np.clip(condensate / 0.02, 0.0, 1.0)
    e = rh * saturation_vapour_pressure(t)
    q = _EPS * e / (p - (1.0 - _EPS) * e)
    cold = np.argmin(t, axis=-1)[..., None]
    above = np.arange(t.shape[-1]) > cold
    return np.where(above, _Q_STRAT, np.maximum(q, _Q_STRAT))


def column_water(scene: xr.Dataset) -> xr.Dataset:
    """Liquid and ice water paths and the surface rain rate of a scene from this module.

    Parameters
    ----------
    scene : xr.Dataset
        A dataset shaped as ``tropical_cyclone()`` returns (mass fractions in kg/kg,
        pressure in Pa, levels along ``level``).

    Returns
    -------
    xr.Dataset
        ``liquid_water_path`` (cloud liquid and rain) and ``ice_water_path`` (cloud ice,
        snow and graupel) in kg/m2, each layer taking the mean content of its two levels;
        ``rain_rate`` (mm/h) at the lowest level from its rain content by
        R = (W / 0.072)^(1/0.88) (Sekhon and Srivastava 1971).
    """
    p = scene["air_pressure"].values / 100.0
    t = scene["air_temperature"].values
    q = scene["specific_humidity"].values
    z = scene["height"].values
    rho = moist_air_density_from_specific(p, t, q)                               # kg/m3
    dz = np.abs(np.diff(z, axis=-1))

    def path(names):
        c = sum(scene[n].values for n in names) * rho               # kg/m3 on levels
        return np.sum(0.5 * (c[..., 1:] + c[..., :-1]) * dz, axis=-1)

    lowest = np.argmax(p, axis=-1)[..., None]
    rain_g = np.take_along_axis(scene["rain"].values * rho * 1000.0, lowest, axis=-1)[..., 0]
    dims = scene["air_pressure"].dims[:-1]
    return xr.Dataset({
        "liquid_water_path": (dims, path(["cloud_liquid_water", "rain"]),
                              {"units": "kg m-2", "long_name": "cloud liquid water and rain path"}),
        "ice_water_path": (dims, path(["cloud_ice", "snow", "graupel"]),
                           {"units": "kg m-2", "long_name": "cloud ice, snow and graupel path"}),
        "rain_rate": (dims, (rain_g / 0.072) ** (1.0 / 0.88),
                      {"units": "mm h-1", "long_name": "rain rate at the lowest level"}),
    }, coords={k: scene.coords[k] for k in dims if k in scene.coords})
