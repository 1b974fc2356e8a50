"""fwgui.inject in one process against the command line run from Python.

    python3 bench/python_inject.py FWGUI_EXE IMAGE GUI [RUNS]

Injects GUI into IMAGE RUNS times (default 200) each way, interleaved so that
both see the same machine: fwgui.inject on bytes in memory; the same with
the two files read and the new image written through a temporary file,
fsync and rename, as the command line writes it; and `fwgui COPY -i GUI`
run with subprocess on a copy of the image. Prints the median of each (and
the fastest run), and how many times faster than the subprocess each
in-process way is. All three must give the same image.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import fwgui


def replace_file(path: Path, data: bytes) -> None:
    """Writes data over path whole or not at all (see docs/api.md)."""
    fd, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main() -> None:
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    exe, image_path, gui_path = (Path(arg) for arg in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) == 5 else 200
    image = image_path.read_bytes()
    gui = gui_path.read_bytes()
    expected = fwgui.inject(image, gui)[0]

    times: dict = {"memory": [], "files": [], "subprocess": []}
    with tempfile.TemporaryDirectory() as directory:
        in_process = Path(directory) / "in-process.bin"
        by_command = Path(directory) / "command.bin"
        in_process.write_bytes(image)
        by_command.write_bytes(image)
        for _ in range(runs):
            start = time.perf_counter()
            fwgui.inject(image, gui)
            times["memory"].append(time.perf_counter() - start)

            start = time.perf_counter()
            replace_file(in_process, fwgui.inject(in_process.read_bytes(), gui_path.read_bytes())[0])
            times["files"].append(time.perf_counter() - start)

            start = time.perf_counter()
            subprocess.run([str(exe), str(by_command), "-i", str(gui_path)], check=True, stdout=subprocess.DEVNULL)
            times["subprocess"].append(time.perf_counter() - start)
        if in_process.read_bytes() != expected or by_command.read_bytes() != expected:
            sys.exit("the images differ")

    median = {way: statistics.median(runs_of_way) for way, runs_of_way in times.items()}
    fastest = {way: min(runs_of_way) for way, runs_of_way in times.items()}

    def figure(way: str) -> str:
        return f"{median[way] * 1e3:.2f} ms (fastest {fastest[way] * 1e3:.2f})"

    print(f"{image_path.name} with {gui_path.name}, median of {runs} runs each: "
          f"fwgui.inject {figure('memory')}, {median['subprocess'] / median['memory']:.1f}x faster; "
          f"with reading the files and replacing the image {figure('files')}, "
          f"{median['subprocess'] / median['files']:.1f}x faster; "
          f"fwgui -i from subprocess {figure('subprocess')}")


if __name__ == "__main__":
    main()
