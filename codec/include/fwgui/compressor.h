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
// - A block for n bytes of data is never longer than
//   compress_gui_data_bound(n): an `out` that large never fails with
//   Error::block_too_large.
// - No exceptions; a failure is an Error from <fwgui/result.h>, also when
//   memory runs out. Nothing is written outside `out`. The call allocates
//   its working memory and frees it before returning: about 0.5 MiB of
//   tables and 4 bytes for each literal or match of its parse, under 2 MiB
//   for 16 MiB - 1 bytes of text, GUI data, random bytes or runs, and never
//   more than kCompressorMemoryBound. It keeps no state between calls, so
//   calls on different threads do not interfere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include <fwgui/export.h>
#include <fwgui/gui_block.h>
#include <fwgui/result.h>

namespace fwgui {

// Each of the two streams of a block holds at most this many bytes.
inline constexpr std::uint32_t kStreamCapacity = 0x40000;
// The output buffer the command-line tool gives the compressor; blocks larger
// than this are refused by the tool (Error::block_too_large) even where the
// streams would fit.
inline constexpr std::uint32_t kBlockCapacity = kStreamCapacity;
// The decoded size is a 24-bit header field.
inline constexpr std::uint32_t kMaxInputSize = kMaxDecodedSize;

// The most memory compress_gui_data() allocates, whatever the data: a block
// holds at most 2^21 items (each codes in at least one bit of stream 1), and
// the parse stops there.
inline constexpr std::uint32_t kCompressorMemoryBound = 10 * 1024 * 1024 + 512 * 1024;

// The longest block that compress_gui_data() can return for input_size
// bytes of data, as zlib's compressBound() is for deflate. Each Huffman code
// takes no more bits in all than a fixed-length code of its symbols would,
// so with at most input_size items and input_size / 3 matches:
//   stream 1 <= tree + 9 bits per item, the tree of k <= 512 leaves taking
//               k - 1 + 10 k bits;
//   stream 2 <= tree + 11 bits per match, the tree of k <= 2048 leaves
//               taking k - 1 + 12 k bits;
// each padded to whole 4-byte words and at most kStreamCapacity (a larger
// stream fails with Error::stream1_full or Error::stream2_full), after the
// 12-byte header. For any input it is at most 12 + 2 * kStreamCapacity.
[[nodiscard]] constexpr std::uint32_t compress_gui_data_bound(std::uint64_t input_size)
{
    // A fixed-length code of an alphabet of 2^symbol_bits symbols takes
    // symbol_bits bits a symbol, as the tree does to store a leaf's symbol.
    const auto stream_bound = [](std::uint64_t items, std::uint64_t alphabet, std::uint64_t symbol_bits) {
        if (items == 0)
            return std::uint64_t{0};
        const std::uint64_t leaves = std::min(items, alphabet);
        const std::uint64_t bits = leaves - 1 + leaves * (1 + symbol_bits) + items * symbol_bits;
        const std::uint64_t words = (bits + 31) / 32;
        return std::min<std::uint64_t>(words * 4, kStreamCapacity);
    };
    const std::uint64_t items = std::min<std::uint64_t>(input_size, kMaxInputSize);
    return static_cast<std::uint32_t>(kHeaderSize + stream_bound(items, kLitLenSymbols, kLitLenSymbolBits) +
                                      stream_bound(items / kMinMatch, kDistanceSymbols, kDistanceSymbolBits));
}

// Compresses data into out and returns the block length. Fails, with nothing
// promised about out, with
//   Error::input_too_large       the data is 2^24 bytes or more;
//   Error::stream1_full          the literal/length stream would exceed
//                                kStreamCapacity;
//   Error::stream2_full          the distance stream would exceed it;
//   Error::block_too_large       the block would not fit out: the Result's
//                                value then holds the block's length, the
//                                room it needs;
//   Error::code_too_long         a Huffman code would exceed 32 bits;
//   Error::out_of_memory         the working memory could not be allocated;
//   Error::stream_size_mismatch  an internal error (the streams came out
//                                other than their sizes foretold), never
//                                expected.
// Input that cannot fit the streams is refused early, once the symbols
// counted so far prove it.
[[nodiscard]] FWGUI_API Result<std::uint32_t> compress_gui_data(std::span<std::uint8_t> out,
                                                                std::span<const std::uint8_t> data);

// Compresses data into the smallest block it finds, in the same format, and
// returns the block length. Where compress_gui_data parses greedily, this
// chooses the parse for size: a shortest path over the matches a binary-tree
// search finds and those at the distances the greedy parse uses most, each
// tried at its own length and a few cheaper shorter ones, priced by the
// Huffman codes of the pass before (tree leaves included), in up to four
// passes. About 7% smaller than compress_gui_data on GUI data, and about 20
// times slower (about 5 MB/s).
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
// - Memory: the call allocates about 30 bytes per input byte (5 MiB for the
//   GUI files) up to a 1 MiB stretch of input, searched again in each pass
//   beyond that, and at most about 90 MiB for the largest inputs; it frees
//   it before returning and keeps no state between calls. No exceptions:
//   when memory runs out the call fails with Error::out_of_memory.
[[nodiscard]] FWGUI_API Result<std::uint32_t> compress_gui_data_smallest(std::span<std::uint8_t> out,
                                                 std::span<const std::uint8_t> data);

}  // namespace fwgui
