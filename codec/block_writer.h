// Block assembly: a parse in, one block out. Any parse of the data into
// literals and matches (the greedy one of compressor.cpp, or another) is
// coded here the same way: both Huffman codes are built from the parse's
// symbol counts, and the header, the two trees, the codes and the padding
// are written. Not part of the public interface.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <fwgui/result.h>

#include "format.h"

namespace fwgui {

// A parse as the compressors build it: the symbol lists and their counts.
struct Parse {
    // The literal/length symbols, and the distance symbols of the matches
    // among them: two bytes an item and two a match, where one word for
    // each item would touch half as many pages again.
    std::vector<std::uint16_t> symbols;
    std::vector<std::uint16_t> distances;
    std::vector<std::uint32_t> litlen_counts = std::vector<std::uint32_t>(kLitLenSymbols);
    std::vector<std::uint32_t> distance_counts = std::vector<std::uint32_t>(kDistanceSymbols);
};

// A parse of decoded_size bytes of data, as the block codes it.
struct BlockParse {
    // The literal/length symbol of every item in data order: a literal byte
    // (0..255), or a match's length + kLengthSymbolBias (256..511).
    std::span<const std::uint16_t> litlen_symbols;
    // The distance symbol (distance - 1, 0..2047) of every match, in order.
    std::span<const std::uint16_t> distance_symbols;
    // How often each symbol occurs in the lists above: kLitLenSymbols and
    // kDistanceSymbols entries.
    std::span<const std::uint32_t> litlen_counts;
    std::span<const std::uint32_t> distance_counts;
    std::uint32_t decoded_size = 0;
};

// Writes the block for `parse` into out and returns its length. Stream sizes
// are worked out from the counts and the code lengths before anything is
// written. Fails with
//   Error::code_too_long         a Huffman code would be longer than 32 bits;
//   Error::stream1_full          stream 1 would exceed kStreamCapacity;
//   Error::stream2_full          stream 2 would exceed kStreamCapacity;
//   Error::block_too_large       the block would not fit out; the Result's
//                                value is then the block's length;
//   Error::stream_size_mismatch  the counts do not match the symbol lists
//                                (or the lists do not make decoded_size
//                                bytes, or do not pair a distance with each
//                                length), or the streams came out other
//                                than their sizes foretold.
// On failure nothing is promised about out. std::bad_alloc is left to the
// caller (the public entry points turn it into Error::out_of_memory).
[[nodiscard]] Result<std::uint32_t> write_gui_block(std::span<std::uint8_t> out, const BlockParse& parse);

// The same for a parse of `decoded_size` bytes held in a Parse.
[[nodiscard]] Result<std::uint32_t> write_gui_block(std::span<std::uint8_t> out, const Parse& parse,
                                                    std::uint32_t decoded_size);

// The bytes a stream of `bits` bits takes, padded to whole 4-byte words.
[[nodiscard]] std::uint32_t padded_stream_bytes(std::uint64_t bits);

// Error::stream1_full or Error::stream2_full when counts gathered so far
// already prove that a stream will exceed kStreamCapacity (no prefix code
// takes fewer bits than their entropy), else Error::none: a parse calls it
// now and then to refuse hopeless input early.
[[nodiscard]] Error streams_proven_full(std::span<const std::uint32_t> litlen_counts,
                                        std::span<const std::uint32_t> distance_counts);

}  // namespace fwgui
