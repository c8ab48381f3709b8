"""Scenes on Dask: lazy blocks of columns, computed on whatever scheduler is current.

``simulate`` hands a Dask-backed scene to ``simulate_lazy``: the scene is rechunked so that
each block holds whole columns (every level in one chunk) and at least ``columns_per_block``
columns, and each block becomes one task that computes it with the in-memory ``simulate`` on
one thread. The result is a lazy Dataset with the scene's horizontal chunking (after the
merging of small blocks). Every column is computed by itself, so the numbers are those of
the in-memory ``simulate``, bit for bit, whatever the chunking, the number of workers and
the order in which blocks finish.

``run_scene`` computes a scene file larger than memory: each task reads its own block from
the file, computes it and returns the (small) result, which the client writes into the
output file as blocks finish, with a bounded number of blocks in flight.
"""

from __future__ import annotations

import math
import os
import re
import sys
import time
import uuid
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

import numpy as np
import xarray as xr

from .compute import simulate_in_memory
from .profiles import merge_top_notes
from .quantities import HEIGHT, PRESSURE, TEMPERATURE
from .variables import find, vertical_dim

if TYPE_CHECKING:
    from .sensors import Sensor

#: Default least number of columns per block: with ~2.5 ms of scheduler work per task and a
#: few tasks per block, 2048 columns (several seconds of computation) keep the scheduler
#: well under 1 % of the work (docs/python.md, "Beyond one machine").
COLUMNS_PER_BLOCK = 2048


def is_lazy(scene: xr.Dataset) -> bool:
    """True when any variable of ``scene`` is a Dask array."""
    return any(v.chunks is not None for v in scene.variables.values())


def layout(scene: xr.Dataset) -> tuple[str, list[str]]:
    """The vertical dim of the scene's levels and its horizontal dims, from the metadata only."""
    found = []
    for q in (PRESSURE, TEMPERATURE, HEIGHT):
        f = find(scene, q)
        if f is None:
            raise ValueError(f"{q.label}: the scene has no such variable (standard_name '{q.label}' or a name "
                             f"among {', '.join(q.short_names)})")
        found.append(f.data)
    vdim = vertical_dim(*found, scene)
    hdims: list[str] = []
    for da in (found[1], found[0], found[2]):
        for d in da.dims:
            if d != vdim and str(d) not in hdims:
                hdims.append(str(d))
    return vdim, hdims


def block_chunks(sizes: dict, hdims: list[str], chunks: dict, columns_per_block: int) -> dict:
    """Horizontal chunk sizes with at least ``columns_per_block`` columns per block.

    The scene's chunks are kept along the inner horizontal dims and grown along the outermost
    one, in whole multiples of its own chunk, until a block holds enough columns (or the dim
    is exhausted). ``chunks`` maps each horizontal dim to its current chunk size.
    """
    out = {d: int(chunks.get(d, sizes[d])) for d in hdims}
    if not hdims:
        return out
    inner = math.prod(out[d] for d in hdims[1:])
    outer = hdims[0]
    need = max(1, math.ceil(columns_per_block / max(inner, 1)))
    step = out[outer]
    out[outer] = min(sizes[outer], max(step, math.ceil(need / step) * step))
    return out


def _scene_chunks(scene: xr.Dataset, hdims: list[str]) -> dict:
    """The first chunk size of each horizontal dim among the scene's Dask variables."""
    out = {}
    for v in scene.variables.values():
        if v.chunks is None:
            continue
        for d, c in zip(v.dims, v.chunks):
            if d in hdims and d not in out:
                out[d] = c[0]
    return out


_INDEX = "__index_"  # variables that tell a block where it lies in the scene (one per horizontal dim)


def _shifted(e: ValueError, offsets: dict) -> ValueError:
    """The error of a block with its pixel indices made those of the whole scene."""
    message = str(e)
    for dim, start in offsets.items():
        message = re.sub(rf"'{re.escape(dim)}': (\d+)", lambda m, d=dim, s=start: f"'{d}': {int(m.group(1)) + s}",
                         message)
    return ValueError(message)


def _compute_block(block: xr.Dataset, sensor, kwargs: dict) -> xr.Dataset:
    """One block in memory, computed as ``simulate`` computes a scene in memory, on the task's own thread."""
    kwargs = dict(kwargs)
    if "__angle" in block:
        kwargs["angle"] = block["__angle"]
        block = block.drop_vars("__angle")
    index = [n for n in block.variables if str(n).startswith(_INDEX)]
    offsets = {str(n)[len(_INDEX):]: int(block[n].values[0]) for n in index}
    try:
        return simulate_in_memory(block.drop_vars(index), sensor, threads=1, **kwargs)
    except ValueError as e:
        raise _shifted(e, offsets) from None


# Global attributes that summarise the columns of a block (the rest do not depend on it): a
# scene computed block by block merges them when the whole is known (``_merged_summaries``).
_SUMMARIES = ("top", "land_emissivity")
_NO_LAND = "none (no land in the scene)"


def _block(block: xr.Dataset, sensor, kwargs: dict) -> xr.Dataset:
    out = _compute_block(block, sensor, kwargs)
    out.attrs = {k: out.attrs[k] for k in _SUMMARIES if k in out.attrs}
    return out


def _merged_summaries(blocks: list[dict], ncol: int) -> dict:
    """The summary attributes of a scene of ``ncol`` columns from those of its blocks; None
    for one that no block has."""
    tops = [b["top"] for b in blocks if "top" in b]
    lands = sorted({b["land_emissivity"] for b in blocks if b.get("land_emissivity", _NO_LAND) != _NO_LAND})
    return {"top": merge_top_notes(tops, ncol) if tops else None,
            "land_emissivity": "; ".join(lands) if lands else _NO_LAND}


def simulate_lazy(scene: xr.Dataset, sensor: Sensor | str, *, angle: float | xr.DataArray | None = None,
                  view: str = "down", clear_sky: bool = False, options: dict | None = None,
                  columns_per_block: int | None = None, **more: Any) -> xr.Dataset:
    """``simulate`` of a Dask-backed scene: a lazy Dataset computed block by block.

    The scene's horizontal chunks are kept, and grown along the outermost horizontal dim to
    at least ``columns_per_block`` columns (default ``COLUMNS_PER_BLOCK``); the levels of a
    column always lie in one block. ``threads`` does not apply: each task computes on one
    thread, and the scheduler's workers give the parallelism.
    """
    cpb = COLUMNS_PER_BLOCK if columns_per_block is None else int(columns_per_block)
    if cpb < 1:
        raise ValueError(f"columns_per_block: {columns_per_block} is not a positive number of columns")
    vdim, hdims = layout(scene)
    sizes = dict(scene.sizes)
    if any(sizes[d] == 0 for d in hdims):
        # No column: nothing to compute, the (empty) result in memory.
        return simulate_in_memory(scene.load(), sensor,
                                  angle=angle.load() if isinstance(angle, xr.DataArray) else angle,
                                  view=view, clear_sky=clear_sky, options=options)
    if isinstance(angle, xr.DataArray):
        scene = scene.assign(__angle=angle)
        angle = None
    # Each block learns where it starts, so that an error names the pixel in the scene.
    scene = scene.assign({f"{_INDEX}{d}": (d, np.arange(sizes[d])) for d in hdims})
    kwargs = dict(angle=angle, view=view, clear_sky=clear_sky, options=options, **more)

    # Whole columns per block, enough of them per block.
    hchunks = block_chunks(sizes, hdims, _scene_chunks(scene, hdims), cpb)
    chunks = {d: (hchunks[d] if d in hchunks else -1) for d in scene.dims}
    scene = scene.chunk(chunks)

    # The structure of the result and its global attributes, from one column computed now.
    first = _compute_block(scene.isel({d: slice(0, 1) for d in hdims}).compute(), sensor, kwargs)
    template = _template(first, scene, hdims, hchunks)
    out = xr.map_blocks(_block, scene, args=(sensor, kwargs), template=template)
    out.attrs = dict(first.attrs)
    return out


def _template(first: xr.Dataset, scene: xr.Dataset, hdims: list[str], hchunks: dict) -> xr.Dataset:
    """A lazy Dataset shaped like the result over the whole scene, chunked like its blocks."""
    import dask.array as da
    data = {}
    for name, v in first.data_vars.items():
        shape = tuple(scene.sizes[d] if d in hdims else v.sizes[d] for d in v.dims)
        chunks = tuple(hchunks[d] if d in hdims else v.sizes[d] for d in v.dims)
        data[name] = (v.dims, da.empty(shape, dtype=v.dtype, chunks=chunks), v.attrs)
    coords = {}
    for name, c in first.coords.items():
        if any(d in hdims for d in c.dims):
            coords[name] = scene.coords[name] if name in scene.coords else c
        else:
            coords[name] = c
    return xr.Dataset(data, coords=coords)


# ---- Scene files larger than memory --------------------------------------------------------

def _read_block(path: str, where: dict, reader: str | None = None, species: dict | None = None) -> xr.Dataset:
    """A block of the scene file, read variable by variable, so that a variable the file
    cannot give (a corrupted compressed chunk) is named with the file and the block; a model
    file's block is then converted by its reader."""
    with xr.open_dataset(path, cache=False) as ds:
        block = ds.isel(where)
        for name, v in block.variables.items():
            try:
                v.load()
            except (RuntimeError, OSError, ValueError) as e:
                rows = ", ".join(f"{d} {w.start}..{w.stop - 1}" for d, w in where.items()) or "the whole scene"
                raise ValueError(f"{path}: variable '{name}' cannot be read in the block {rows}: {e}") from None
    if reader is not None:
        from . import models
        block = models.convert(block, reader, species)
    return block


def _file_block(path: str, where: dict, sensor, kwargs: dict, reader: str | None = None,
                species: dict | None = None) -> xr.Dataset:
    """A task: one block read from the scene file and computed; its result, without attributes.
    An invalid value is reported at its pixel in the whole scene, not in the block."""
    try:
        return _block(_read_block(path, where, reader, species), sensor, kwargs)
    except ValueError as e:
        raise _shifted(e, {d: w.start for d, w in where.items()}) from None


def _blocks(sizes: dict, hdims: list[str], columns_per_block: int) -> list[dict]:
    """The scene's blocks: runs of the outermost horizontal dim holding >= columns_per_block
    columns. When one step of that dim alone holds at least twice that many (a model file's
    single time over its whole domain), each step is cut along the next dim in the same way."""
    if not hdims:
        return [{}]
    inner = math.prod(sizes[d] for d in hdims[1:])
    n = sizes[hdims[0]]
    if len(hdims) > 1 and inner >= 2 * columns_per_block:
        return [{hdims[0]: slice(i, i + 1), **b} for i in range(n)
                for b in _blocks(sizes, hdims[1:], columns_per_block)]
    rows = max(1, math.ceil(columns_per_block / max(inner, 1)))
    return [{hdims[0]: slice(i, min(i + rows, n))} for i in range(0, n, rows)]


def _create_output(path: str, first: xr.Dataset, scene: xr.Dataset, hdims: list[str]):
    """The output netCDF file with every variable of the result defined and the coordinates
    written; the data variables are filled block by block."""
    import netCDF4
    nc = netCDF4.Dataset(path, "w", format="NETCDF4")
    sizes = {**{d: scene.sizes[d] for d in hdims}, **{d: n for d, n in first.sizes.items() if d not in hdims}}
    for d, n in sizes.items():
        nc.createDimension(d, n)

    def define(name, v: xr.Variable, values=None):
        objects = v.dtype.kind == "O" and v.size and not isinstance(v.values.flat[0], (str, bytes))
        if v.dtype.kind in "Mm" or objects:
            # Times and time spans (and cftime objects) as numbers with CF units and calendar,
            # the way xarray writes them; strings stay strings.
            v = xr.conventions.encode_cf_variable(v.copy(data=np.asarray(values if values is not None
                                                                         else v.values)), name=name)
            values = v.values if values is not None else None
        dtype = v.dtype
        if dtype.kind in "UOS":
            var = nc.createVariable(name, str, v.dims)
        else:
            fill = np.nan if dtype.kind == "f" else False
            var = nc.createVariable(name, dtype, v.dims, fill_value=fill)
        for k, a in v.attrs.items():
            var.setncattr(k, a)
        if values is not None:
            if dtype.kind in "UOS":
                for i, x in np.ndenumerate(np.asarray(values)):
                    var[i] = x.decode() if isinstance(x, bytes) else str(x)
            else:
                var[...] = np.asarray(values)
        return var

    # Coordinates: those over horizontal dims come from the scene (whole), the others from
    # the first block's result (the channels).
    coord_names = []
    for name, c in first.coords.items():
        full = scene.coords[name] if any(d in hdims for d in c.dims) and name in scene.coords else c
        define(name, full.variable, full.values)
        coord_names.append(name)
    for name, v in first.data_vars.items():
        var = define(name, v.variable)
        extra = [c for c in coord_names if c not in v.dims and set(first[c].dims) <= set(v.dims)]
        if extra:
            var.setncattr("coordinates", " ".join(extra))
    for k, a in first.attrs.items():
        nc.setncattr(k, a)
    return nc


#: Seconds the scene command waits for a scheduler's first worker.
WORKER_WAIT = 60.0


def _wait_for_workers(client) -> None:
    """Returns when the scheduler has a worker; ValueError after WORKER_WAIT seconds without one
    (the blocks would wait for ever)."""
    if client.nthreads():
        return
    try:
        client.wait_for_workers(1, timeout=WORKER_WAIT)
    except (TimeoutError, OSError) as e:
        raise ValueError(f"the Dask scheduler has no worker: none joined within {WORKER_WAIT:g} s "
                         f"(start workers, or run without --scheduler for a local cluster)") from e


def run_scene(path_in: str | os.PathLike, sensor: Sensor | str, path_out: str | os.PathLike, *,
              client: Any = None, columns_per_block: int | None = None, angle: float | None = None,
              view: str = "down", clear_sky: bool = False, options: dict | None = None,
              in_flight: int | None = None, progress: bool = True,
              on_block: Callable[[int, int, int], Any] | None = None, reader: str | None = None,
              contents: str | None = None, species: dict[str, str] | None = None) -> dict:
    """Computes the scene file ``path_in`` block by block on a Dask cluster into ``path_out``.

    Each task opens the file, reads its block (a run of the outermost horizontal dim of at least
    ``columns_per_block`` columns), computes it on one thread and returns its result; the
    client writes each result into the netCDF file ``path_out`` as it arrives, keeping at most
    ``in_flight`` blocks (default: twice the workers' threads) submitted at once, so that the
    memory of client and workers stays a few blocks whatever the scene's size. A worker that
    dies costs a retry of its blocks. ``client``: a ``distributed.Client`` (default: the
    current one). ``progress``: a progress line on standard error when it is a terminal;
    ``on_block(blocks_done, blocks, columns_done)`` is called after each block is written.
    Returns figures of the run (columns, blocks, seconds, columns per second).
    The output equals ``simulate(xr.open_dataset(path_in), sensor, ...).to_netcdf()`` value for
    value. A model file (WRF, pressure or model levels; ``reader`` names one, else it is
    recognised) is converted block by block by ``fourstream.models``; its blocks are runs of
    the file's outermost horizontal dim (for WRF, Time then south_north).
    """
    from distributed import as_completed
    if client is None:
        from distributed import get_client
        client = get_client()
    from ._output import Output
    path_in = os.path.abspath(os.fspath(path_in))
    path_out = os.fspath(path_out)
    cpb = COLUMNS_PER_BLOCK if columns_per_block is None else int(columns_per_block)
    if cpb < 1:
        raise ValueError(f"--chunks: {columns_per_block} is not a positive number of columns")
    # The output target is checked before anything is computed (and again before the rename).
    output = Output(path_out, inputs=(path_in,))
    _wait_for_workers(client)
    kwargs = dict(angle=angle, view=view, clear_sky=clear_sky, options=options, contents=contents)
    from . import models
    with xr.open_dataset(path_in) as scene:
        reader = models.reader_for(scene, reader)
        if reader is None:
            vdim, hdims = layout(scene)
        else:
            hdims = models.horizontal_dims(scene, reader)
        sizes = dict(scene.sizes)
        blocks = _blocks(sizes, hdims, cpb)
        # The first column, computed here: checks the inputs' names and units before the
        # cluster starts, and gives the structure and attributes of the result.
        one = scene.isel({d: slice(0, 1) for d in hdims}).load()
        first = _compute_block(one if reader is None else models.convert(one, reader, species), sensor, kwargs)
        if reader is None:
            scene_coords = scene.coords.to_dataset().load()
        else:
            # the converted scene's coordinates and the sizes of its horizontal dims
            scene_coords = xr.Dataset({"__shape": (hdims, np.broadcast_to(np.int8(0), [sizes[d] for d in hdims]))},
                                      coords=models.coordinates(scene, reader))
    ncol = math.prod(sizes[d] for d in hdims)
    if in_flight is None:
        threads = sum(client.nthreads().values()) or 1
        in_flight = 2 * threads
    run_id = uuid.uuid4().hex
    start = time.perf_counter()
    done_columns = 0
    with output:
        nc = _create_output(output.name, first, scene_coords, hdims)
        try:
            pending = iter(enumerate(blocks))
            futures = as_completed()
            where_of = {}
            for _ in range(min(in_flight, len(blocks))):
                k, where = next(pending)
                f = client.submit(_file_block, path_in, where, sensor, kwargs, reader, species,
                                  key=f"fourstream-block-{k}-{run_id}", retries=2)
                where_of[f.key] = where
                futures.add(f)
            finished = 0
            summaries = []
            for f in futures:
                result = f.result()
                summaries.append(dict(result.attrs))
                where = where_of.pop(f.key)
                for name, v in result.data_vars.items():
                    index = tuple(where.get(d, slice(None)) for d in v.dims)
                    nc.variables[name][index] = v.values
                f.release()
                finished += 1
                done_columns += math.prod(result.sizes[d] for d in hdims) if hdims else 1
                if progress and sys.stderr.isatty():
                    rate = done_columns / max(time.perf_counter() - start, 1e-9)
                    print(f"\rfourstream: {finished}/{len(blocks)} blocks, {done_columns}/{ncol} columns, "
                          f"{rate:.0f} columns/s", end="", file=sys.stderr, flush=True)
                if on_block is not None:
                    on_block(finished, len(blocks), done_columns)
                nxt = next(pending, None)
                if nxt is not None:
                    k, where = nxt
                    g = client.submit(_file_block, path_in, where, sensor, kwargs, reader, species,
                                      key=f"fourstream-block-{k}-{run_id}", retries=2)
                    where_of[g.key] = where
                    futures.add(g)
            if progress and sys.stderr.isatty():
                print(file=sys.stderr)
            # The first column's summaries, written with the file, give way to the scene's.
            for k, v in _merged_summaries(summaries, ncol).items():
                if v is not None:
                    nc.setncattr(k, v)
                elif k in nc.ncattrs():
                    nc.delncattr(k)
        finally:
            nc.close()
        output.commit()
    seconds = time.perf_counter() - start
    return {"columns": ncol, "blocks": len(blocks), "seconds": seconds, "columns_per_second": ncol / seconds}


# ---- python -m fourstream scene ------------------------------------------------------------

SCENE_USAGE = "python -m fourstream scene"


def scene_main(argv: list[str]) -> int:
    """``python -m fourstream scene IN.nc --sensor NAME --output OUT.nc``: a scene file of any
    size through a Dask cluster, block by block. Exit status 0, or 1 with a one-line message
    (an output that cannot be written is refused before anything is computed, with the
    program's messages); 130 after Ctrl-C, 128 + N after SIGTERM or SIGHUP (no file left)."""
    import argparse

    from ._output import Signalled, check_target

    class Parser(argparse.ArgumentParser):
        def error(self, message):
            raise ValueError(message)

    p = Parser(prog=SCENE_USAGE, description=(
        "Compute a netCDF scene (CF names, see docs/python.md) at a sensor's channels on a Dask "
        "cluster, block by block, writing OUT as blocks finish; memory stays a few blocks."))
    p.add_argument("input", metavar="IN.nc")
    p.add_argument("--sensor", required=True, metavar="NAME",
                   help="catalogue sensor (gmi, amsr2, mhs, atms) or a sensor file (.toml)")
    p.add_argument("--output", required=True, metavar="OUT.nc")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running Dask scheduler (tcp://host:8786); default: a local cluster")
    p.add_argument("--workers", type=int, metavar="N",
                   help="worker processes of the local cluster (default: all cores)")
    p.add_argument("--chunks", type=int, default=COLUMNS_PER_BLOCK, metavar="N",
                   help=f"least columns per block (default {COLUMNS_PER_BLOCK})")
    p.add_argument("--angle", type=float, metavar="DEG",
                   help="zenith angle of every pixel, degrees (default: the scene's sensor_zenith_angle, "
                        "else the channels' nominal incidence)")
    p.add_argument("--view", choices=("down", "up"), default="down")
    p.add_argument("--clear-sky", action="store_true", help="also the clear-sky brightness temperature")
    p.add_argument("--quiet", action="store_true", help="no progress line, no summary")
    p.add_argument("--reader", choices=("wrf", "pressure_levels", "model_levels", "cf"), metavar="NAME",
                   help="the kind of file: wrf, pressure_levels, model_levels or cf (default: recognised from "
                        "its variables)")
    p.add_argument("--species", metavar="VAR=SPECIES,...",
                   help="what each hydrometeor variable of a WRF file holds, for a scheme the reader does "
                        "not know (e.g. QCLOUD=cloud_liquid,QRAIN=rain,QICE=cloud_ice,QSNOW=snow,QGRAUP=graupel)")
    try:
        a = p.parse_args(argv)
        from . import sensors
        if a.sensor.lower().endswith(".toml") or os.sep in a.sensor:
            sensor = sensors.Sensor.from_file(a.sensor)
        else:
            try:
                sensor = sensors.get(a.sensor)
            except KeyError as e:
                raise ValueError(e.args[0]) from None
        if not os.path.exists(a.input):
            raise ValueError(f"{a.input}: no such file")
        if not os.path.isfile(a.input):
            raise ValueError(f"{a.input}: not a regular file")
        if a.workers is not None and a.workers < 1:
            raise ValueError(f"--workers: {a.workers} is not at least 1")
        species = None
        if a.species is not None:
            from .models import parse_species
            species = parse_species(a.species)
        check_target(a.output, inputs=(a.input,))  # before a cluster starts
        import distributed
        if a.scheduler:
            client = distributed.Client(a.scheduler)
            cluster = None
        else:
            cluster = distributed.LocalCluster(n_workers=a.workers or os.cpu_count() or 1, threads_per_worker=1,
                                               processes=True, dashboard_address=None, silence_logs=40)
            client = distributed.Client(cluster)
        try:
            stats = run_scene(a.input, sensor, a.output, client=client, columns_per_block=a.chunks,
                              angle=a.angle, view=a.view, clear_sky=a.clear_sky, progress=not a.quiet,
                              reader=a.reader, species=species)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
        if not a.quiet:
            print(f"{sensor.name}: {stats['columns']} columns in {stats['blocks']} blocks, "
                  f"{stats['seconds']:.1f} s, {stats['columns_per_second']:.0f} columns/s; wrote {a.output}")
        return 0
    except (ValueError, OSError) as e:
        # The command's own words for the argument of simulate it stands for.
        print(f"{SCENE_USAGE}: error: {str(e).replace('pass angle= or', 'pass --angle DEG or')}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except Signalled as e:
        return 128 + e.signum
