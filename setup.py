"""The compiled part of the Python package, built by CMake.

pyproject.toml holds the package's description; this builds corvane._core
with the project's own CMake build (release flags, -ffp-contract=off), as
the library and its module alone, and puts it in the package.

Environment: CMAKE_BUILD_PARALLEL_LEVEL sets the build jobs (default: the
cores); CORVANE_CMAKE_BUILD_DIR keeps the CMake build in a folder of its
own, to be reused by the next install.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(corvane VERSION ([0-9.]+)", text).group(1)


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
        if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
            command += ["-G", "Ninja"]
        if shutil.which("ccache"):
            command += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        return command


setup(
    version=project_version(),
    ext_modules=[Extension("corvane._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
