"""Builds the extension fwgui._fwgui for `pip install .` (see pyproject.toml).

The extension is the CMake target fwgui_python (python/CMakeLists.txt):
setuptools hands its build to CMake, for the interpreter that runs this
script, and copies the module it makes into the package. The build files go
to build-python/, apart from the CMake build directories the README uses.
"""

import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    """The version of the CMake project, so that fwgui.__version__ and the
    package's version are one."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(fwgui\s+VERSION\s+([0-9.]+)", text)
    if match is None:
        raise RuntimeError("CMakeLists.txt names no version of the project fwgui")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DFWGUI_BUILD_PYTHON=ON",
            "-DFWGUI_BUILD_TESTS=OFF",
            "-DFWGUI_BUILD_TOOL=OFF",
            "-DFWGUI_INSTALL=OFF",
            "-DBUILD_SHARED_LIBS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "fwgui_python", "--config", "Release",
                        "--parallel"], check=True)
        # python/CMakeLists.txt only warns when pybind11 or Python's
        # development files are missing: here that is a failure.
        built = build_dir / "python" / "fwgui" / ("_fwgui" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.exists():
            raise RuntimeError(f"CMake did not build {built.name}: are pybind11's CMake files and Python's "
                               "development files installed (Debian: pybind11-dev python3-dev)? See the "
                               "warning above")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# Metadata too (fwgui.egg-info), not beside the package sources.
BUILD_BASE = ROOT / "build-python"
BUILD_BASE.mkdir(exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("fwgui._fwgui", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
)
