"""The build behind `pip install .` (pyproject.toml): the project's CMake builds the module
turtles for the interpreter that runs pip, and setuptools installs the one shared object.

TURTLES_CMAKE_BUILD_DIR names a CMake build directory of this source tree to build the module
in, instead of a fresh one: a developer's build/release, which then builds only what is out of
date. Its interpreter must be the one that runs pip.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version of CMakeLists.txt's project(), the one place that the version lives."""
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(turtles\s+VERSION\s+([0-9][0-9.]*)", text, re.MULTILINE)
    if not found:
        sys.exit("setup.py: CMakeLists.txt has no project(turtles VERSION ...)")
    return found.group(1)


def cache_value(build_dir, name):
    """A variable of a CMake build directory's cache, or None."""
    cache = build_dir / "CMakeCache.txt"
    if not cache.exists():
        return None
    for line in cache.read_text().splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return None


class BuildWithCMake(build_ext):
    """Builds the extension turtles as the CMake target turtles_python."""

    def build_extension(self, ext):
        given = os.environ.get("TURTLES_CMAKE_BUILD_DIR")
        interpreter = pathlib.Path(sys.executable)
        if given:
            build_dir = pathlib.Path(given).resolve()
            built_for = cache_value(build_dir, "TURTLES_PYTHON_EXECUTABLE")
            if built_for is None or pathlib.Path(built_for).resolve() != interpreter.resolve():
                sys.exit(f"setup.py: {build_dir} builds the module for {built_for}, "
                         f"not for {interpreter}, which runs pip")
        else:
            build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
            subprocess.run(
                ["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", "-DTURTLES_BUILD_LAB=ON",
                 "-DTURTLES_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={interpreter}"],
                check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "turtles_python"],
                       check=True)
        built = sorted((build_dir / "python").glob("turtles.*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: the build left {len(built)} modules in {build_dir / 'python'}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


# Setuptools' own build files go beside CMake's build directories, never among them.
PIP_BUILD_DIR = SOURCE_DIR / "build" / "pip"
PIP_BUILD_DIR.mkdir(parents=True, exist_ok=True)

setup(
    version=project_version(),
    ext_modules=[Extension("turtles", sources=[])],
    cmdclass={"build_ext": BuildWithCMake},
    options={"build": {"build_base": str(PIP_BUILD_DIR)}, "egg_info": {"egg_base": str(PIP_BUILD_DIR)}},
)
