// The compressor: raw GUI data in, one compressed GUI-data block out.
//
// What a caller may rely on:
// - The output is byte for byte determined by the input, on every platform
//   and in every version that keeps this format: the parse is greedy (at each
//   position the longest match of at least 3 bytes in the last 2048 bytes,
//   lengths compared before the cut to 258, the smallest distance among
//   equally long ones, else a literal), and both Huffman codes are built by
//   one fixed rule.
// - decompress_gui_data() gives the input back exactly from every block this
//   returns.
// - No exceptions; a failure is an Error from <fwgui/result.h>. Nothing is
//   written outside `out`. The call allocates its working memory (a few MiB
//   for the largest inputs) and frees it before returning; it keeps no state
//   between calls, so calls on different threads do not interfere.
#pragma once

#include <cstdint>
#include <span>

#include <fwgui/result.h>

namespace fwgui {

// Each of the two streams of a block holds at most this many bytes.
inline constexpr std::uint32_t kStreamCapacity = 0x40000;
// The output buffer the command-line tool gives the compressor; blocks larger
// than this are refused by the tool even where the streams would fit.
inline constexpr std::uint32_t kBlockCapacity = kStreamCapacity;
// The decoded size is a 24-bit header field.
inline constexpr std::uint32_t kMaxInputSize = (1u << 24) - 1;

// Compresses data into out and returns the block length. Fails, with nothing
// promised about out, when the data is 2^24 bytes or more
// (Error::input_too_large), a stream would exceed kStreamCapacity
// (Error::stream1_full, Error::stream2_full), the block would not fit out
// (Error::block_too_large), or a code would exceed 32 bits
// (Error::code_too_long). Input that cannot fit is refused early, once the
// symbols counted so far prove it.
Result<std::uint32_t> compress_gui_data(std::span<std::uint8_t> out,
                                        std::span<const std::uint8_t> data);

}  // namespace fwgui
