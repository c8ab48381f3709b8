"""The former name of ``fourstream.examples`` (the generated example scenes), kept so that
code written for it goes on working; new code imports ``fourstream.examples``."""

import warnings

from .examples import *  # noqa: F401,F403
from .examples import __all__  # noqa: F401

warnings.warn("fourstream.scenes is now fourstream.examples", DeprecationWarning, stacklevel=2)
