"""fwgui's functions against the command line: the same bytes, reports,
refusals and messages, from every kind of bytes-like input."""

import array
import mmap
import pickle
import random
from pathlib import Path

import pytest

import fwgui
from conftest import GUI_FILES, run

SAMPLE_OFFSET = 0x2000  # where the sample image's block lies
SAMPLE_BLOCK_LENGTH = 65928


def patched(image: bytes, at: int, data: bytes) -> bytes:
    out = bytearray(image)
    out[at:at + len(data)] = data
    return bytes(out)


def erased_image(size: int) -> bytes:
    """A synthetic image with a blank slot at 0x2000: a header of zeros that
    points there, erased flash (0xFF) after it."""
    image = bytearray(b"\xff" * size)
    image[:0x200] = bytes(0x200)
    image[fwgui.GUI_OFFSET_FIELD:fwgui.GUI_OFFSET_FIELD + 2] = (SAMPLE_OFFSET // 8).to_bytes(2, "little")
    return bytes(image)


def image_file(tmp_path: Path, image: bytes) -> Path:
    path = tmp_path / "firmware.bin"
    path.write_bytes(image)
    return path


def block_length_field(length_times_4: int) -> bytes:
    return length_times_4.to_bytes(3, "little")


@pytest.mark.parametrize("smallest", [False, True], ids=["exact", "smallest"])
@pytest.mark.parametrize("name", GUI_FILES)
def test_inject_writes_the_command_lines_image_and_extract_gives_the_data_back(tmp_path, fwgui_exe, sample, gui,
                                                                              name, smallest):
    new_image, report = fwgui.inject(sample, gui[name], smallest=smallest)

    image_path = image_file(tmp_path, sample)
    gui_path = tmp_path / name
    gui_path.write_bytes(gui[name])
    result = run(fwgui_exe, *(["--smallest"] if smallest else []), image_path, "-i", gui_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"Compressed gui data to size {report.new_block_length}\n"
    assert new_image == image_path.read_bytes()

    # The block is the bare codec's, and the image is sound with the data in it.
    assert new_image[SAMPLE_OFFSET:SAMPLE_OFFSET + report.new_block_length] == fwgui.compress(gui[name],
                                                                                             smallest=smallest)
    data, extracted = fwgui.extract(new_image)
    assert data == gui[name]
    assert extracted.sound and extracted.warnings == ()
    assert (extracted.old_block_length, extracted.crc_computed) == (report.new_block_length, report.crc_computed)
    assert report.sound and report.crc_checked and report.offset == SAMPLE_OFFSET
    assert report.old_block_length == SAMPLE_BLOCK_LENGTH
    # What does not apply to an inject is None, and the reverse.
    assert (report.decoded_size, report.read_extent, report.blank_slot) == (None, None, False)
    assert (extracted.new_block, extracted.new_blank, extracted.grown, extracted.overwritten,
            extracted.overwritten_bytes, extracted.gui_data_warning_count) == (None,) * 6
    # Where things lie: the old block and the new one, and the blank space after each.
    assert report.old_block == range(SAMPLE_OFFSET, SAMPLE_OFFSET + SAMPLE_BLOCK_LENGTH)
    assert report.old_blank == range(report.old_block.stop, len(sample))
    assert report.new_block == extracted.old_block == range(SAMPLE_OFFSET, SAMPLE_OFFSET + report.new_block_length)
    assert report.new_blank == extracted.old_blank
    assert report.gui_data_warning_count == 0


def test_extract_writes_the_command_lines_gui_data(tmp_path, fwgui_exe, sample, gui):
    gui_path = tmp_path / "gui.bin"
    result = run(fwgui_exe, image_file(tmp_path, sample), "-e", gui_path)
    assert result.returncode == 0, result.stderr
    data, report = fwgui.extract(sample)
    assert data == gui_path.read_bytes() == gui["gui1.bin"]
    assert result.stdout == f"Decompressed gui data from {report.offset:08x}, size {report.decoded_size}\n"
    assert fwgui.inject(sample, data)[0] == sample  # an unchanged round trip is byte for byte


def check_text(path: Path, report: fwgui.Report) -> str:
    """What `fwgui --check` prints for an image, from its report."""
    return (f"{path}: {report.state}\n"
            f"  block offset: {report.offset:#x}\n"
            f"  block length: {'unknown' if report.old_block_length is None else report.old_block_length}\n"
            f"  decoded size: {report.decoded_size}\n"
            f"  crc stored: {report.crc_stored:#06x}\n"
            f"  crc computed: {'not checked' if report.crc_computed is None else f'{report.crc_computed:#06x}'}\n"
            f"  blank after block: {report.blank_after}\n"
            f"  largest block that fits: {report.room}\n")


# A damaged or unverifiable block is reported by check, and by extract with
# allow_damaged=True: the data still comes out, and the report says what the
# command line says.
JUDGED = [
    ("sound", lambda image: image, "sound", 0),
    ("crc field changed", lambda image: patched(image, fwgui.GUI_CRC_FIELD, b"\x00\x00"), "damaged", 2),
    ("stated length short of the decode", lambda image: patched(
        image, SAMPLE_OFFSET, block_length_field((SAMPLE_BLOCK_LENGTH - 8) * 4)), "damaged", 3),
    ("length field not a multiple of 4", lambda image: patched(
        image, SAMPLE_OFFSET, block_length_field(SAMPLE_BLOCK_LENGTH * 4 + 1)), "unverified", 1),
]


@pytest.mark.parametrize("make, state, warnings", [case[1:] for case in JUDGED], ids=[case[0] for case in JUDGED])
def test_check_and_extract_report_what_the_command_line_reports(tmp_path, fwgui_exe, sample, gui, make, state,
                                                                 warnings):
    image = make(sample)
    report = fwgui.check(image)
    data, extracted = fwgui.extract(image, allow_damaged=True)
    assert data == gui["gui1.bin"]
    assert extracted == report
    assert report.state == state and report.sound == (state == "sound")
    assert len(report.warnings) == warnings
    # What cannot be known of an unverified block is None.
    assert (report.old_block_length is None, report.crc_computed is None) == (state == "unverified",) * 2
    assert eval(repr(report), {"fwgui": fwgui}) == report

    path = image_file(tmp_path, image)
    result = run(fwgui_exe, "--check", path)
    assert result.returncode == (0 if state == "sound" else 3)
    assert result.stdout == check_text(path, report)
    assert result.stderr == "".join(f"fwgui: {path}: warning: {warning}\n" for warning in report.warnings)


def test_a_block_that_grows_over_data_warns_as_the_command_line_does(tmp_path, fwgui_exe, sample, gui):
    data_at = SAMPLE_OFFSET + SAMPLE_BLOCK_LENGTH + 100
    image = patched(sample, data_at, b"\x55")
    new_image, report = fwgui.inject(image, gui["gui3.bin"])  # a longer block than gui1's
    assert (report.grown_first, report.grown_last) == (SAMPLE_OFFSET + SAMPLE_BLOCK_LENGTH,
                                                       SAMPLE_OFFSET + report.new_block_length - 1)
    assert report.overwritten_first == report.overwritten_last == data_at
    assert report.grown == range(report.grown_first, report.grown_last + 1) == range(report.old_block.stop,
                                                                                    report.new_block.stop)
    assert (report.overwritten, report.overwritten_bytes) == ((range(data_at, data_at + 1),), 1)
    assert report.old_blank == range(report.old_block.stop, data_at)  # the blank space stops at the data
    assert len(report.warnings) == 1 and f"overwrites {data_at:#x}, which was not blank" in report.warnings[0]
    assert eval(repr(report), {"fwgui": fwgui}) == report
    # Into the sample itself, the same block grows over blank bytes alone.
    blank = fwgui.inject(sample, gui["gui3.bin"])[1]
    assert (blank.grown_last, blank.overwritten_first, blank.overwritten_last) == (report.grown_last, None, None)
    assert (blank.grown, blank.overwritten, blank.overwritten_bytes) == (report.grown, (), 0)

    path = image_file(tmp_path, image)
    gui_path = tmp_path / "gui3.bin"
    gui_path.write_bytes(gui["gui3.bin"])
    result = run(fwgui_exe, path, "-i", gui_path)
    assert result.returncode == 0
    assert result.stderr == f"fwgui: {path}: warning: {report.warnings[0]}\n"
    assert path.read_bytes() == new_image


def test_inject_gives_the_gui_datas_warnings_and_what_it_cannot_know_as_the_command_line_does(tmp_path, fwgui_exe,
                                                                                           sample, gui):
    picture = b"\x89PNG\r\n\x1a\n" + gui["gui1.bin"][8:]
    image = patched(sample, SAMPLE_OFFSET + 12, b"\xff" * 64)  # a block beyond decoding
    new_image, report = fwgui.inject(image, picture, allow_damaged=True)
    # The GUI data's warning comes first, as the command line prints it.
    assert report.gui_data_warning_count == 1 and report.warnings[0].startswith("looks like a PNG picture")
    assert "damaged beyond decoding" in report.warnings[1]
    # Where the old block ended is unknown: every byte the new one covers counts as data.
    assert (report.old_block, report.old_blank, report.blank_slot) == (None, None, False)
    assert report.grown == report.new_block and report.overwritten_bytes > 0
    assert report.new_block == range(SAMPLE_OFFSET, SAMPLE_OFFSET + report.new_block_length)
    assert eval(repr(report), {"fwgui": fwgui}) == report

    path = image_file(tmp_path, image)
    gui_path = tmp_path / "picture.png"
    gui_path.write_bytes(picture)
    result = run(fwgui_exe, path, "-i", gui_path)
    assert result.returncode == 0
    assert result.stderr == "".join(f"fwgui: {gui_path if i < report.gui_data_warning_count else path}: warning: "
                                    f"{warning}\n" for i, warning in enumerate(report.warnings))
    assert path.read_bytes() == new_image

    # A blank slot holds no block: an empty range, and blank space to the end.
    erased = erased_image(0x40000)
    report = fwgui.inject(erased, gui["gui1.bin"])[1]
    assert (report.old_block, report.old_blank) == (range(SAMPLE_OFFSET, SAMPLE_OFFSET), range(SAMPLE_OFFSET, 0x40000))


# Each refusal of the image operations: the operation, the image and the
# GUI data it is given (from the sample image and gui1.bin), and the
# exception and code it raises.
REFUSALS = [
    ("image too short", "extract", lambda s, g: bytes(20), None, fwgui.ImageError, "image_too_short"),
    ("offset past the end", "extract", lambda s, g: b"\xff" * 100, None, fwgui.ImageError, "offset_beyond_image"),
    ("blank slot", "extract", lambda s, g: erased_image(0x10000), None, fwgui.ImageError, "blank_slot"),
    ("blank slot checked", "check", lambda s, g: erased_image(0x10000), None, fwgui.ImageError, "blank_slot"),
    ("no block", "extract", lambda s, g: patched(s, SAMPLE_OFFSET, b"\x55" * 64), None, fwgui.ImageError,
     "no_block"),
    ("image cut short", "extract", lambda s, g: s[:SAMPLE_OFFSET + 30000], None, fwgui.ImageError,
     "image_truncated"),
    ("block beyond decoding", "extract", lambda s, g: patched(s, SAMPLE_OFFSET + 12, b"\xff" * 64), None,
     fwgui.ImageError, "block_undecodable"),
    ("offset inside the header", "inject",
     lambda s, g: patched(patched(s, fwgui.GUI_OFFSET_FIELD, b"\x04\x00"), 0x20, s[SAMPLE_OFFSET:SAMPLE_OFFSET + 64]),
     lambda s, g: g, fwgui.ImageError, "offset_inside_header"),
    ("no room for the block", "inject", lambda s, g: erased_image(SAMPLE_OFFSET + 0x8000), lambda s, g: g,
     fwgui.ImageError, "block_does_not_fit"),
    ("no block to replace", "inject", lambda s, g: patched(s, SAMPLE_OFFSET, b"\x55" * 64), lambda s, g: g,
     fwgui.ImageError, "no_block"),
    ("gui data is an image", "inject", lambda s, g: s, lambda s, g: s, fwgui.GuiDataError, "gui_data_is_image"),
    ("empty gui data", "inject", lambda s, g: s, lambda s, g: b"", fwgui.GuiDataError, "gui_data_unreadable"),
    ("gui data of one symbol", "inject", lambda s, g: s, lambda s, g: b"\x00\x00", fwgui.GuiDataError,
     "gui_data_unreadable"),
    ("gui data without repeats", "inject", lambda s, g: s, lambda s, g: bytes(range(256)), fwgui.GuiDataError,
     "gui_data_unreadable"),
    ("gui data repeating at one distance", "inject", lambda s, g: s, lambda s, g: b"ab" * 1000,
     fwgui.GuiDataError, "gui_data_unreadable"),
    ("random gui data", "inject", lambda s, g: s, lambda s, g: random.Random(7).randbytes(400_000),
     fwgui.GuiDataError, "gui_data_incompressible"),
    ("gui data of 16 MiB", "inject", lambda s, g: s, lambda s, g: bytes(fwgui.MAX_GUI_DATA_SIZE + 1),
     fwgui.GuiDataError, "gui_data_too_large"),
]


@pytest.mark.parametrize("operation, make_image, make_gui, error, code", [case[1:] for case in REFUSALS],
                         ids=[case[0] for case in REFUSALS])
def test_each_refusal_raises_its_error_with_the_command_lines_message(tmp_path, fwgui_exe, sample, gui, operation,
                                                                      make_image, make_gui, error, code):
    image = make_image(sample, gui["gui1.bin"])
    gui_data = make_gui(sample, gui["gui1.bin"]) if make_gui else None
    with pytest.raises(error) as raised:
        if operation == "inject":
            fwgui.inject(image, gui_data)
        else:
            getattr(fwgui, operation)(image)
    refusal = raised.value
    assert isinstance(refusal, fwgui.Error)
    assert refusal.code == code
    assert refusal.subject == ("gui_data" if error is fwgui.GuiDataError else "image")
    assert str(refusal) == ("GUI data: " if error is fwgui.GuiDataError else "image: ") + refusal.message

    image_path = image_file(tmp_path, image)
    gui_path = tmp_path / "gui.bin"
    if operation == "inject":
        gui_path.write_bytes(gui_data)
        result = run(fwgui_exe, image_path, "-i", gui_path)
    elif operation == "check":
        result = run(fwgui_exe, "--check", image_path)
    else:
        result = run(fwgui_exe, image_path, "-e", gui_path)
    named = image_path if refusal.subject == "image" else gui_path
    assert (result.returncode, result.stderr) == (2, f"fwgui: {named}: {refusal.message}\n")
    assert image_path.read_bytes() == image


def test_an_image_over_1_gib_is_refused_unread_from_an_mmap(tmp_path, fwgui_exe):
    path = tmp_path / "disk.img"
    with open(path, "wb") as f:  # sparse: nothing is written, nothing is read
        f.truncate(fwgui.MAX_IMAGE_SIZE + 1)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as image:
        for operation in (fwgui.extract, fwgui.check):
            with pytest.raises(fwgui.ImageError) as raised:
                operation(image)
            assert raised.value.code == "image_too_large"
    result = run(fwgui_exe, path, "-e", tmp_path / "gui.bin")
    assert (result.returncode, result.stderr) == (2, f"fwgui: {path}: {raised.value.message}\n")


CODEC_REFUSALS = [
    ("data of 16 MiB", fwgui.compress, bytes(fwgui.MAX_GUI_DATA_SIZE + 1), "data", "input_too_large"),
    ("random data", fwgui.compress, random.Random(7).randbytes(400_000), "data", "stream1_full"),
    ("block shorter than its header", fwgui.decompress, bytes(11), "block", "header_truncated"),
    ("stream 2 inside the header", fwgui.decompress, b"\x00" * 8 + b"\x00\x00\x00\x04" + b"\xff" * 20, "block",
     "stream2_offset_outside_block"),
]


@pytest.mark.parametrize("operation, data, subject, code", [case[1:] for case in CODEC_REFUSALS],
                         ids=[case[0] for case in CODEC_REFUSALS])
def test_the_bare_codec_raises_codec_errors(operation, data, subject, code):
    with pytest.raises(fwgui.CodecError) as raised:
        operation(data)
    assert (raised.value.subject, raised.value.code) == (subject, code)
    assert str(raised.value)  # the codec's text for the code


@pytest.mark.parametrize("smallest", [False, True], ids=["exact", "smallest"])
def test_compress_and_decompress_round_trip_the_bare_block(gui, smallest):
    for data in gui.values():
        block = fwgui.compress(data, smallest=smallest)
        assert fwgui.decompress(block) == data
        assert fwgui.decompress(block + b"\xff" * 64) == data  # a block may run on into the rest of an image


def as_kind(kind: str, data: bytes, tmp_path: Path, opened: list):
    if kind == "bytes":
        return data
    if kind == "bytearray":
        return bytearray(data)
    if kind == "memoryview":
        return memoryview(data)
    if kind == "memoryview of a slice":
        return memoryview(b"pad" + data + b"pad")[3:-3]
    if kind == "array('B')":
        return array.array("B", data)
    path = tmp_path / f"{len(opened)}.bin"
    path.write_bytes(data)
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    opened.append(mapped)
    return mapped


@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview", "memoryview of a slice", "array('B')",
                                  "read-only mmap"])
def test_every_bytes_like_input_gives_the_same_results(tmp_path, sample, gui, kind):
    opened: list = []
    try:
        image = as_kind(kind, sample, tmp_path, opened)
        new_gui = as_kind(kind, gui["gui2.bin"], tmp_path, opened)
        block = fwgui.compress(gui["gui2.bin"])
        assert fwgui.extract(image) == fwgui.extract(sample)
        assert fwgui.check(image) == fwgui.check(sample)
        assert fwgui.inject(image, new_gui) == fwgui.inject(sample, gui["gui2.bin"])
        assert fwgui.compress(new_gui) == block
        assert fwgui.decompress(as_kind(kind, block, tmp_path, opened)) == gui["gui2.bin"]
        assert bytes(image) == sample  # inject leaves its image as it was
    finally:
        for mapped in opened:
            mapped.close()


@pytest.mark.parametrize("value, error", [
    ("text", TypeError),
    (None, TypeError),
    (array.array("H", [1, 2, 3]), TypeError),  # items of more than one byte
    (memoryview(bytes(64))[::2], BufferError),  # not contiguous
], ids=["str", "None", "array of 2-byte items", "strided memoryview"])
def test_inputs_that_are_not_bytes_are_refused(sample, value, error):
    for call in (lambda: fwgui.extract(value), lambda: fwgui.inject(sample, value), lambda: fwgui.compress(value)):
        with pytest.raises(error):
            call()


def test_reports_and_errors_survive_pickling(sample):
    report = fwgui.check(patched(sample, fwgui.GUI_CRC_FIELD, b"\x00\x00"))
    assert pickle.loads(pickle.dumps(report)) == report
    with pytest.raises(fwgui.Error) as raised:
        fwgui.extract(b"\xff" * 100)
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (type(copy), str(copy), copy.code, copy.subject) == (fwgui.ImageError, str(raised.value),
                                                                "offset_beyond_image", "image")
    with pytest.raises(fwgui.DamagedError) as raised:
        fwgui.extract(patched(sample, fwgui.GUI_CRC_FIELD, b"\x00\x00"))
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (type(copy), str(copy), copy.code, copy.report, copy.gui_data) == (
        fwgui.DamagedError, str(raised.value), "damaged", report, raised.value.gui_data)
    assert repr(report).startswith("fwgui.Report(state='damaged', offset=0x2000, ")
    with pytest.raises(AttributeError):
        report.offset = 0  # type: ignore[misc]


def test_a_callers_own_error_reads_as_given():
    with pytest.raises(fwgui.Error) as raised:
        raise fwgui.ImageError("no image in this test")
    assert (str(raised.value), raised.value.message, raised.value.code, raised.value.subject) == (
        "no image in this test", "no image in this test", None, None)
    assert str(fwgui.GuiDataError("is empty", "gui_data_unreadable", "gui_data")) == "GUI data: is empty"


# A block that decodes but is not sound raises DamagedError from extract and
# inject, with what it gave, unless allow_damaged=True: the data may be
# wrong, and a new CRC-16 would hide the damage.
DAMAGED = [
    ("crc field changed", lambda image: patched(image, fwgui.GUI_CRC_FIELD, b"\x00\x00"), "damaged"),
    ("length field not a multiple of 4", lambda image: patched(
        image, SAMPLE_OFFSET, block_length_field(SAMPLE_BLOCK_LENGTH * 4 + 1)), "unverified"),
]


@pytest.mark.parametrize("make, code", [case[1:] for case in DAMAGED], ids=[case[0] for case in DAMAGED])
def test_damaged_images_raise_unless_allowed(sample, gui, make, code):
    image = make(sample)
    report = fwgui.check(image)
    with pytest.raises(fwgui.DamagedError) as raised:
        fwgui.extract(image)
    damaged = raised.value
    assert isinstance(damaged, fwgui.ImageError)
    assert (damaged.code, damaged.subject, damaged.report, damaged.gui_data) == (code, "image", report,
                                                                                 gui["gui1.bin"])
    assert all(warning in damaged.message for warning in report.warnings) and "allow_damaged=True" in str(damaged)
    assert fwgui.extract(image, allow_damaged=True) == (gui["gui1.bin"], report)

    # Extract then inject does not turn the image into one that checks as sound.
    with pytest.raises(fwgui.DamagedError) as raised:
        fwgui.inject(image, gui["gui1.bin"])
    assert (raised.value.code, raised.value.report, raised.value.gui_data) == (code, report, None)
    new_image, injected = fwgui.inject(image, gui["gui2.bin"], allow_damaged=True)
    assert injected.sound and fwgui.extract(new_image)[0] == gui["gui2.bin"]


def test_a_block_beyond_decoding_is_replaced_only_when_allowed(sample, gui):
    image = patched(sample, SAMPLE_OFFSET + 12, b"\xff" * 64)
    with pytest.raises(fwgui.ImageError) as refused:
        fwgui.check(image)
    with pytest.raises(fwgui.DamagedError) as raised:
        fwgui.inject(image, gui["gui2.bin"])
    damaged = raised.value
    assert (damaged.code, damaged.subject, damaged.report, damaged.gui_data) == ("block_undecodable", "image", None,
                                                                                 None)
    assert damaged.message.startswith(refused.value.message) and "allow_damaged=True" in damaged.message
    assert fwgui.extract(fwgui.inject(image, gui["gui2.bin"], allow_damaged=True)[0])[0] == gui["gui2.bin"]


@pytest.mark.parametrize("value", ["yes", None, 2, 1, 0.0, b""])
def test_flags_are_bools_and_a_wrong_one_is_named_not_echoed(sample, value):
    big = bytes(fwgui.MAX_GUI_DATA_SIZE)
    calls = [
        lambda: fwgui.inject(sample, big, smallest=value),
        lambda: fwgui.inject(sample, big, allow_damaged=value),
        lambda: fwgui.extract(sample, allow_damaged=value),
        lambda: fwgui.compress(big, smallest=value),
    ]
    for call in calls:
        with pytest.raises(TypeError) as raised:
            call()
        assert len(str(raised.value)) < 100 and "True or False" in str(raised.value)
