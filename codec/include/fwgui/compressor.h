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

// Compresses data into the smallest block it finds, in the same format, and
// returns the block length. Where compress_gui_data parses greedily, this
// chooses the parse for size: a shortest path over the matches a binary-tree
// search finds and those at the distances the greedy parse uses most, each
// tried at its own length and a few cheaper shorter ones, priced by the
// Huffman codes of the pass before (tree leaves included), in up to four
// passes. About 7% smaller than compress_gui_data on GUI data, and about 20
// times slower (4-5 MB/s).
//
// - The output is determined by the input alone (integer arithmetic only),
//   and decompress_gui_data() gives the input back from it.
// - Each tree is one that compress_gui_data could write for some data: built
//   from the counts by the same rule, codes of at most 32 bits, within the
//   tree reader's stack.
// - The console reads only blocks with two codes or more in each tree. The
//   block has them whenever the search finds such a parse: it changes a
//   parse that uses fewer than two distances by moving a match to another
//   distance, splitting one, or putting one over three literals in a row.
//   Where it finds none (empty data, data of fewer than seven bytes of one
//   value, data whose repeats are all at one distance or too few), the block
//   is returned all the same, with a lone leaf or no tree where the data
//   left no choice, and the image layer refuses it for inject.
// - The block is never larger than compress_gui_data's, which it returns
//   when it cannot do better, unless that one lacks the two codes per tree
//   and this one has them.
// - Fails, with nothing promised about out, when the data is 2^24 bytes or
//   more (Error::input_too_large), or when even the smallest block found does
//   not fit: a stream over kStreamCapacity (Error::stream1_full,
//   Error::stream2_full) or the block over out (Error::block_too_large).
//   Error::code_too_long (no pass found trees within the limits and the
//   greedy block failed too) and Error::stream_size_mismatch (an internal
//   fault) are not expected.
// - Memory: the call allocates about 40 bytes per input byte (7 MiB for the
//   GUI files) up to a 1 MiB stretch of input, searched again in each pass
//   beyond that, and at most about 90 MiB for the largest inputs; it frees
//   it before returning and keeps no state between calls. No exceptions.
Result<std::uint32_t> compress_gui_data_smallest(std::span<std::uint8_t> out,
                                                 std::span<const std::uint8_t> data);

}  // namespace fwgui
