// A plain bit reader, a bit at a time, for the plain decoder and the tests
// of the bit writer: bits come most significant first, inside each value and
// inside each byte, as the writer puts them. Asked for bits beyond its
// stream, it returns zero bits and raises `overrun`.
#pragma once

#include <cstdint>
#include <span>

namespace fwgui::test {

struct BitReader {
    const std::uint8_t* data = nullptr;
    std::uint8_t bits_left = 0;      // unread bits of current_byte, 0..7
    std::uint8_t current_byte = 0;
    std::uint32_t byte_index = 0;    // next byte to load
    std::uint32_t size = 0;          // bytes in the stream
    bool overrun = false;
};

BitReader bit_reader_over(std::span<const std::uint8_t> stream);

// Takes the next n bits (0 <= n <= 32); the first bit taken ends up most
// significant in the result.
std::uint32_t bit_reader_get(BitReader& reader, unsigned n);

// Bits taken so far; more than 8 * size means the reader ran past its end.
inline std::uint64_t bit_reader_bits_taken(const BitReader& reader)
{
    return std::uint64_t{reader.byte_index} * 8 - reader.bits_left;
}

}  // namespace fwgui::test
