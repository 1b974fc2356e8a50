// CRC-16/MODBUS: reflected polynomial 0xA001, from the start value 0xFFFF
// with no final XOR; the firmware header keeps it for the GUI-data block.
//
// Eight bytes are taken per step ("slicing by 8"). Table k holds, for every
// byte value, the CRC of that byte followed by k zero bytes, so the CRCs of
// the eight bytes of a chunk, each shifted past the bytes after it, can be
// looked up independently and combined with XOR; the running CRC, which the
// next two bytes would absorb one at a time, is XORed into them first. The
// tables are built at compile time; a tail shorter than eight bytes goes a
// byte at a time through table 0.
#include <array>

#include <fwgui/image.h>

#include "byte_order.h"

namespace fwgui {
namespace {

constexpr unsigned kSlices = 8;
using CrcTables = std::array<std::array<std::uint16_t, 256>, kSlices>;

constexpr CrcTables make_crc_tables()
{
    CrcTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        tables[0][i] = crc;
    }
    for (unsigned k = 1; k < kSlices; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    return tables;
}

constexpr CrcTables kCrcTables = make_crc_tables();

}  // namespace

std::uint16_t crc16(std::uint16_t start, std::span<const std::uint8_t> bytes) noexcept
{
    std::uint16_t crc = start;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= kSlices; p += kSlices, left -= kSlices) {
        const std::uint64_t chunk = load_le64(p) ^ crc;
        std::uint16_t next = 0;
        for (unsigned j = 0; j < kSlices; ++j)
            next ^= kCrcTables[kSlices - 1 - j][chunk >> (8 * j) & 0xFF];
        crc = next;
    }
    for (; left > 0; ++p, --left)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTables[0][(crc ^ *p) & 0xFF]);
    return crc;
}

}  // namespace fwgui
