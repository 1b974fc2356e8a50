"""The C interface through Python's ctypes, as any foreign-function interface
calls it: the shared library and <fwgui/fwgui.h>'s declarations, nothing
else. The bytes, the refusals and their messages are the command line's.

FWGUI_C_LIBRARY names the shared library, FWGUI_EXE the command line and
FWGUI_SOURCE_DIR the source tree (tests/CMakeLists.txt sets them).
"""

import ctypes
import os
import random
import re
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("FWGUI_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SAMPLE = SOURCE_DIR / "samples" / "firmware.bin"
TEST_DATA = SOURCE_DIR / "tests" / "data"
SAMPLE_OFFSET = 0x2000

TEXT_SIZE = 512
MAX_WARNINGS = 8
MAX_BLOCK_SIZE = 12 + 2 * 0x40000


class Range(ctypes.Structure):
    _fields_ = [("begin", ctypes.c_uint32), ("end", ctypes.c_uint32)]

    def __repr__(self):
        return f"range({self.begin:#x}, {self.end:#x})"

    def as_range(self):
        return range(self.begin, self.end)


class Report(ctypes.Structure):
    _fields_ = [
        ("message", ctypes.c_char * TEXT_SIZE),
        ("concerns_gui_data", ctypes.c_int),
        ("offset", ctypes.c_uint32),
        ("state", ctypes.c_int),
        ("crc_checked", ctypes.c_int),
        ("old_block_length", ctypes.c_uint32),
        ("new_block_length", ctypes.c_uint32),
        ("decoded_size", ctypes.c_uint32),
        ("read_extent", ctypes.c_uint32),
        ("crc_stored", ctypes.c_uint16),
        ("crc_computed", ctypes.c_uint16),
        ("blank_after", ctypes.c_uint32),
        ("room", ctypes.c_uint32),
        ("blank_slot", ctypes.c_int),
        ("grown_from", ctypes.c_uint32),
        ("grown_to", ctypes.c_uint32),
        ("overwritten_first", ctypes.c_uint32),
        ("overwritten_last", ctypes.c_uint32),
        ("old_block", Range),
        ("old_blank", Range),
        ("new_block", Range),
        ("new_blank", Range),
        ("overwritten_count", ctypes.c_uint32),
        ("overwritten_bytes", ctypes.c_uint32),
        ("gui_data_warning_count", ctypes.c_uint32),
        ("takes_gui_data", ctypes.c_uint32),
        ("smallest_block_length", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32 * 3),
        ("warning_count", ctypes.c_uint32),
        ("warnings", (ctypes.c_char * TEXT_SIZE) * MAX_WARNINGS),
    ]

    def warning_texts(self):
        return [self.warnings[i].value.decode() for i in range(min(self.warning_count, MAX_WARNINGS))]


def statuses():
    """The status constants, read from the header as a binding generator would."""
    header = (SOURCE_DIR / "capi" / "include" / "fwgui" / "fwgui.h").read_text(encoding="utf-8")
    enumeration = re.search(r"/\* The statuses\. \*/\nenum \{(.*?)\};", header, re.S).group(1)
    return {name: int(value) for name, value in re.findall(r"\bFWGUI_([A-Z0-9_]+) = (\d+)", enumeration)}


STATUS = statuses()


@pytest.fixture(scope="module")
def lib():
    path = os.environ.get("FWGUI_C_LIBRARY")
    if not path:
        pytest.fail("FWGUI_C_LIBRARY is not set: the shared library to load")
    lib = ctypes.CDLL(path)
    buffer, size, size_out = ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)
    report = ctypes.POINTER(Report)
    lib.fwgui_version.restype = ctypes.c_char_p
    lib.fwgui_version.argtypes = []
    lib.fwgui_status_name.restype = ctypes.c_char_p
    lib.fwgui_status_name.argtypes = [ctypes.c_int]
    lib.fwgui_extract.argtypes = [buffer, size, ctypes.c_void_p, size, size_out, report]
    lib.fwgui_check.argtypes = [buffer, size, report]
    lib.fwgui_inject.argtypes = [ctypes.c_void_p, size, buffer, size, ctypes.c_int, report]
    lib.fwgui_compress.argtypes = [buffer, size, ctypes.c_int, ctypes.c_void_p, size, size_out]
    lib.fwgui_decompress.argtypes = [buffer, size, ctypes.c_void_p, size, size_out]
    return lib


def run(*args):
    exe = os.environ.get("FWGUI_EXE", str(SOURCE_DIR / "build" / "fwgui"))
    return subprocess.run([exe, *map(str, args)], capture_output=True, timeout=120)


def extract(lib, image):
    """(status, gui_data, report), asking for the size first."""
    report = Report()
    size = ctypes.c_size_t()
    status = lib.fwgui_extract(image, len(image), None, 0, ctypes.byref(size), ctypes.byref(report))
    if status != 0:
        return status, None, report
    out = ctypes.create_string_buffer(size.value)
    status = lib.fwgui_extract(image, len(image), out, size.value, ctypes.byref(size), ctypes.byref(report))
    return status, out.raw[:size.value], report


def inject(lib, image, gui, smallest=False):
    """(status, the image as the call left it, report)."""
    buffer = ctypes.create_string_buffer(bytes(image), len(image))
    report = Report()
    status = lib.fwgui_inject(buffer, len(image), gui, len(gui), int(smallest), ctypes.byref(report))
    return status, buffer.raw, report


def test_the_version_is_the_command_lines(lib):
    assert run("--version").stdout.decode() == f"fwgui {lib.fwgui_version().decode()}\n"


@pytest.mark.parametrize("name", ["gui1.bin", "gui2.bin", "gui3.bin"])
def test_inject_and_extract_give_the_command_lines_bytes(lib, tmp_path, name):
    sample = SAMPLE.read_bytes()
    gui = (TEST_DATA / name).read_bytes()
    for smallest in (False, True):
        path = tmp_path / f"{smallest}.bin"
        path.write_bytes(sample)
        assert run(*(["--smallest"] if smallest else []), path, "-i", TEST_DATA / name).returncode == 0
        status, new_image, report = inject(lib, sample, gui, smallest)
        assert (status, new_image) == (0, path.read_bytes())
        assert (report.offset, report.message, report.warning_count) == (SAMPLE_OFFSET, b"", 0)
        assert report.new_block.as_range() == range(SAMPLE_OFFSET, SAMPLE_OFFSET + report.new_block_length)
        assert report.new_blank.as_range() == range(report.new_block.end, report.new_block.end + report.blank_after)

        status, data, extracted = extract(lib, new_image)
        assert (status, data) == (0, gui)
        assert extracted.state == 0 and extracted.crc_checked == 1
        assert extracted.old_block.as_range() == report.new_block.as_range()
        assert (extracted.old_block_length, extracted.crc_computed) == (report.new_block_length,
                                                                        report.crc_computed)

        block = ctypes.create_string_buffer(MAX_BLOCK_SIZE)
        length = ctypes.c_size_t()
        assert lib.fwgui_compress(gui, len(gui), int(smallest), block, MAX_BLOCK_SIZE, ctypes.byref(length)) == 0
        assert block.raw[:length.value] == new_image[SAMPLE_OFFSET:SAMPLE_OFFSET + report.new_block_length]
        decoded = ctypes.create_string_buffer(len(gui))
        size = ctypes.c_size_t()
        assert lib.fwgui_decompress(block.raw[:length.value], length.value, decoded, len(gui),
                                    ctypes.byref(size)) == 0
        assert decoded.raw[:size.value] == gui

    path = tmp_path / "gui.bin"
    assert run(SAMPLE, "-e", path).returncode == 0
    assert extract(lib, sample)[1] == path.read_bytes()


def test_capacities_too_small_say_what_they_need(lib):
    sample = SAMPLE.read_bytes()
    gui = (TEST_DATA / "gui1.bin").read_bytes()
    size = ctypes.c_size_t()
    out = ctypes.create_string_buffer(len(gui))
    assert lib.fwgui_extract(sample, len(sample), out, len(gui) - 1, ctypes.byref(size), None) == \
        STATUS["CAPACITY_TOO_SMALL"]
    assert size.value == len(gui)
    lengths = []
    for smallest in (0, 1):
        assert lib.fwgui_compress(gui, len(gui), smallest, None, 0, ctypes.byref(size)) == 0
        length = size.value
        block = ctypes.create_string_buffer(length)
        assert lib.fwgui_compress(gui, len(gui), smallest, block, length - 1, ctypes.byref(size)) == \
            STATUS["CAPACITY_TOO_SMALL"]
        assert size.value == length
        assert lib.fwgui_compress(gui, len(gui), smallest, block, length, ctypes.byref(size)) == 0
        assert size.value == length
        lengths.append(length)
    assert lengths[1] < lengths[0]
    length = lengths[0]
    block = ctypes.create_string_buffer(length)
    assert lib.fwgui_compress(gui, len(gui), 0, block, length, ctypes.byref(size)) == 0
    assert lib.fwgui_decompress(block.raw, length, out, len(gui) - 1, ctypes.byref(size)) == \
        STATUS["CAPACITY_TOO_SMALL"]
    assert size.value == len(gui)


def patched(image, at, data):
    out = bytearray(image)
    out[at:at + len(data)] = data
    return bytes(out)


def erased_image(size):
    image = bytearray(b"\xff" * size)
    image[:0x200] = bytes(0x200)
    image[0x16:0x18] = (SAMPLE_OFFSET // 8).to_bytes(2, "little")
    return bytes(image)


# Each refusal: the operation, its image and GUI data (from the sample and
# gui1.bin), and the status's name.
REFUSALS = [
    ("extract", lambda s: bytes(20), None, "image_too_short"),
    ("extract", lambda s: b"\xff" * 100, None, "offset_beyond_image"),
    ("extract", lambda s: erased_image(0x10000), None, "blank_slot"),
    ("check", lambda s: erased_image(0x10000), None, "blank_slot"),
    ("extract", lambda s: patched(s, SAMPLE_OFFSET, b"\x55" * 64), None, "no_block"),
    ("extract", lambda s: s[:SAMPLE_OFFSET + 30000], None, "image_truncated"),
    ("check", lambda s: patched(s, SAMPLE_OFFSET + 12, b"\xff" * 64), None, "block_undecodable"),
    ("inject", lambda s: patched(patched(s, 0x16, b"\x04\x00"), 0x20, s[SAMPLE_OFFSET:SAMPLE_OFFSET + 64]),
     lambda s, g: g, "offset_inside_header"),
    ("inject", lambda s: erased_image(SAMPLE_OFFSET + 0x8000), lambda s, g: g, "block_does_not_fit"),
    ("inject", lambda s: patched(s, SAMPLE_OFFSET, b"\x55" * 64), lambda s, g: g, "no_block"),
    ("inject", lambda s: s, lambda s, g: s, "gui_data_is_image"),
    ("inject", lambda s: s, lambda s, g: b"", "gui_data_unreadable"),
    ("inject", lambda s: s, lambda s, g: b"ab" * 1000, "gui_data_unreadable"),
    ("inject", lambda s: s, lambda s, g: random.Random(7).randbytes(400_000), "gui_data_incompressible"),
    ("inject", lambda s: s, lambda s, g: bytes((1 << 24)), "gui_data_too_large"),
]


@pytest.mark.parametrize("operation, make_image, make_gui, name", REFUSALS,
                         ids=[f"{case[0]} {case[3]}" for case in REFUSALS])
def test_each_refusal_has_its_status_and_the_command_lines_message(lib, tmp_path, operation, make_image, make_gui,
                                                                    name):
    sample = SAMPLE.read_bytes()
    image = make_image(sample)
    image_path = tmp_path / "firmware.bin"
    image_path.write_bytes(image)
    gui_path = tmp_path / "gui.bin"
    if operation == "inject":
        gui = make_gui(sample, (TEST_DATA / "gui1.bin").read_bytes())
        gui_path.write_bytes(gui)
        status, left, report = inject(lib, image, gui)
        assert left == image
        result = run(image_path, "-i", gui_path)
    elif operation == "check":
        report = Report()
        status = lib.fwgui_check(image, len(image), ctypes.byref(report))
        result = run("--check", image_path)
    else:
        status, _, report = extract(lib, image)
        result = run(image_path, "-e", gui_path)
    assert lib.fwgui_status_name(status).decode() == name
    assert status == STATUS[name.upper()]
    named = gui_path if report.concerns_gui_data else image_path
    assert (result.returncode, result.stderr.decode()) == (2, f"fwgui: {named}: {report.message.decode()}\n")


def test_a_damaged_image_gives_its_data_with_the_command_lines_warnings(lib, tmp_path):
    image = patched(SAMPLE.read_bytes(), 0x26, b"\x00\x00")
    status, data, report = extract(lib, image)
    assert (status, data) == (0, (TEST_DATA / "gui1.bin").read_bytes())
    assert report.state == 1 and report.crc_stored == 0
    path = tmp_path / "firmware.bin"
    path.write_bytes(image)
    result = run("--check", path)
    assert result.returncode == 3
    assert result.stderr.decode() == "".join(f"fwgui: {path}: warning: {text}\n" for text in report.warning_texts())


def test_every_status_has_its_own_name(lib):
    names = {lib.fwgui_status_name(number).decode() for number in STATUS.values()}
    assert len(names) == len(STATUS) and "unknown" not in names
    assert {name.upper() for name in names} == set(STATUS)
    assert lib.fwgui_status_name(max(STATUS.values()) + 1) == b"unknown"
