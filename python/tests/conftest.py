"""Where the tests find the fwgui executable and the data, and how they run it.

CTest passes FWGUI_EXE, FWGUI_TEST_DATA, FWGUI_SAMPLES and FWGUI_SOURCE_DIR
(python/CMakeLists.txt); run by hand, the tests take the source tree around
them and build/fwgui. Missing data or a missing executable fails the tests
that need them: nothing is skipped.
"""

import os
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("FWGUI_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TEST_DATA = Path(os.environ.get("FWGUI_TEST_DATA", SOURCE_DIR / "tests" / "data"))
SAMPLES = Path(os.environ.get("FWGUI_SAMPLES", SOURCE_DIR / "samples"))
GUI_FILES = ["gui1.bin", "gui2.bin", "gui3.bin"]


@pytest.fixture(scope="session")
def fwgui_exe() -> Path:
    exe = Path(os.environ.get("FWGUI_EXE", SOURCE_DIR / "build" / "fwgui"))
    if not exe.is_file():
        pytest.fail(f"the fwgui executable is missing: {exe} (build it, or set FWGUI_EXE)")
    return exe


@pytest.fixture(scope="session")
def sample() -> bytes:
    """The sample firmware image, which holds the GUI data of gui1.bin."""
    return (SAMPLES / "firmware.bin").read_bytes()


@pytest.fixture(scope="session")
def gui() -> dict:
    """The GUI data files of tests/data, by name."""
    return {name: (TEST_DATA / name).read_bytes() for name in GUI_FILES}


def run(exe: Path, *args) -> subprocess.CompletedProcess:
    """Runs the command line, as text."""
    return subprocess.run([str(exe), *map(str, args)], capture_output=True, text=True, timeout=120)
