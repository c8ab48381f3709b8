"""fourstream: microwave brightness temperatures of atmospheric columns and whole scenes.

Low level, in the library's units (hPa, K, m, g/m3): ``column``, ``columns``,
``read_column``. Scenes as xarray Datasets with CF names: ``simulate``, ``jacobian``.
Instruments: ``sensors``. Pictures: ``plot`` (matplotlib, imported when first used).
Generated example scenes: ``examples`` (formerly ``scenes``, a name still importable).
Scenes on a Dask cluster: ``simulate`` of a Dask-backed scene, ``distributed.run_scene``.
"""

try:
    import numpy as _numpy  # noqa: F401
except ImportError as _e:  # pragma: no cover - exercised by a test in a bare interpreter
    raise ImportError(
        "fourstream needs numpy, which this Python cannot import "
        f"({_e}). On Debian: apt-get install python3-numpy python3-xarray python3-netcdf4, and run "
        "/usr/bin/python3 (another python3 earlier on PATH may not see Debian's packages)."
    ) from None

from . import _core
from ._limits import TABLE as LIMITS
from ._lowlevel import SOLVERS, SURFACES, arguments, column, columns, read_column

__version__ = _core.version

__all__ = ["LIMITS", "SOLVERS", "SURFACES", "arguments", "column", "columns", "read_column", "simulate",
           "jacobian", "sensors", "plot", "examples", "distributed", "__version__"]


def __getattr__(name):
    # The modules that need xarray or matplotlib are imported when first used, so that the
    # low level works with numpy alone.
    import importlib
    if name in ("sensors", "plot", "examples", "distributed", "scenes"):
        return importlib.import_module(f".{name}", __name__)
    if name == "simulate":
        return importlib.import_module(".scene", __name__).simulate
    if name == "jacobian":
        return importlib.import_module("._jacobian", __name__).jacobian
    raise AttributeError(f"module 'fourstream' has no attribute {name!r}")
