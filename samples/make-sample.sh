#!/usr/bin/env bash
# Makes samples/firmware.bin: a synthetic 256 KiB firmware image (erased-flash
# filler, a header whose GUI-data field points at 0x2000) holding the GUI data
# of tests/data/gui1.bin, compressed by fwgui itself. No real firmware is used.
#   usage: samples/make-sample.sh [path/to/fwgui] [path/to/gui1.bin]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fwgui=${1:-$here/../build/fwgui}
gui=${2:-$here/../tests/data/gui1.bin}
image=$here/firmware.bin

trap 'rm -f "$image.new"' EXIT
head -c 262144 /dev/zero | tr '\0' '\377' >"$image.new"
# Header: zeros up to 0x200, GUI-data offset 0x2000 / 8 = 0x0400 at 0x16.
head -c 512 /dev/zero | dd of="$image.new" conv=notrunc status=none
printf '\x00\x04' | dd of="$image.new" bs=1 seek=$((0x16)) conv=notrunc status=none
"$fwgui" "$image.new" -i "$gui"
mv "$image.new" "$image"
