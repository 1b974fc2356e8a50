// The block format's constants that callers never need: where the header's
// fields lie, the stream padding, and the limit of the format's tree reader.
// The constants callers do need (sizes, symbol alphabets, match lengths) are
// public, in <fwgui/gui_block.h> and <fwgui/compressor.h>; this header
// includes both, so that the codec's files (and the tests' plain versions of
// them) take every constant from here, each defined once.
#pragma once

#include <cstdint>
#include <span>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

namespace fwgui {

// The header: bytes 0..2 the block's length times 4, little endian; bytes 3
// and 4 the marks; bytes 5..7 the decoded size, big endian; bytes 8..11 where
// stream 2 starts, from the block's start, big endian.
inline constexpr std::uint32_t kLengthFieldOffset = 0;
inline constexpr std::uint32_t kLengthFieldUnit = 4;  // the field holds length * 4
inline constexpr std::uint32_t kMarksOffset = 3;
inline constexpr std::uint8_t kBlockMark = 0x80;
inline constexpr std::uint32_t kDecodedSizeOffset = 5;
inline constexpr std::uint32_t kStream2OffsetField = 8;
static_assert(kStream2OffsetField + 4 == kHeaderSize);

// Each stream is padded with zero bits to a whole number of 4-byte words.
inline constexpr std::uint32_t kStreamAlignment = 4;

// The format's tree reader keeps at most this many pending entries: two for
// each internal node whose left subtree is being read, one for each whose
// right subtree is; a tree that needs more is refused as too deep. Along a
// right spine that allows codes of 261 bits, along a left spine 130.
inline constexpr unsigned kPendingStackSize = 262;

// Whether the format's plain tree reader (the console's own) can read the
// block's two trees: it knows only trees whose root is an internal node, a
// 1 bit at the start of the stream; a lone leaf pops an empty stack, and a
// stream without a tree has it read from whatever bytes follow. So each
// stream must be there and open with a 1 bit. `block` holds at least the
// header.
inline bool plain_reader_reads_trees(std::span<const std::uint8_t> block)
{
    const std::uint32_t stream2 = std::uint32_t{block[kStream2OffsetField]} << 24 |
                                  std::uint32_t{block[kStream2OffsetField + 1]} << 16 |
                                  std::uint32_t{block[kStream2OffsetField + 2]} << 8 | block[kStream2OffsetField + 3];
    return stream2 > kHeaderSize && stream2 < block.size() && (block[kHeaderSize] & 0x80) != 0 &&
           (block[stream2] & 0x80) != 0;
}

// The decoded size is a 24-bit field.
static_assert(kMaxDecodedSize == (1u << 24) - 1 && kMaxInputSize == kMaxDecodedSize);

}  // namespace fwgui
