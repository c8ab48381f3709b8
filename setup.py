"""Builds fourstream._core with the project's CMake build and puts it into the package.

The extension is the CMake target fourstream_python (the static libraries linked into a
pybind11 module with the project's exact-arithmetic flags). The build directory is build/pip,
configured here without tests; or $FOURSTREAM_BUILD_DIR, an existing configured build (e.g.
build/release), whose settings are left as they are and whose target is only brought up to date.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))


def version() -> str:
    """The version, from the one place it is set (include/fourstream/version.h)."""
    with open(os.path.join(ROOT, "include", "fourstream", "version.h"), encoding="utf-8") as f:
        return re.search(r'^#define FOURSTREAM_VERSION "([0-9.]+)"$', f.read(), re.M).group(1)


class BuildWithCMake(build_py):
    def run(self):
        super().run()
        build = os.environ.get("FOURSTREAM_BUILD_DIR")
        if build is None:
            build = os.path.join(ROOT, "build", "pip")
            subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                                   "-DFOURSTREAM_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build, "--target", "fourstream_python",
                               "-j", str(os.cpu_count() or 1)])
        built = glob.glob(os.path.join(build, "python", "fourstream", "_core*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one _core module in {build}/python/fourstream, found {built}")
        target = os.path.join(self.build_lib, "fourstream")
        os.makedirs(target, exist_ok=True)
        shutil.copy2(built[0], target)


setup(version=version(), cmdclass={"build_py": BuildWithCMake})
