"""Finding a scene's variables: by CF standard name, else by a short name, with their units.

``find`` returns the variable holding a ``Quantity`` as a ``Found`` (its name, data and unit
conversion to the canonical unit); ``vertical_dim`` tells which dim of the level variables
is the vertical one.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import xarray as xr

from .quantities import SURFACE_TEMPERATURE, SURFACE_TEMPERATURE_ORDER, UNITS, Quantity, normalise_units

VERTICAL_NAMES = ("level", "levels", "lev", "plev", "nlev", "ilev", "hlev", "half_level", "full_level",
                  "model_level", "model_level_number", "z", "height", "altitude", "bottom_top",
                  "bottom_top_stag", "nz", "k", "pressure", "isobaricinhpa", "layer", "vertical")
VERTICAL_STANDARD_NAMES = ("air_pressure", "height", "altitude", "model_level_number",
                           "atmosphere_hybrid_sigma_pressure_coordinate", "atmosphere_sigma_coordinate",
                           "atmosphere_hybrid_height_coordinate", "geopotential_height")


# ---------------------------------------------------------------------------------------------
# Finding variables


@dataclass
class Found:
    """A variable found in the scene, with its name there and its unit conversion."""

    quantity: Quantity
    name: str
    data: xr.DataArray
    standard_name: str          # the one it carries, or the quantity's label
    kind: str                   # unit kind
    units: str                  # as written in the scene
    factor: float
    offset: float

    @property
    def label(self) -> str:
        return f"{self.standard_name} '{self.name}'"

    def canonical(self, values: np.ndarray) -> np.ndarray:
        v = np.asarray(values, dtype=np.float64)
        if self.factor == 1.0 and self.offset == 0.0:
            return v.copy()
        return v * self.factor + self.offset


def find(scene: xr.Dataset, q: Quantity, allowed_dims: set | None = None) -> Found | None:
    """The variable holding quantity ``q``: by standard name, else by short name.

    With ``allowed_dims``, variables with other dimensions are passed over (a 10 m wind must
    not be taken from a wind profile). Two variables with the same standard name, or two short
    names for one quantity, raise ValueError.
    """
    def fits(v):
        return allowed_dims is None or set(v.dims) <= allowed_dims

    for sn in q.standard_names:
        hits = [(n, v) for n, v in scene.data_vars.items() if v.attrs.get("standard_name") == sn and fits(v)]
        if not hits:
            hits = [(n, v) for n, v in scene.coords.items() if v.attrs.get("standard_name") == sn and fits(v)]
        if len(hits) > 1:
            names = ", ".join(f"'{n}'" for n, _ in hits)
            raise ValueError(f"{sn}: the scene has more than one variable with this standard name ({names})")
        if hits:
            name, v = hits[0]
            return _with_units(q, str(name), v, sn)

    shorts = {s.lower() for s in q.short_names}
    for group in (scene.data_vars, scene.coords):
        hits = []
        for n, v in group.items():
            if str(n).lower() not in shorts or not fits(v):
                continue
            sn = v.attrs.get("standard_name")
            if sn is not None and sn not in q.standard_names:
                continue  # a variable of that name that says it is something else
            if group is scene.coords and n in scene.dims and "units" not in v.attrs:
                continue  # an index coordinate, not a quantity
            hits.append((str(n), v))
        if len(hits) > 1:
            names = ", ".join(f"'{n}'" for n, _ in hits)
            raise ValueError(f"{q.label}: more than one variable could be it ({names}); give one of them the "
                             f"attribute standard_name = '{q.label}'")
        if hits:
            return _with_units(q, hits[0][0], hits[0][1], q.label, by_standard_name=False)
    return None


def _with_units(q: Quantity, name: str, v: xr.DataArray, standard_name: str,
                by_standard_name: bool = True) -> Found:
    if "units" not in v.attrs:
        if not q.needs_units:
            return Found(q, name, v, standard_name, q.kinds[0], "", 1.0, 0.0)
        spellings = sorted({u for k in q.kinds for u in UNITS[k]})
        raise ValueError(f"{standard_name} '{name}': no units attribute (give one of: {', '.join(spellings)})")
    units = str(v.attrs["units"])
    u = normalise_units(units)
    kinds = q.kinds
    if by_standard_name and standard_name.startswith("mass_fraction_of_"):
        kinds = ("mass_fraction",)
    elif by_standard_name and standard_name.startswith("mass_concentration_of_"):
        kinds = ("mass_concentration",)
    if standard_name == "geopotential" and u not in ("m2 s-2", "m2/s2"):
        raise ValueError(f"geopotential '{name}': units '{units}' are not those of a geopotential (m2 s-2)")
    for kind in kinds:
        if u in UNITS[kind]:
            factor, offset = UNITS[kind][u]
            if not by_standard_name and kind == "mass_concentration" and len(q.standard_names) > 1:
                standard_name = q.standard_names[1]  # a hydrometeor's concentration, told by its units
            return Found(q, name, v, standard_name, kind, units, factor, offset)
    spellings = sorted({x for k in kinds for x in UNITS[k]})
    raise ValueError(f"{standard_name} '{name}': unknown units '{units}' (accepted: {', '.join(spellings)})")


def vertical_dim(p: xr.DataArray, t: xr.DataArray, z: xr.DataArray, scene: xr.Dataset) -> str:
    """The dim the three level variables share that is the vertical one."""
    common = [d for d in t.dims if d in p.dims and d in z.dims]
    if len(common) == 1:
        return str(common[0])
    if not common:
        raise ValueError("air_pressure, air_temperature and height share no dimension: the levels must lie along "
                         "one dimension that all three have")
    marked = []
    for d in common:
        c = scene.coords.get(d)
        if c is not None and (str(c.attrs.get("axis", "")).upper() == "Z" or "positive" in c.attrs
                              or c.attrs.get("standard_name") in VERTICAL_STANDARD_NAMES):
            marked.append(d)
    if len(marked) == 1:
        return str(marked[0])
    named = [d for d in common if str(d).lower() in VERTICAL_NAMES]
    if len(named) == 1:
        return str(named[0])
    raise ValueError(f"cannot tell the vertical dimension among {', '.join(map(str, common))}: give its "
                     "coordinate the attribute axis = 'Z'")


def find_surface_temperature(scene: xr.Dataset, hset: set) -> Found | None:
    """The skin or sea-surface temperature: by standard name, else the first of the short
    names in the order of SURFACE_TEMPERATURE_ORDER that the scene has."""
    q = SURFACE_TEMPERATURE
    f = find(scene, Quantity(q.label, q.standard_names, (), q.kinds), hset)
    if f is not None:
        return f
    for name in SURFACE_TEMPERATURE_ORDER:
        f = find(scene, Quantity(q.label, q.standard_names, (name,), q.kinds), hset)
        if f is not None:
            return f
    return None
