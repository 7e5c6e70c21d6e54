"""`pip install .` into a fresh virtual environment of Debian's interpreter builds the module with
the project's CMake, and the environment imports the version that turtles-lab prints."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, program, program_environment


def test_pip_installs_the_module_into_a_virtual_environment(tmp_path):
    # The suite's own build directory, whose module pip takes when it is up to date, so that the
    # test does not build the library a second time.
    build_dir = os.environ.get("TURTLES_PIP_BUILD_DIR")
    if not build_dir:
        pytest.skip("TURTLES_PIP_BUILD_DIR is not set: run the tests through ctest, unsanitized")
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR, source, ignore=shutil.ignore_patterns("build", ".git"))
    venv = tmp_path / "v"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=120)
    environment = program_environment()
    environment.pop("PYTHONPATH", None)  # the suite's module would hide the one installed
    environment.update(TURTLES_CMAKE_BUILD_DIR=build_dir, PIP_NO_INDEX="1",
                       PIP_DISABLE_PIP_VERSION_CHECK="1")
    installed = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation",
                                str(source)],
                               cwd=tmp_path, env=environment, capture_output=True, text=True,
                               timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr

    imported = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import importlib.metadata, turtles; print(turtles.__version__); "
         "print(importlib.metadata.version('turtles')); print(turtles.__file__)"],
        cwd=tmp_path, env=environment, capture_output=True, text=True, timeout=60)
    assert imported.returncode == 0, imported.stderr
    version, metadata_version, path = imported.stdout.splitlines()
    lab = subprocess.run([program("TURTLES_LAB_BINARY"), "--version"], capture_output=True,
                         text=True, env=program_environment(), check=True, timeout=60)
    assert lab.stdout == f"turtles-lab {version}\n"
    assert metadata_version == version
    assert pathlib.Path(path).resolve().is_relative_to(venv.resolve())
    # Setuptools' build files stay in the copy's build/, not beside its sources.
    assert not list(source.glob("*.egg-info"))
