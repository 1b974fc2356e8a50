"""What fwgui's functions take, return and raise: Buffer, the Report and the
Error family.

Plain Python classes, built and raised by the extension fwgui._fwgui; they
pickle, so that reports and refusals can cross process boundaries
(multiprocessing, concurrent.futures).
"""

from __future__ import annotations

import mmap
import sys
from dataclasses import dataclass
from typing import Tuple, Union

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    # What the functions take: a C-contiguous buffer of one-byte items.
    Buffer = Union[bytes, bytearray, memoryview, mmap.mmap]


class Error(Exception):
    """fwgui refused an input; nothing was produced.

    str(error) is the message the command line prints after "fwgui: FILE: ",
    a whole sentence about that file that says what to do next.

    Attributes:
      code     the reason's stable name, for scripts to test: an image
               error's ("blank_slot", "gui_data_unreadable"; the
               ImageError names of <fwgui/image.h>), or for compress and
               decompress the codec's ("stream1_full", "header_truncated")
      subject  what the message is about: "image" or "gui_data" (extract,
               check, inject), "data" (compress) or "block" (decompress)
    """

    code: str
    subject: str

    def __init__(self, message: str, code: str, subject: str) -> None:
        super().__init__(message)
        self.code = code
        self.subject = subject

    def __reduce__(self) -> Tuple[type, Tuple[str, str, str]]:
        return (type(self), (str(self), self.code, self.subject))


class ImageError(Error):
    """The image is refused (subject "image"): no firmware image, no GUI data in
    it, cut short, damaged beyond decoding, no room for the new block."""


class GuiDataError(Error):
    """The GUI data given to inject is refused (subject "gui_data"): too large,
    a firmware image itself, or data whose block the console could not read."""


class CodecError(Error):
    """compress refused its data (subject "data") or decompress its block
    (subject "block"); code is the codec's name for the reason."""


@dataclass(frozen=True, repr=False)
class Report:
    """What extract, check or inject found in the image and did to it.

    state              "sound": the block decodes, its length is consistent and
                       its CRC-16 matches the header; "damaged": the CRC
                       differs or decoding ran past the stated length (its
                       data is probably wrong); "unverified": the length field
                       or the CRC field cannot be used (extract and check;
                       an inject's new image is "sound")
    sound              state == "sound"
    offset             of the GUI-data block in the image
    old_block_length   the block's stated length, which the CRC covers (0 where
                       the slot was blank or the length cannot be used)
    new_block_length   inject: the new block's length
    decoded_size       extract and check: the size of the GUI data
    read_extent        extract and check: the bytes of the block decoding read
    crc_checked        the CRC could be computed over the block
    crc_stored         the header's CRC-16 field (0x26) as found
    crc_computed       extract and check: of the old block; inject: of the new
                       one, now stored in the header
    blank_after        blank bytes (0xFF or 0x00) after the block as it now stands
    room               the largest block that fits at the offset without
                       overwriting bytes that are neither the old block nor blank
    blank_slot         inject: the slot held no block, only blank bytes
    grown_from, grown_to
                       inject, when the new block is longer than the old one:
                       the bytes it covers past the old block, [from, to)
    overwritten_first, overwritten_last
                       the first and last of those that were not blank (both 0
                       when all were blank)
    warnings           each one line, without "warning: ": a CRC that does not
                       match, a block that grows over data
    """

    state: str
    offset: int
    old_block_length: int
    new_block_length: int
    decoded_size: int
    read_extent: int
    crc_checked: bool
    crc_stored: int
    crc_computed: int
    blank_after: int
    room: int
    blank_slot: bool
    grown_from: int
    grown_to: int
    overwritten_first: int
    overwritten_last: int
    warnings: Tuple[str, ...]

    @property
    def sound(self) -> bool:
        """Whether the block is sound: decodes, consistent length, matching CRC-16."""
        return self.state == "sound"

    def __repr__(self) -> str:
        fields = [
            f"state={self.state!r}",
            f"offset={self.offset:#x}",
            f"old_block_length={self.old_block_length}",
            f"new_block_length={self.new_block_length}",
            f"decoded_size={self.decoded_size}",
            f"read_extent={self.read_extent}",
            f"crc_checked={self.crc_checked}",
            f"crc_stored={self.crc_stored:#06x}",
            f"crc_computed={self.crc_computed:#06x}",
            f"blank_after={self.blank_after}",
            f"room={self.room}",
            f"blank_slot={self.blank_slot}",
        ]
        if self.grown_to:
            fields += [
                f"grown_from={self.grown_from:#x}",
                f"grown_to={self.grown_to:#x}",
                f"overwritten_first={self.overwritten_first:#x}",
                f"overwritten_last={self.overwritten_last:#x}",
            ]
        fields.append(f"warnings={self.warnings!r}")
        return f"fwgui.Report({', '.join(fields)})"
