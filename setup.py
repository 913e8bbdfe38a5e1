"""Builds the extension module `virudozi._virudozi` with CMake.

The version is the CMake project's. CMake configures only what the module
needs (no tests, benchmarks or tool), in a build folder of its own, and the
module it links goes into the wheel next to the pure-Python package, with
the default look-up tables the build calibrated (virudozi/share/virudozi).
Environment: CMAKE_BUILD_PARALLEL_LEVEL caps the build jobs (default: all
cores); VIRUDOZI_CMAKE_ARGS adds configure options.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*virudozi\s+VERSION\s+([0-9][0-9.]*)", text)
    if match is None:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-DVIRUDOZI_BUILD_PYTHON=ON",
            "-DVIRUDOZI_BUILD_TOOLS=OFF",
            "-DVIRUDOZI_BUILD_TESTS=OFF",
            "-DVIRUDOZI_BUILD_BENCH=OFF",
            "-DVIRUDOZI_BUILD_PAGE=OFF",
            # A newer compiler's new warning must not stop an install.
            "-DVIRUDOZI_WERROR=OFF",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("VIRUDOZI_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target, "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "virudozi").glob("_virudozi*.so"))
        if len(built) != 1:
            raise RuntimeError("expected one built module in %s, found %s" % (build, built))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        # The calibrated default tables the build made, where the module
        # looks for its data: share/virudozi beside it.
        data = target.parent / "share" / "virudozi"
        shutil.rmtree(data, ignore_errors=True)
        shutil.copytree(build / "share" / "virudozi", data,
                        ignore=shutil.ignore_patterns("tables.stamp"))


setup(
    version=project_version(),
    packages=["virudozi"],
    package_dir={"virudozi": "python/virudozi"},
    package_data={"virudozi": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("virudozi._virudozi", target="_virudozi")],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake build folders, not in them.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
