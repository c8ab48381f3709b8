"""Brightness temperatures of whole scenes held in xarray Datasets.

``simulate`` finds the atmosphere, the surface and the viewing geometry of every column of a
Dataset (by CF ``standard_name``, else by a short variable name), converts their units to the
library's (hPa, K, m, g/m3), computes every column at the channels of a sensor with
``fourstream.columns`` and returns the brightness temperatures as a CF-style Dataset.

This is where the way of computing is chosen: a model file is first turned into a CF scene
by its reader (``fourstream.models``); a scene held in memory is computed by
``compute.simulate_in_memory``, a Dask-backed one lazily, block by block, by
``distributed.simulate_lazy`` (whose blocks are computed in memory the same way). The
steps live in their own modules: ``quantities`` (units), ``variables`` (finding variables),
``profiles`` (the scene as columns), ``conversions`` (to the library's inputs) and
``compute`` (computing and the result).
"""

from __future__ import annotations

import xarray as xr
from numpy.typing import ArrayLike

from . import models
from .compute import simulate_in_memory
from .conversions import CONTENTS
from .distributed import simulate_lazy
from .sensors import Sensor

__all__ = ["simulate", "CONTENTS"]


def _lazy(scene, angle) -> bool:
    """A Dask-backed scene (or angle): any of its variables is a Dask array."""
    arrays = list(scene.variables.values()) if isinstance(scene, xr.Dataset) else []
    if isinstance(angle, xr.DataArray):
        arrays.append(angle.variable)
    return any(v.chunks is not None for v in arrays)


def simulate(scene: xr.Dataset, sensor: Sensor | str, *, angle: float | ArrayLike | xr.DataArray | None = None,
             view: str = "down", clear_sky: bool = False, threads: int | None = None, options: dict | None = None,
             columns_per_block: int | None = None, reader: str | None = None, contents: str | None = None,
             top: str | dict | None = "climatology", species: dict[str, str] | None = None) -> xr.Dataset:
    """Brightness temperatures of every column of a scene at the channels of a sensor.

    Parameters
    ----------
    scene : xarray.Dataset
        Pressure, temperature and height on levels, one humidity, optional hydrometeors and
        surface variables, found by CF standard name or short name and converted by their
        ``units`` attribute (see docs/python.md, "Variables and units"). Any horizontal
        dimensions, or a single column.
    sensor : Sensor or str
        A sensor of ``fourstream.sensors`` or its catalogue name.
    angle : float or xarray.DataArray, optional
        Zenith angle (degrees) for every pixel, overriding the scene's
        ``sensor_zenith_angle`` and the channels' nominal incidence.
    view : {"down", "up"}
        From the top of the atmosphere looking down, or from the surface looking up.
    clear_sky : bool
        Also compute ``brightness_temperature_clear_sky``, every hydrometeor set to zero.
    threads : int, optional
        Threads of the computation (None: all cores); the results do not depend on it.
    options : dict, optional
        Column options of ``fourstream.columns``: reflection, mixing_rule, rain_n0,
        graupel_density, snow_distribution, ice_distribution.
    columns_per_block : int, optional
        For a Dask-backed scene: the least number of columns of a block (default
        ``fourstream.distributed.COLUMNS_PER_BLOCK``); smaller chunks are merged. The result
        is then lazy, with the scene's horizontal chunking, and computed on the current Dask
        scheduler, one thread per task (``threads`` does not apply); its values are those of
        the in-memory computation, bit for bit.
    reader : str, optional
        A model file's reader ("wrf", "pressure_levels", "model_levels"; "cf": none). By
        default a WRF or reanalysis file is recognised by its variables and converted by
        ``fourstream.models`` first (a Dask-backed one is then read into memory).
    species : dict, optional
        For a WRF file whose microphysics scheme the reader does not know: what each
        hydrometeor variable holds, e.g. ``{"QCLOUD": "cloud_liquid", "QRAIN": "rain"}``.
    contents : {"levels", "pressure_weighted", "centred"}, optional
        How hydrometeor mass fractions become the contents of the layers between levels.
        "levels" (default; a scene's ``contents`` attribute may name the other): each level's
        g/m3 (mass fraction times the moist-air density), and each layer the mean of its two
        levels, so the top and bottom levels count half. "pressure_weighted": each layer's
        mass fraction (its own, or the mean of its two levels') times dp / (g dz), so the
        column holds the sum of q dp / g of the scene (the water of a model's layers, exactly).
        "centred": contents on levels fill layers centred on them (the library's levels
        become the half levels between the scene's), each layer holding its level's water,
        the end levels in full.
    top : "climatology", an atmosphere's name, dict or None
        The air above the scene's top: a column whose top lies below 1 hPa
        (``fourstream.climatology.TOP_PRESSURE``) is extended upward with the AFGL atmosphere
        of its latitude and month ("climatology"), a named one ("tropical", ...,
        "us_standard") or a profile given as a dict (height m, pressure hPa, temperature K,
        mixing_ratio kg/kg, from the ground up), joined without a step; a UserWarning and the
        attribute ``top`` say how far. None: the scene as it is.

    Returns
    -------
    xarray.Dataset
        ``brightness_temperature`` (horizontal dims..., channel), ``solver``,
        ``sensor_zenith_angle``, ``liquid_water_path``, ``ice_water_path`` and with
        ``clear_sky`` ``brightness_temperature_clear_sky``; channel coordinates ``channel``,
        ``frequency``, ``sideband_offset``, ``second_sideband_offset``, ``polarization``.

    Raises
    ------
    ValueError
        A missing input, unknown units or an impossible value, naming the variable, the value
        and the pixel. A computation the library cannot complete is not an error: its
        brightness temperature is NaN with solver "failed", and a RuntimeWarning names it.
    """
    if isinstance(scene, xr.Dataset):
        name = models.reader_for(scene, reader)
        if name is not None:
            scene = models.convert(scene.load() if _lazy(scene, None) else scene, name, species)
    if _lazy(scene, angle):
        # A Dask-backed scene: a lazy result, computed block by block where the scheduler says.
        return simulate_lazy(scene, sensor, angle=angle, view=view, clear_sky=clear_sky, options=options,
                             columns_per_block=columns_per_block, contents=contents, top=top)
    # the warnings about the scene name the caller of simulate
    return simulate_in_memory(scene, sensor, angle=angle, view=view, clear_sky=clear_sky, threads=threads,
                              options=options, contents=contents, top=top, stacklevel=4)
