/*
 * Reads a byte stream one bit at a time, most significant bit first. It loads a new byte whenever
 * the current one is used up.
 */
#include "bit_reader.h"

namespace fwgui::test {

BitReader bit_reader_over(std::span<const std::uint8_t> stream)
{
    BitReader reader;
    reader.data = stream.data();
    reader.size = static_cast<std::uint32_t>(stream.size());
    return reader;
}

std::uint32_t bit_reader_get(BitReader& reader, unsigned n)
{
    std::uint32_t result = 0;
    for (unsigned i = 0; i < n; ++i) {
        // Loading a byte takes its top bit at once, so bits_left becomes 7. Past the end, a zero
        // byte is loaded and byte_index still advances, so bits taken keeps counting.
        if (reader.bits_left == 0) {
            if (reader.byte_index < reader.size) {
                reader.current_byte = reader.data[reader.byte_index];
            } else {
                reader.current_byte = 0;
                reader.overrun = true;
            }
            ++reader.byte_index;
            reader.bits_left = 7;
        } else {
            --reader.bits_left;
        }
        result = (result << 1) | ((reader.current_byte >> reader.bits_left) & 1u);
    }
    return result;
}

}  // namespace fwgui::test
