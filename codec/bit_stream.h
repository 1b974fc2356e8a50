// Bit streams of the GUI-data block format.
//
// Both directions work most significant bit first, inside each value and
// inside each byte: the first bit of a stream is bit 7 of its first byte.
// The writer keeps at most seven pending bits between calls; the compressor
// pads each stream with zero bits until nothing is pending.
//
// Unlike a bare pointer, each record knows the size of its buffer. A writer
// that runs out of room drops the bytes and raises `overflowed`; a reader
// asked for bits beyond its stream returns zero bits and raises `overrun`.
// Callers check the flag once, after the loop that used the stream.
#pragma once

#include <cstdint>
#include <span>

namespace fwgui {

struct BitWriter {
    std::uint8_t* buffer = nullptr;
    std::uint8_t pending_bits = 0;   // bits collected in partial_byte, 0..7
    std::uint8_t partial_byte = 0;   // newest bit in bit 0
    std::uint32_t bytes_written = 0;
    std::uint32_t capacity = 0;      // bytes the buffer can take
    bool overflowed = false;
};

struct BitReader {
    const std::uint8_t* data = nullptr;
    std::uint8_t bits_left = 0;      // unread bits of current_byte, 0..7
    std::uint8_t current_byte = 0;
    std::uint32_t byte_index = 0;    // next byte to load
    std::uint32_t size = 0;          // bytes in the stream
    bool overrun = false;
};

BitWriter bit_writer_over(std::span<std::uint8_t> buffer);
BitReader bit_reader_over(std::span<const std::uint8_t> stream);

// Appends the low n bits of value (0 <= n <= 32), bit n-1 first.
void bit_writer_put(BitWriter& writer, unsigned n, std::uint32_t value);

// Takes the next n bits (0 <= n <= 32); the first bit taken ends up most
// significant in the result.
std::uint32_t bit_reader_get(BitReader& reader, unsigned n);

// Bits taken so far; more than 8 * size means the reader ran past its end.
inline std::uint64_t bit_reader_bits_taken(const BitReader& reader)
{
    return std::uint64_t{reader.byte_index} * 8 - reader.bits_left;
}

}  // namespace fwgui
