// CRC-16/MODBUS: reflected polynomial 0xA001, processed a byte at a time
// through a 256-entry table built at compile time. The firmware header keeps
// the CRC of the GUI-data block, computed from the start value 0xFFFF with no
// final XOR.
#include <array>

#include "image.h"

namespace fwgui {
namespace {

constexpr std::array<std::uint16_t, 256> make_crc_table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

}  // namespace

std::uint16_t crc16(std::uint16_t start, std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = start;
    for (const std::uint8_t byte : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF]);
    return crc;
}

}  // namespace fwgui
