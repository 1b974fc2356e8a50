"""The package as a whole: its version is the tool's, its stubs name what the
extension has, and the Python examples of the README and of docs/ run as
they stand."""

import ast
import os
import re
import stat
import subprocess
import sysconfig

import fwgui
from conftest import SOURCE_DIR, run
from fwgui import _fwgui


def test_the_version_is_the_command_lines(fwgui_exe):
    assert run(fwgui_exe, "--version").stdout == f"fwgui {fwgui.__version__}\n"


def test_the_stubs_name_what_the_extension_has():
    stubs = ast.parse((SOURCE_DIR / "python" / "fwgui" / "_fwgui.pyi").read_text(encoding="utf-8"))
    stubbed = {node.name for node in stubs.body if isinstance(node, ast.FunctionDef)}
    stubbed |= {node.target.id for node in stubs.body if isinstance(node, ast.AnnAssign)}
    assert stubbed == {name for name in dir(_fwgui) if not name.startswith("_") or name == "__version__"}
    assert all(hasattr(fwgui, name) for name in fwgui.__all__)


def python_examples():
    docs = [SOURCE_DIR / "README.md"] + sorted((SOURCE_DIR / "docs").glob("*.md"))
    for path in docs:
        doc = path.relative_to(SOURCE_DIR).as_posix()
        text = path.read_text(encoding="utf-8")
        for number, code in enumerate(re.findall(r"```python\n(.*?)```", text, re.S)):
            yield f"{doc}, example {number + 1}", code


def test_the_documents_python_examples_run(tmp_path, monkeypatch, capsys, sample, gui):
    examples = list(python_examples())
    # docs/python.md's patch, docs/api.md's dumps and in-place patch
    assert [name for name, _ in examples] == [
        "docs/api.md, example 1", "docs/api.md, example 2", "docs/python.md, example 1"]
    (tmp_path / "firmware.bin").write_bytes(sample)
    (tmp_path / "firmware.bin").chmod(0o640)
    (tmp_path / "new-gui.bin").write_bytes(gui["gui2.bin"])
    dumps = tmp_path / "dumps"
    dumps.mkdir()
    blank = bytes(fwgui.GUI_OFFSET_FIELD) + (0x2000 // 8).to_bytes(2, "little") + b"\xff" * 0x10000
    (dumps / "blank.bin").write_bytes(blank)
    (dumps / "damaged.bin").write_bytes(sample[:fwgui.GUI_CRC_FIELD] + b"\x00\x00" + sample[fwgui.GUI_CRC_FIELD + 2:])
    (dumps / "sound.bin").write_bytes(sample)

    monkeypatch.chdir(tmp_path)
    for name, code in examples:
        exec(compile(code, name, "exec"), {"__name__": "__main__"})

    new_image, report = fwgui.inject(sample, gui["gui2.bin"])
    assert (tmp_path / "firmware-new.bin").read_bytes() == new_image
    assert (tmp_path / "firmware.bin").read_bytes() == new_image
    assert stat.S_IMODE(os.stat(tmp_path / "firmware.bin").st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["dumps", "firmware-new.bin", "firmware.bin", "new-gui.bin"]
    blank_refusal = None
    try:
        fwgui.check(blank)
    except fwgui.ImageError as error:
        blank_refusal = str(error)
    assert capsys.readouterr().out == (f"blank.bin: refused: {blank_refusal}\n"
                                       "damaged.bin: damaged\n"
                                       "sound.bin: sound\n"
                                       f"Compressed gui data to size {report.new_block_length}\n")


def test_what_an_editable_install_builds_is_ignored_by_git():
    """`pip install -e .` puts the extension beside the package's sources,
    its build files in build-python, and Python caches its bytecode there."""
    made = [f"python/fwgui/_fwgui{sysconfig.get_config_var('EXT_SUFFIX')}", "python/fwgui/__pycache__/_types.pyc",
            "build-python/temp/CMakeCache.txt", "fwgui.egg-info/PKG-INFO"]
    result = subprocess.run(["git", "-C", str(SOURCE_DIR), "check-ignore", "--no-index", *made], capture_output=True,
                            text=True)
    assert result.stdout.split() == made, result.stderr
