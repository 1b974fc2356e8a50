// The bit writer of the GUI-data block format.
//
// Bits go most significant first, inside each value and inside each byte:
// the first bit of a stream is bit 7 of its first byte. The writer keeps at
// most seven pending bits between calls; the compressor pads each stream
// with zero bits until nothing is pending. (The decoder reads streams with
// a bit buffer of its own, in decoder.cpp.)
//
// Unlike a bare pointer, the writer knows the size of its buffer: one that
// runs out of room drops the bytes and raises `overflowed`. Callers check the
// flag once, after the loop that used the stream.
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

BitWriter bit_writer_over(std::span<std::uint8_t> buffer);

// Appends the low n bits of value (0 <= n <= 32), bit n-1 first.
void bit_writer_put(BitWriter& writer, unsigned n, std::uint32_t value);

}  // namespace fwgui
