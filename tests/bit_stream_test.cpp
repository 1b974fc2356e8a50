/*
 * Tests the writer's exact bytes and pending bits, its stop at capacity, the reader's bit order
 * and zero fill past the end, and a round trip of every width from 0 to 32.
 */
#include <gtest/gtest.h>

#include "bit_reader.h"
#include "bit_stream.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::BitReader;
using test::bit_reader_get;
using test::bit_reader_over;
using test::Bytes;

// A series of (n, value) puts, the whole bytes it should store, and the bits still held back.
struct PutCase {
    std::vector<std::pair<unsigned, std::uint32_t>> puts;
    Bytes stored;
    unsigned pending_bits;
};

TEST(BitWriter, StoresWholeBytesMostSignificantBitFirst)
{
    // First case: 3 bits of 5 give 101 and 5 bits of 31 give 11111, making 10111111 = 0xBF. Last
    // case: 5 + 31 = 36 one-bits make four 0xFF bytes and 4 pending bits.
    const PutCase cases[] = {
        {{{3, 5}, {5, 31}}, {0xBF}, 0},
        {{{12, 0xABC}, {4, 0xD}}, {0xAB, 0xCD}, 0},
        {{{32, 0x12345678}}, {0x12, 0x34, 0x56, 0x78}, 0},
        {{{9, 0x1FF}}, {0xFF}, 1},
        {{{0, 0xFFFFFFFF}, {1, 1}, {7, 0}}, {0x80}, 0},
        {{{5, 0xFF}, {31, 0x7FFFFFFF}}, {0xFF, 0xFF, 0xFF, 0xFF}, 4},  // only the low n bits count
    };
    for (const PutCase& c : cases) {
        // Filled with 0xEE so that only the bytes up to bytes_written are compared.
        Bytes buffer(8, 0xEE);
        BitWriter writer = bit_writer_over(buffer);
        for (auto [n, value] : c.puts)
            bit_writer_put(writer, n, value);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + writer.bytes_written), c.stored);
        EXPECT_EQ(writer.pending_bits, c.pending_bits);
        EXPECT_FALSE(writer.overflowed);
    }
}

TEST(BitWriter, RaisesOverflowInsteadOfWritingPastCapacity)
{
    Bytes buffer(3, 0);
    // Only two of the three bytes are offered, so the untouched zero third byte shows nothing was
    // written past capacity.
    BitWriter writer = bit_writer_over(std::span(buffer).first(2));
    bit_writer_put(writer, 24, 0xAABBCC);
    EXPECT_TRUE(writer.overflowed);
    EXPECT_EQ(writer.bytes_written, 2u);
    EXPECT_EQ(buffer, (Bytes{0xAA, 0xBB, 0}));
}

// The plain decoder's reader, which the writer's tests read back with.
TEST(BitReader, TakesBitsMostSignificantFirst)
{
    const Bytes data = {0xA5, 0x0F};
    BitReader reader = bit_reader_over(data);
    EXPECT_EQ(bit_reader_get(reader, 0), 0u);
    EXPECT_EQ(test::bit_reader_bits_taken(reader), 0u);  // reading nothing takes nothing
    EXPECT_EQ(bit_reader_get(reader, 4), 0xAu);
    EXPECT_EQ(bit_reader_get(reader, 4), 0x5u);
    EXPECT_EQ(bit_reader_get(reader, 1), 0u);
    EXPECT_EQ(test::bit_reader_bits_taken(reader), 9u);
    EXPECT_EQ(bit_reader_get(reader, 7), 0x0Fu);
    EXPECT_FALSE(reader.overrun);
}

TEST(BitReader, ReadsZerosAndFlagsOverrunPastTheEnd)
{
    const Bytes data = {0xFF};
    BitReader reader = bit_reader_over(data);
    // Eight one-bits from 0xFF followed by four zero-bits past the end give 0xFF0.
    EXPECT_EQ(bit_reader_get(reader, 12), 0xFF0u);
    EXPECT_TRUE(reader.overrun);
    EXPECT_EQ(test::bit_reader_bits_taken(reader), 12u);
}

TEST(BitStreams, ReaderReturnsWhatWriterPut)
{
    Bytes buffer(128);
    BitWriter writer = bit_writer_over(buffer);
    for (unsigned n = 0; n <= 32; ++n)
        bit_writer_put(writer, n, 0x9E3779B9u * (n + 1));
    // Pads with zero bits to a byte boundary, so every value put reaches bytes_written.
    bit_writer_put(writer, 8 - writer.pending_bits, 0);
    BitReader reader = bit_reader_over(std::span(buffer).first(writer.bytes_written));
    for (unsigned n = 0; n <= 32; ++n) {
        // Masks to the low n bits; n = 0 is handled apart because shifting by 32 is undefined.
        const std::uint32_t expected = n == 0 ? 0 : (0x9E3779B9u * (n + 1)) & (0xFFFFFFFFu >> (32 - n));
        EXPECT_EQ(bit_reader_get(reader, n), expected) << n;
    }
    EXPECT_FALSE(reader.overrun);
}

}  // namespace
}  // namespace fwgui
