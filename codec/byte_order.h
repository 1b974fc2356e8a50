// Loads and stores of 16-, 32- and 64-bit values in a stated byte order, for
// every file of the codec: the block's header fields and bit streams are big
// endian, its length field is little endian, and the match search compares
// bytes as little-endian words on every host.
//
// Each load is a memcpy (no alignment asked of the pointer, no aliasing
// rule broken) and, where the host's order differs, a byte swap written with
// shifts and masks. No compiler builtin is needed: g++ and clang turn the
// pair into one load and one bswap (or one movbe), so the hot loops pay
// nothing for the portability; MSVC compiles it as it stands.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace fwgui {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "bytes are stored in one of the two plain orders");

constexpr std::uint16_t byte_swap16(std::uint16_t v)
{
    return static_cast<std::uint16_t>(v << 8 | v >> 8);
}

constexpr std::uint32_t byte_swap32(std::uint32_t v)
{
    return v << 24 | (v << 8 & 0x00FF0000u) | (v >> 8 & 0x0000FF00u) | v >> 24;
}

constexpr std::uint64_t byte_swap64(std::uint64_t v)
{
    return v << 56 | (v << 40 & 0x00FF000000000000u) | (v << 24 & 0x0000FF0000000000u) |
           (v << 8 & 0x000000FF00000000u) | (v >> 8 & 0x00000000FF000000u) | (v >> 24 & 0x0000000000FF0000u) |
           (v >> 40 & 0x000000000000FF00u) | v >> 56;
}

static_assert(byte_swap16(0x0102) == 0x0201);
static_assert(byte_swap32(0x01020304u) == 0x04030201u);
static_assert(byte_swap64(0x0102030405060708u) == 0x0807060504030201u);

namespace byte_order_detail {

template <typename T>
constexpr T swap(T v)
{
    if constexpr (sizeof(T) == 2)
        return byte_swap16(v);
    else if constexpr (sizeof(T) == 4)
        return byte_swap32(v);
    else
        return byte_swap64(v);
}

template <typename T, std::endian order>
inline T load(const std::uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native != order)
        value = swap(value);
    return value;
}

template <typename T, std::endian order>
inline void store(std::uint8_t* p, T value)
{
    if constexpr (std::endian::native != order)
        value = swap(value);
    std::memcpy(p, &value, sizeof value);
}

}  // namespace byte_order_detail

// The value whose bytes, first to last, are p[0], p[1], ...: the first byte
// least significant (le) or most significant (be); stores write the same
// bytes.
inline constexpr auto& load_le16 = byte_order_detail::load<std::uint16_t, std::endian::little>;
inline constexpr auto& load_le32 = byte_order_detail::load<std::uint32_t, std::endian::little>;
inline constexpr auto& load_le64 = byte_order_detail::load<std::uint64_t, std::endian::little>;
inline constexpr auto& load_be16 = byte_order_detail::load<std::uint16_t, std::endian::big>;
inline constexpr auto& load_be32 = byte_order_detail::load<std::uint32_t, std::endian::big>;
inline constexpr auto& load_be64 = byte_order_detail::load<std::uint64_t, std::endian::big>;
inline constexpr auto& store_le16 = byte_order_detail::store<std::uint16_t, std::endian::little>;
inline constexpr auto& store_le32 = byte_order_detail::store<std::uint32_t, std::endian::little>;
inline constexpr auto& store_le64 = byte_order_detail::store<std::uint64_t, std::endian::little>;
inline constexpr auto& store_be16 = byte_order_detail::store<std::uint16_t, std::endian::big>;
inline constexpr auto& store_be32 = byte_order_detail::store<std::uint32_t, std::endian::big>;
inline constexpr auto& store_be64 = byte_order_detail::store<std::uint64_t, std::endian::big>;

// Three-byte fields of the block header, a byte at a time; the stores take
// the low 24 bits of value.
inline std::uint32_t load_le24(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

inline std::uint32_t load_be24(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

inline void store_le24(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
}

inline void store_be24(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 16);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value);
}

}  // namespace fwgui
