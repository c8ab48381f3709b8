"""What a scene may hold: the kinds of quantities, their units and how each input is found.

Every input of ``fourstream.simulate`` is a ``Quantity``: the CF standard names and short
names it goes by and the kinds of units it may carry. ``UNITS`` maps each accepted spelling
of a unit to its conversion to the canonical unit of its kind (``CANONICAL``); ``BOUNDS``
holds the physical range of each quantity in canonical units, from the table of limits the
column-file reader and the C++ front end apply.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import _core, _limits

# ---------------------------------------------------------------------------------------------
# Units: every accepted spelling of each kind of quantity -> (factor, offset) to the canonical
# unit of that kind (value_canonical = value * factor + offset). Spellings are compared after
# dropping "**" and "^" and collapsing blanks, so "kg kg**-1" and "kg kg^-1" read as "kg kg-1".

UNITS: dict[str, dict[str, tuple[float, float]]] = {
    "pressure": {  # hPa
        "Pa": (0.01, 0.0), "pa": (0.01, 0.0), "hPa": (1.0, 0.0), "hpa": (1.0, 0.0),
        "mbar": (1.0, 0.0), "mb": (1.0, 0.0), "millibar": (1.0, 0.0), "kPa": (10.0, 0.0),
    },
    "temperature": {  # K
        "K": (1.0, 0.0), "kelvin": (1.0, 0.0), "Kelvin": (1.0, 0.0), "degK": (1.0, 0.0),
        "degC": (1.0, 273.15), "deg_C": (1.0, 273.15), "celsius": (1.0, 273.15),
        "Celsius": (1.0, 273.15), "\u00b0C": (1.0, 273.15), "C": (1.0, 273.15),
    },
    "height": {  # m
        "m": (1.0, 0.0), "meter": (1.0, 0.0), "meters": (1.0, 0.0), "metre": (1.0, 0.0),
        "metres": (1.0, 0.0), "gpm": (1.0, 0.0), "km": (1000.0, 0.0),
        # geopotential divided by the standard gravity
        "m2 s-2": (1.0 / 9.80665, 0.0), "m2/s2": (1.0 / 9.80665, 0.0),
    },
    "mass_fraction": {  # kg/kg
        "kg kg-1": (1.0, 0.0), "kg/kg": (1.0, 0.0), "1": (1.0, 0.0),
        "g kg-1": (1e-3, 0.0), "g/kg": (1e-3, 0.0),
    },
    "relative_humidity": {  # %
        "%": (1.0, 0.0), "percent": (1.0, 0.0), "1": (100.0, 0.0),
    },
    "mass_concentration": {  # g/m3
        "kg m-3": (1000.0, 0.0), "kg/m3": (1000.0, 0.0), "g m-3": (1.0, 0.0), "g/m3": (1.0, 0.0),
        "mg m-3": (1e-3, 0.0), "mg/m3": (1e-3, 0.0),
    },
    "speed": {  # m/s
        "m s-1": (1.0, 0.0), "m/s": (1.0, 0.0), "km h-1": (1.0 / 3.6, 0.0), "km/h": (1.0 / 3.6, 0.0),
    },
    "angle": {  # degrees
        "degree": (1.0, 0.0), "degrees": (1.0, 0.0), "deg": (1.0, 0.0), "rad": (180.0 / np.pi, 0.0),
        "radian": (180.0 / np.pi, 0.0), "radians": (180.0 / np.pi, 0.0),
    },
    "salinity": {  # psu (g/kg)
        "psu": (1.0, 0.0), "PSU": (1.0, 0.0), "1e-3": (1.0, 0.0), "0.001": (1.0, 0.0),
        "g kg-1": (1.0, 0.0), "g/kg": (1.0, 0.0), "\u2030": (1.0, 0.0), "kg kg-1": (1000.0, 0.0),
    },
    "dimensionless": {"1": (1.0, 0.0), "": (1.0, 0.0)},
}

CANONICAL = {
    "pressure": "hPa", "temperature": "K", "height": "m", "mass_fraction": "kg kg-1",
    "relative_humidity": "%", "mass_concentration": "g m-3", "speed": "m s-1", "angle": "degree",
    "salinity": "psu", "dimensionless": "1",
}


def normalise_units(units: str) -> str:
    u = str(units).replace("**", "").replace("^", "")
    return " ".join(u.split())


@dataclass(frozen=True)
class Quantity:
    """One input of a scene: how to find it and which units it may have."""

    label: str                      # the name used in messages and docs (a CF standard name)
    standard_names: tuple[str, ...]
    short_names: tuple[str, ...]
    kinds: tuple[str, ...]          # unit kinds accepted (keys of UNITS)
    needs_units: bool = True


PRESSURE = Quantity("air_pressure", ("air_pressure",), ("p", "pres", "pressure", "pa", "plev", "pfull"),
                    ("pressure",))
TEMPERATURE = Quantity("air_temperature", ("air_temperature",), ("t", "temp", "temperature", "ta", "tk"),
                       ("temperature",))
HEIGHT = Quantity("height", ("height", "geopotential_height", "altitude", "geopotential"),
                  ("z", "height", "zg", "geopotential_height", "hgt", "alt", "altitude", "gph"), ("height",))

# Humidity, in the order in which they are taken when a scene holds more than one.
HUMIDITIES = {
    "specific": Quantity("specific_humidity", ("specific_humidity",), ("q", "hus", "qv", "sh", "shum"),
                         ("mass_fraction",)),
    "mixing_ratio": Quantity("humidity_mixing_ratio", ("humidity_mixing_ratio",),
                             ("mixing_ratio", "mr", "qvapor"), ("mass_fraction",)),
    "density": Quantity("mass_concentration_of_water_vapor_in_air",
                        ("mass_concentration_of_water_vapor_in_air",),
                        ("rho_v", "rhov", "vapour_density", "vapor_density", "absolute_humidity"),
                        ("mass_concentration",)),
    "relative": Quantity("relative_humidity", ("relative_humidity",), ("rh", "hur", "r", "relhum"),
                         ("relative_humidity",)),
}

# The five hydrometeors: the keyword of fourstream.columns, the middle of their CF names, and
# short names (whose units tell a mass fraction from a mass concentration).
HYDROMETEORS = {
    "cloud_liquid": ("cloud_liquid_water", ("clwc", "clw", "qc", "qcloud", "cloud_liquid", "lwc")),
    "rain": ("rain", ("crwc", "qr", "qrain", "rain", "rwc")),
    "cloud_ice": ("cloud_ice", ("ciwc", "cli", "qi", "qice", "cloud_ice", "iwc")),
    "snow": ("snow", ("cswc", "qs", "qsnow", "snow", "swc")),
    "graupel": ("graupel", ("cgwc", "qg", "qgraup", "qgraupel", "graupel", "gwc")),
}


def hydrometeor_quantity(key: str) -> Quantity:
    middle, short = HYDROMETEORS[key]
    return Quantity(f"mass_fraction_of_{middle}_in_air",
                    (f"mass_fraction_of_{middle}_in_air", f"mass_concentration_of_{middle}_in_air"),
                    short, ("mass_fraction", "mass_concentration"))


SURFACE_TEMPERATURE = Quantity("surface_temperature",
                               ("surface_temperature", "sea_surface_temperature",
                                "sea_surface_skin_temperature"),
                               ("ts", "skt", "tsk", "skintemp", "tsfc", "t_sfc", "sst", "surface_temperature"),
                               ("temperature",))
# When a scene holds more than one of them (a reanalysis file has both skt and sst), the skin
# temperature wins: sst has no value over land.
SURFACE_TEMPERATURE_ORDER = ("tsk", "skintemp", "skt", "ts", "tsfc", "t_sfc", "surface_temperature", "sst")
WIND_SPEED = Quantity("wind_speed", ("wind_speed",), ("wind_speed", "wspd", "ws10", "si10", "sfcwind", "u10m"),
                      ("speed",))
EASTWARD = Quantity("eastward_wind", ("eastward_wind",), ("u10", "uas"), ("speed",))
NORTHWARD = Quantity("northward_wind", ("northward_wind",), ("v10", "vas"), ("speed",))
SURFACE_TYPE = Quantity("surface_type", ("surface_type",), ("surface_type", "sfc_type", "surface"),
                        ("dimensionless",), needs_units=False)
LAND_MASK = Quantity("land_binary_mask", ("land_binary_mask", "land_area_fraction"),
                     ("lsm", "land_mask", "landmask", "land", "sftlf"), ("dimensionless", "relative_humidity"),
                     needs_units=False)
SEA_MASK = Quantity("sea_binary_mask", ("sea_binary_mask",), ("sea_mask", "seamask"), ("dimensionless",),
                    needs_units=False)
EMISSIVITY = Quantity("surface_emissivity", ("surface_emissivity",),
                      ("emissivity", "emis", "surface_emissivity"), ("dimensionless",), needs_units=False)
SALINITY = Quantity("sea_water_salinity", ("sea_water_salinity", "sea_surface_salinity"),
                    ("salinity", "sss", "sos", "so"), ("salinity",), needs_units=False)
SURFACE_PRESSURE = Quantity("surface_air_pressure", ("surface_air_pressure",),
                            ("sp", "ps", "psfc", "surface_pressure", "surface_air_pressure"), ("pressure",))
SURFACE_ALTITUDE = Quantity("surface_altitude", ("surface_altitude",),
                            ("orog", "zs", "surface_altitude", "surface_height", "terrain_height"), ("height",))
SEA_ICE_FRACTION = Quantity("sea_ice_area_fraction", ("sea_ice_area_fraction",),
                            ("siconc", "ci", "seaice", "sic", "sea_ice_fraction"),
                            ("dimensionless", "relative_humidity"), needs_units=False)
SNOW_FRACTION = Quantity("surface_snow_area_fraction", ("surface_snow_area_fraction",),
                         ("snowc", "snow_cover", "snow_fraction", "snc"),
                         ("dimensionless", "relative_humidity"), needs_units=False)
SURFACE_CLASS = Quantity("surface_class", (), ("surface_class", "ice_class", "snow_class"), ("dimensionless",),
                         needs_units=False)
ZENITH = Quantity("sensor_zenith_angle", ("sensor_zenith_angle", "platform_zenith_angle"),
                  ("sensor_zenith_angle", "satzen", "sensor_zenith", "zenith_angle", "incidence_angle"),
                  ("angle",), needs_units=False)

# Surface kinds (the library's codes) and the flag meanings that name them.
SURFACE_CODES = {"ocean": 0, "emissivity": 1, "sea_ice": 2, "snow": 3}
FLAG_WORDS = {
    "ocean": 0, "sea": 0, "water": 0, "open_ocean": 0, "open_water": 0, "sea_water": 0,
    "emissivity": 1, "land": 1,
    "sea_ice": 2, "ice": 2,
    "snow": 3, "snow_covered_land": 3, "snow_cover": 3,
}
# The surface parameter where a scene gives none: the column files' defaults, from the library.
_DEFAULTS = _core.default_surface_parameters()
DEFAULT_EMISSIVITY = _DEFAULTS["emissivity"]
DEFAULT_SALINITY = _DEFAULTS["ocean"]
DEFAULT_CLASS = {2: _DEFAULTS["sea_ice"], 3: _DEFAULTS["snow"]}  # sea ice, snow: the program's default classes

# Physical bounds in canonical units: (lo, hi, lo included), from the table of limits the
# program's column-file reader and the C++ front end apply (fourstream.LIMITS).
BOUNDS = {key: _limits.bounds(name) for key, name in (
    ("air_pressure", "air_pressure"), ("air_temperature", "air_temperature"), ("height", "height"),
    ("specific", "mixing_ratio"), ("mixing_ratio", "mixing_ratio"), ("relative", "relative"),
    ("density", "density"), ("mass_fraction", "mass_fraction"), ("mass_concentration", "mass_concentration"),
    ("surface_temperature", "surface_temperature"), ("wind_speed", "wind_speed"), ("angle", "angle"),
    ("emissivity", "emissivity"), ("salinity", "salinity"))}


def fmt(v: float) -> str:
    """A number as messages show it: 7 significant digits."""
    return f"{float(v):.7g}"
