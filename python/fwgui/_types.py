"""What fwgui's functions take, return and raise: Buffer, the Report and the
Error family.

Plain Python classes, built and raised by the extension fwgui._fwgui; they
pickle, so that reports and refusals can cross process boundaries
(multiprocessing, concurrent.futures).
"""

from __future__ import annotations

import array
import mmap
import sys
from dataclasses import dataclass, fields
from typing import Any, Optional, Tuple, Union

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    # What the functions take: a C-contiguous buffer of one-byte items.
    Buffer = Union[bytes, bytearray, memoryview, mmap.mmap, array.array]

# What str(error) names before the message.
_SUBJECTS = {"image": "image", "gui_data": "GUI data", "data": "data", "block": "block"}


class Error(Exception):
    """fwgui refused an input; nothing was produced.

    str(error) says what was refused and why, whole: "image: is too short to
    be a firmware image (20 bytes; its header alone takes 24)".

    Attributes:
      message  the reason in the command line's words, what it prints after
               "fwgui: FILE: ": a sentence about that file that says what to
               do next
      code     the reason's stable name, for scripts to test: an image
               error's ("blank_slot", "gui_data_unreadable"; the
               ImageError names of <fwgui/image.h>), for compress and
               decompress the codec's ("stream1_full", "header_truncated"),
               "damaged" or "unverified" (DamagedError), or
               "changed_during_call" (another thread changed an input while
               the call read it)
      subject  what the message is about: "image" or "gui_data" (extract,
               check, inject), "data" (compress) or "block" (decompress)

    Error("text") (code and subject None) can be raised like any exception,
    in a caller's own tests say.
    """

    message: str
    code: Optional[str]
    subject: Optional[str]

    def __init__(self, message: str, code: Optional[str] = None, subject: Optional[str] = None) -> None:
        super().__init__(f"{_SUBJECTS.get(subject, subject)}: {message}" if subject else message)
        self.message = message
        self.code = code
        self.subject = subject

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.message, self.code, self.subject))


class ImageError(Error):
    """The image is refused (subject "image"): no firmware image, no GUI data in
    it, cut short, damaged beyond decoding, no room for the new block."""


class GuiDataError(Error):
    """The GUI data given to inject is refused (subject "gui_data"): too large,
    a firmware image itself, or data whose block the console could not read."""


class CodecError(Error):
    """compress refused its data (subject "data") or decompress its block
    (subject "block"); code is the codec's name for the reason."""


class DamagedError(ImageError):
    """The image's GUI-data block decodes but is not sound (code "damaged":
    its CRC-16 differs or decoding ran past its length; "unverified": its
    length or the CRC field cannot be used), so that data taken from it may
    be wrong and a new block put in would hide the damage under a new CRC.
    extract and inject raise it unless allow_damaged=True. The message gives
    the report's warnings. inject raises it too, with code
    "block_undecodable" and no report, for a block damaged beyond decoding,
    which it would replace under a new CRC-16.

    Attributes, besides Error's:
      report    the Report of the block found
      gui_data  extract: the GUI data decoded from it, which may be wrong;
                inject: None
    """

    report: Optional["Report"]
    gui_data: Optional[bytes]

    def __init__(self, message: str, code: Optional[str] = None, subject: Optional[str] = None, *,
                 gui_data: Optional[bytes] = None, report: Optional["Report"] = None) -> None:
        super().__init__(message, code, subject)
        self.gui_data = gui_data
        self.report = report

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_damaged_error, (type(self), self.message, self.code, self.subject, self.gui_data, self.report))


def _damaged_error(cls: type, message: str, code: Optional[str], subject: Optional[str], gui_data: Optional[bytes],
                   report: Optional["Report"]) -> "DamagedError":
    return cls(message, code, subject, gui_data=gui_data, report=report)


@dataclass(frozen=True, repr=False)
class Report:
    """What extract, check or inject found in the image and did to it. A field
    is None where it is unknown or does not apply to the operation.

    state              "sound": the block decodes, its length is consistent and
                       its CRC-16 matches the header; "damaged": the CRC
                       differs or decoding ran past the stated length (its
                       data is probably wrong); "unverified": the length field
                       or the CRC field cannot be used (extract and check;
                       an inject's new image is "sound")
    sound              state == "sound"
    offset             of the GUI-data block in the image
    old_block_length   the block's stated length, which the CRC covers; None
                       where it cannot be used (an unverified block) and
                       where the slot was blank
    new_block_length   inject: the new block's length
    decoded_size       extract and check: the size of the GUI data
    read_extent        extract and check: the bytes of the block decoding read
    crc_checked        the CRC could be computed over the block
    crc_stored         the header's CRC-16 field (0x26) as found
    crc_computed       extract and check: of the old block; inject: of the new
                       one, now stored in the header; None where the CRC
                       could not be computed
    blank_after        blank bytes (0xFF or 0x00) after the block as it now stands
    room               the largest block that fits at the offset without
                       overwriting bytes that are neither the old block nor blank
    blank_slot         inject: the slot held no block, only blank bytes
    grown_first, grown_last
                       inject, when the new block is longer than the old one:
                       the first and the last byte it covers past the old
                       block (both included)
    overwritten_first, overwritten_last
                       the first and the last of those that were not blank
                       (both included; None when all were blank)
    warnings           each one line, without "warning: ": GUI data that looks
                       like a picture or an archive (inject), a CRC that does
                       not match, a block that grows over data

    Where things lie, as Python ranges of offsets in the image (the stop
    excluded, as in every range: len() is the size, image[r.start:r.stop]
    the bytes). Blank space is made of runs of one blank byte value (0xFF or
    0x00) at least 16 bytes long, or reaching the end of the image.
    old_block          the block that was at the offset, as far as it really
                       reaches: its stated length where it is sound, else
                       where its decoding ends; empty for a blank slot; None
                       (inject) where it could not be decoded, so that where
                       it ended is unknown
    old_blank          the blank space right after old_block (from the offset
                       of a blank slot), in the image as it was; None where
                       old_block is
    new_block, new_blank
                       inject: the new block, and the blank space right after
                       it as the image now stands
    grown              inject: the bytes the new block covers past the old
                       block's end (grown_first to grown_last); None unless it
                       is longer
    overwritten        inject: the stretches of those bytes that were not
                       blank, each data the new block overwrote, in order (a
                       tuple, empty when there are none)
    overwritten_bytes  inject: how many bytes those stretches hold
    gui_data_warning_count
                       inject: how many of the warnings, the first ones, are
                       about the GUI data; the others are about the image

    repr(report) shows the fields that are not None, and eval() of it (with
    fwgui imported) gives the report back.
    """

    state: str
    offset: int
    old_block_length: Optional[int] = None
    new_block_length: Optional[int] = None
    decoded_size: Optional[int] = None
    read_extent: Optional[int] = None
    crc_checked: bool = False
    crc_stored: Optional[int] = None
    crc_computed: Optional[int] = None
    blank_after: int = 0
    room: int = 0
    blank_slot: Optional[bool] = None
    grown_first: Optional[int] = None
    grown_last: Optional[int] = None
    overwritten_first: Optional[int] = None
    overwritten_last: Optional[int] = None
    warnings: Tuple[str, ...] = ()
    old_block: Optional[range] = None
    old_blank: Optional[range] = None
    new_block: Optional[range] = None
    new_blank: Optional[range] = None
    grown: Optional[range] = None
    overwritten: Optional[Tuple[range, ...]] = None
    overwritten_bytes: Optional[int] = None
    gui_data_warning_count: Optional[int] = None

    @property
    def sound(self) -> bool:
        """Whether the block is sound: decodes, consistent length, matching CRC-16."""
        return self.state == "sound"

    def __repr__(self) -> str:
        hex_fields = {"offset": "#x", "crc_stored": "#06x", "crc_computed": "#06x", "grown_first": "#x",
                      "grown_last": "#x", "overwritten_first": "#x", "overwritten_last": "#x"}
        shown = []
        for field in fields(self):
            value = getattr(self, field.name)
            if value is None:
                continue
            if field.name in hex_fields:
                text = format(value, hex_fields[field.name])
            elif isinstance(value, range):
                text = _range_repr(value)
            elif field.name == "overwritten":
                stretches = [_range_repr(stretch) for stretch in value]
                text = f"({stretches[0]},)" if len(stretches) == 1 else f"({', '.join(stretches)})"
            else:
                text = repr(value)
            shown.append(f"{field.name}={text}")
        return f"fwgui.Report({', '.join(shown)})"


def _range_repr(offsets: range) -> str:
    """An image's range in hex, as eval() reads it back: range(0x2000, 0x12188)."""
    return f"range({offsets.start:#x}, {offsets.stop:#x})"
