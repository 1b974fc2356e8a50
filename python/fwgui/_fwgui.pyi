# Type stubs of the extension fwgui._fwgui (python/module.cpp), which the
# package's functions call (fwgui/__init__.py documents them).
from typing import Tuple

from fwgui._types import Buffer, Report

__version__: str
MAX_IMAGE_SIZE: int
MAX_GUI_DATA_SIZE: int
GUI_OFFSET_FIELD: int
GUI_CRC_FIELD: int

def extract(image: Buffer, allow_damaged: bool) -> Tuple[bytes, Report]: ...
def check(image: Buffer) -> Report: ...
def inject(image: Buffer, gui_data: Buffer, smallest: bool, allow_damaged: bool) -> Tuple[bytes, Report]: ...
def compress(data: Buffer, smallest: bool) -> bytes: ...
def decompress(block: Buffer) -> bytes: ...
