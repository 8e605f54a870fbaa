"""The compiled part of the Python package, built by CMake.

pyproject.toml holds the package's description; this builds corvane._core
with the project's own CMake build (release flags, -ffp-contract=off), as
the library and its module alone, and puts it in the package.

Environment: CMAKE_BUILD_PARALLEL_LEVEL sets the build jobs (default: the
cores); CORVANE_CMAKE_BUILD_DIR keeps the CMake build in a folder of its
own, to be reused by the next install.
"""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(corvane VERSION ([0-9.]+)", text).group(1)


# Where a system's pybind11 (Debian's pybind11-dev) keeps its CMake package,
# which serves any interpreter that has its own headers.
SYSTEM_PYBIND11 = [Path(prefix, "lib", "cmake", "pybind11", "pybind11Config.cmake") for prefix in ("/usr", "/usr/local")]


def has_module(name):
    return importlib.util.find_spec(name) is not None


def has_bdist_wheel():
    return has_module("wheel") or has_module("setuptools.command.bdist_wheel")


def missing_for_build():
    """What this interpreter lacks to build the module, as pip names it."""
    missing = [] if has_bdist_wheel() else ["wheel"]
    if not has_module("numpy"):
        missing.append("numpy")
    if not has_module("pybind11") and not any(path.exists() for path in SYSTEM_PYBIND11):
        missing.append("pybind11")
    return missing


def check_interpreter():
    """Stops at once, on one line, when this interpreter cannot build the
    module: offline, pip cannot fetch what it lacks, and would otherwise
    fail late with a message that names neither."""
    python = f"{sys.executable} (Python {sys.version_info.major}.{sys.version_info.minor})"
    if not Path(sysconfig.get_paths()["include"], "Python.h").exists():
        sys.exit(f"corvane: cannot build for {python}: it has no C headers (Python.h); install its development "
                 "package (Debian: python3-dev), or build with another interpreter")
    missing = missing_for_build()
    if missing:
        sys.exit(f"corvane: cannot build for {python}: it lacks {', '.join(missing)}; install them for it "
                 f"({sys.executable} -m pip install {' '.join(missing)}), or use Debian's /usr/bin/python3 "
                 "with python3-numpy, python3-wheel and pybind11-dev "
                 "(python3 -m venv --system-site-packages; pip install --no-build-isolation .)")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("CORVANE_CMAKE_BUILD_DIR") or Path(self.build_temp, "cmake")).resolve()
        subprocess.run(self.configure_command(build), check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "corvane_python", "-j", jobs], check=True)
        built = sorted((build / "python" / "corvane").glob("_core*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build left {len(built)} modules in {build / 'python' / 'corvane'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)

    @staticmethod
    def configure_command(build):
        command = ["cmake", "-S", str(ROOT), "-B", str(build),
                   "-DCMAKE_BUILD_TYPE=Release",
                   f"-DPython_EXECUTABLE={sys.executable}",
                   "-DCORVANE_PYTHON=ON",
                   # The module writes files with the command line's encoders.
                   "-DCORVANE_BUILD_TOOLS=ON",
                   "-DCORVANE_BUILD_TESTS=OFF",
                   "-DCORVANE_MPI=OFF",
                   "-DCORVANE_INSTALL=OFF"]
        if has_module("pybind11"):  # pip's pybind11, found by CMake only when named
            import pybind11
            command.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
            command += ["-G", "Ninja"]
        if shutil.which("ccache"):
            command += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        return command


check_interpreter()
setup(
    version=project_version(),
    ext_modules=[Extension("corvane._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
