// The writer joins the pending bits and the new value in a 64-bit word and
// stores every whole byte of it at once (eight bytes in one store while the
// buffer has room for them), which gives the same bytes as shifting the bits
// in one at a time. partial_byte keeps the low eight bits of that word, stale
// bits included, exactly as a one-bit-at-a-time shift register would.
#include "bit_stream.h"

#include "byte_order.h"

namespace fwgui {

BitWriter bit_writer_over(std::span<std::uint8_t> buffer)
{
    BitWriter writer;
    writer.buffer = buffer.data();
    writer.capacity = static_cast<std::uint32_t>(buffer.size());
    return writer;
}

void bit_writer_put(BitWriter& writer, unsigned n, std::uint32_t value)
{
    if (n == 0)
        return;
    const std::uint64_t low_bits = value & ((std::uint64_t{1} << n) - 1);
    const std::uint64_t word = (std::uint64_t{writer.partial_byte} << n) | low_bits;
    unsigned remaining = writer.pending_bits + n;  // at most 39
    if (writer.capacity - writer.bytes_written >= 8) {
        // Store eight bytes at once, the new bits at the top; bytes past the
        // whole ones are rewritten by the next call (or the stream's padding).
        store_be64(writer.buffer + writer.bytes_written, word << (64 - remaining));
        writer.bytes_written += remaining / 8;
        remaining %= 8;
    } else {
        while (remaining >= 8) {
            remaining -= 8;
            if (writer.bytes_written < writer.capacity)
                writer.buffer[writer.bytes_written++] = static_cast<std::uint8_t>(word >> remaining);
            else
                writer.overflowed = true;
        }
    }
    writer.pending_bits = static_cast<std::uint8_t>(remaining);
    writer.partial_byte = static_cast<std::uint8_t>(word);
}

}  // namespace fwgui
