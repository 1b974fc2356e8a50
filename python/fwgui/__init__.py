"""The GUI data of DS firmware images: take it out, check it, put new GUI data in.

The same operations, checks and messages as the fwgui command line, in one
process, on bytes in memory:

  extract(image, *, allow_damaged=False) -> (gui_data, report)
                                             the GUI data and what was found
  check(image) -> report                     is the image's block sound?
  inject(image, gui_data, *, smallest=False, allow_damaged=False) -> (new_image, report)
  compress(data, *, smallest=False) -> block the bare codec: one block
  decompress(block) -> data

Inputs are bytes-like objects (bytes, bytearray, memoryview, mmap.mmap,
array('B')), read in place without a copy; do not change one while a call
on it runs (a change to the GUI data or to the image inject copies is
refused as such: code "changed_during_call"), and do not let another
process truncate a file mapped with mmap while a call reads it: reading
past the file's new end kills the process with SIGBUS, as it does with zlib
or any other reader of the mapping. Outputs are new bytes: inject never
changes the image it is given. The module has no file code: a script reads
its files and writes its results itself (write a firmware image through a
temporary file in the same directory and os.replace, as the command line
does: see docs/api.md).

A refusal raises an exception of the Error family (ImageError, GuiDataError,
CodecError, DamagedError), whose str() names what is refused and why;
error.message has the command line's words and error.code a stable name.
A block that decodes but is damaged or cannot be verified raises
DamagedError from extract and inject (zlib, gzip and lzma raise on a
checksum that does not match, too), with the data and the report in it;
allow_damaged=True takes the data, or injects, all the same, and check()
reports such a block rather than raising: report.state says "damaged" or
"unverified", and report.warnings why.

The calls release the GIL while they compress or decode, so threads can
work on several images at once.

    import fwgui
    with open("firmware.bin", "rb") as f:
        image = f.read()
    with open("gui.bin", "rb") as f:
        new_image, report = fwgui.inject(image, f.read())
    for warning in report.warnings:
        print("warning:", warning)
"""

from __future__ import annotations

from typing import Tuple

from fwgui import _fwgui
from fwgui._fwgui import GUI_CRC_FIELD, GUI_OFFSET_FIELD, MAX_GUI_DATA_SIZE, MAX_IMAGE_SIZE, __version__
from fwgui._types import Buffer, CodecError, DamagedError, Error, GuiDataError, ImageError, Report

__all__ = [
    "extract",
    "check",
    "inject",
    "compress",
    "decompress",
    "Report",
    "Error",
    "ImageError",
    "GuiDataError",
    "CodecError",
    "DamagedError",
    "Buffer",
    "MAX_IMAGE_SIZE",
    "MAX_GUI_DATA_SIZE",
    "GUI_OFFSET_FIELD",
    "GUI_CRC_FIELD",
    "__version__",
]

# The classes are fwgui's, wherever they are defined: so they are shown
# (help, repr, tracebacks) and pickled.
for _class in (Report, Error, ImageError, GuiDataError, CodecError, DamagedError):
    _class.__module__ = __name__
del _class


def extract(image: Buffer, *, allow_damaged: bool = False) -> Tuple[bytes, Report]:
    """Decode the GUI-data block of a firmware image: (gui_data, report).

    The block is judged against its stated length and the CRC-16 at 0x26. A
    damaged or unverifiable block raises DamagedError, which carries the
    data it gave (.gui_data, probably wrong: flash nothing made from it) and
    the report (.report); with allow_damaged=True the call returns them
    instead, with report.sound False and warnings that say what is wrong.
    Raises ImageError when there is no GUI data to take: a blank slot, a
    file that is no firmware image, an image cut short, a block damaged
    beyond decoding, an image over MAX_IMAGE_SIZE.
    """
    return _fwgui.extract(image, allow_damaged)


def check(image: Buffer) -> Report:
    """Judge the GUI-data block of a firmware image, as `fwgui --check` does.

    A damaged or unverifiable block does not raise: report.state is "damaged"
    or "unverified", report.sound is False and report.warnings says why.
    Raises ImageError where extract would.
    """
    return _fwgui.check(image)


def inject(image: Buffer, gui_data: Buffer, *, smallest: bool = False,
           allow_damaged: bool = False) -> Tuple[bytes, Report]:
    """Put GUI data into a copy of a firmware image: (new_image, report).

    The new image is byte for byte the one `fwgui IMAGE -i GUI` writes: the
    GUI data compressed into a block at the image's GUI-data offset, its
    CRC-16 in the header; the block is decoded and compared with the GUI
    data first. smallest=True writes the smallest block fwgui finds instead
    of the exact one (about 7% smaller on GUI data, and much slower), as
    `fwgui --smallest` does; the console reads it alike.

    A block that grows over bytes that are not blank is written all the same,
    with a warning in report.warnings and the bytes in report.grown and
    report.overwritten (ranges; grown_first, grown_last, overwritten_first
    and overwritten_last give their ends). GUI data that looks like a picture
    or an archive goes in with a warning too: report.warnings holds the GUI
    data's warnings first, report.gui_data_warning_count of them, then the
    image's. Raises GuiDataError
    for GUI data that cannot go in (16 MiB or more, too large once
    compressed, a firmware image itself, data too uniform or without the
    repeats the console's decoder needs) and ImageError for an image it
    cannot go into; DamagedError (with .report of the old block) when the
    image's block is damaged or cannot be verified, and (code
    "block_undecodable", .report None) when it is damaged beyond decoding,
    as the new CRC-16 would hide that, unless allow_damaged=True. The image
    given is not changed.
    """
    return _fwgui.inject(image, gui_data, smallest, allow_damaged)


def compress(data: Buffer, *, smallest: bool = False) -> bytes:
    """Compress data into one bare GUI-data block: the codec alone.

    The exact block, the one `fwgui -i` writes for the data, or with
    smallest=True the smallest one fwgui finds. No check is made that the
    console can read the block or that an image has room for it: inject makes
    those. Raises CodecError (subject "data") for data of 16 MiB or more, or
    data whose block would not fit the format's two streams of 256 KiB.
    """
    return _fwgui.compress(data, smallest)


def decompress(block: Buffer) -> bytes:
    """Decode one bare GUI-data block: the codec alone.

    The block may run on past its end (the rest of an image, say): it says
    itself how much data it holds. Raises CodecError (subject "block", its
    code naming what is wrong) for a malformed block.
    """
    return _fwgui.decompress(block)
