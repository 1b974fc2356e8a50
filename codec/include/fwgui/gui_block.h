// The compressed GUI-data block and its decoder.
//
// A block is a 12-byte header and two bit streams:
//
//   0..2   block length * 4, little endian: the length that an image's
//          CRC-16 covers (gui_block_stated_length); decoding does not need it
//   3, 4   0x80, 0x80
//   5..7   decoded size, big endian
//   8..11  offset of stream 2 from the block start, big endian
//   12..   stream 1: literal/length tree, then one code per literal or match
//          length, in data order
//   ...    stream 2: distance tree, then one code per match distance
//
// Each stream is padded with zero bits to a multiple of 4 bytes. Literal/
// length symbols 0..255 are literal bytes; 256..511 are match lengths 3..258
// (symbol - 253). Distance symbols 0..2047 are distances 1..2048. Each tree
// is stored in pre-order: 1 for an internal node followed by its left and
// right subtrees, 0 for a leaf followed by its symbol in 9 or 11 bits. A code
// is the path from the root, 0 for left, first step first.
//
// What a caller may rely on:
// - Any bytes at all may be handed to the decoder: it reads nothing outside
//   `block` and writes nothing outside the first declared-size bytes of
//   `dest`, whatever room `dest` has. Every step of a decode produces output
//   or fails, so its time is linear in the block's size and the output's.
// - A malformed block fails with one Error from <fwgui/result.h> naming what
//   is wrong; the same block always fails with the same Error.
// - The decoder allocates only its tables for the call, at most
//   kDecoderMemoryBound bytes (under 160 KiB) whatever the block, and frees
//   them before returning; the caller allocates the output, at most
//   kMaxDecodedSize bytes, from gui_block_decoded_size(). It keeps no state
//   between calls, so calls on different threads do not interfere.
// - No exceptions are thrown: when memory runs out the call fails with
//   Error::out_of_memory.
#pragma once

#include <cstdint>
#include <span>

#include <fwgui/export.h>
#include <fwgui/result.h>

namespace fwgui {

inline constexpr std::uint32_t kHeaderSize = 12;
inline constexpr std::uint32_t kWindowSize = 2048;
inline constexpr std::uint32_t kMinMatch = 3;
inline constexpr std::uint32_t kMaxMatch = 258;
inline constexpr std::uint32_t kLitLenSymbols = 512;
inline constexpr std::uint32_t kDistanceSymbols = 2048;
inline constexpr unsigned kLitLenSymbolBits = 9;
inline constexpr unsigned kDistanceSymbolBits = 11;
inline constexpr std::uint32_t kFirstLengthSymbol = 256;
inline constexpr std::uint32_t kLengthSymbolBias = 253;  // length = symbol - 253
inline constexpr std::uint32_t kMaxDecodedSize = (1u << 24) - 1;

// The most memory a decode allocates (its tables, for any block).
inline constexpr std::uint32_t kDecoderMemoryBound = 160 * 1024;

// The decoded size declared in bytes 5..7 of the header. Fails with
// Error::header_truncated when block is shorter than the header.
[[nodiscard]] FWGUI_API Result<std::uint32_t> gui_block_decoded_size(std::span<const std::uint8_t> block);

// The block's length as its bytes 0..2 state it (the field divided by 4):
// the bytes from the block's start that an image's CRC-16 covers. Decoding
// does not read this field, and the compressor states the block's exact
// length in it. Fails with Error::header_truncated when block is shorter
// than the header, and Error::length_field_not_multiple_of_4 when the field
// is not a multiple of 4.
[[nodiscard]] FWGUI_API Result<std::uint32_t> gui_block_stated_length(std::span<const std::uint8_t> block);

// Decodes the block that starts at block[0]; block may run on past the end of
// the block (to the end of the image, say), and nothing outside it is read.
// dest must hold at least the declared size; nothing outside dest is written.
// Returns the number of bytes produced, which is the declared size. Fails
// with Error::header_truncated, Error::destination_too_small,
// Error::stream2_offset_outside_block, Error::litlen_tree_truncated,
// Error::litlen_tree_too_many_nodes, Error::litlen_tree_too_deep,
// Error::stream1_truncated, Error::distance_tree_truncated,
// Error::distance_tree_too_many_nodes, Error::distance_tree_too_deep,
// Error::stream2_truncated, Error::match_before_start,
// Error::match_past_declared_size (each names what is wrong with the block)
// or Error::out_of_memory.
[[nodiscard]] FWGUI_API Result<std::uint32_t> decompress_gui_data(std::span<std::uint8_t> dest,
                                                                  std::span<const std::uint8_t> block);

// As above; on success also gives the read extent: how many bytes from the
// block's start the decode read, through stream 2's last byte that held a
// bit it took (or up to stream 2's offset, when no match needed stream 2).
// It is not the block's length: the streams' padding lies past it, up to
// the length that gui_block_stated_length() gives and that an image's CRC
// covers (65,927 and 65,928 bytes for the sample image's block). A stated
// length below the read extent cannot be the block's.
[[nodiscard]] FWGUI_API Result<std::uint32_t> decompress_gui_data(std::span<std::uint8_t> dest,
                                                                  std::span<const std::uint8_t> block,
                                                                  std::uint32_t& read_extent);

// Decodes the block without keeping what it decodes, for a caller that needs
// to know only whether and how it decodes: gives the declared size and the
// read extent exactly as decompress_gui_data() with a destination of that
// size would, and fails with the same Error for the same block (never
// Error::destination_too_small). It allocates only the decoder's tables, at
// most kDecoderMemoryBound bytes, whatever size the block declares, and its
// time does not grow with that size beyond what the block's bits describe.
[[nodiscard]] FWGUI_API Result<std::uint32_t> validate_gui_data(std::span<const std::uint8_t> block,
                                                                std::uint32_t& read_extent);

}  // namespace fwgui
