#include <gtest/gtest.h>

#include <random>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "block_writer.h"
#include "byte_order.h"
#include "format.h"
#include "greedy_parse.h"
#include "reference_codec.h"

namespace fwgui {
namespace {

using test::Bytes;

// Compresses into `capacity` bytes (by default the bound for the input);
// every block also keeps the promises that hold for all: within the bound,
// its stated length its own.
Result<Bytes> compress(const Bytes& data, std::size_t capacity = SIZE_MAX)
{
    Bytes out(capacity == SIZE_MAX ? compress_gui_data_bound(data.size()) : capacity);
    const Result<std::uint32_t> length = compress_gui_data(out, data);
    if (!length.ok())
        return Result<Bytes>{{}, length.error};
    out.resize(length.value);
    EXPECT_LE(out.size(), compress_gui_data_bound(data.size()));
    EXPECT_EQ(gui_block_stated_length(out).value, out.size());
    return success(out);
}

Bytes decompress(const Bytes& block)
{
    Bytes out(gui_block_decoded_size(block).value);
    const Result<std::uint32_t> produced = decompress_gui_data(out, block);
    EXPECT_TRUE(produced.ok()) << error_message(produced.error);
    return out;
}

TEST(Compressor, WritesTheDocumentedBlocks)
{
    struct Case {
        std::string input;
        Bytes block;
    };
    const Case cases[] = {
        {"", {0x30, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}},
        {"aaaa", {0x50, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10,
                  0x8C, 0x28, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"abcabcXabcYbcabcXbcabcYabcX", test::kExampleBlock},
    };
    for (const Case& c : cases) {
        const Result<Bytes> block = compress(test::bytes_of(c.input));
        ASSERT_TRUE(block.ok()) << error_message(block.error);
        EXPECT_EQ(block.value, c.block) << c.input;
        EXPECT_EQ(decompress(block.value), test::bytes_of(c.input));
    }
}

TEST(Compressor, BlocksMatchTheReferenceCompressorAndDecodeBack)
{
    Bytes every_byte(256);
    for (std::size_t i = 0; i < every_byte.size(); ++i)
        every_byte[i] = static_cast<std::uint8_t>(i);
    std::vector<Bytes> inputs = test::search_stress_inputs();
    for (const Bytes& edge : {Bytes{}, Bytes{0x42}, test::bytes_of("aaaa"), every_byte})
        inputs.push_back(edge);
    for (const char* name : {"gui1.bin", "gui2.bin", "gui3.bin"})
        inputs.push_back(test::gui_data_file(name));
    for (const Bytes& input : inputs) {
        const Result<Bytes> block = compress(input);
        ASSERT_TRUE(block.ok()) << error_message(block.error);
        EXPECT_EQ(block.value, test::reference_compress(input)) << input.size();
        EXPECT_EQ(decompress(block.value), input) << input.size();
    }
    // The largest input, too long for the exhaustive search.
    const Bytes largest(kMaxInputSize, 0);
    const Result<Bytes> block = compress(largest, kBlockCapacity);
    ASSERT_TRUE(block.ok()) << error_message(block.error);
    EXPECT_EQ(decompress(block.value), largest);
}

TEST(Compressor, RefusesWhatDoesNotFitItsLimits)
{
    EXPECT_EQ(compress(Bytes(kMaxInputSize + 1, 0)).error, Error::input_too_large);
    EXPECT_EQ(compress(test::random_bytes(kMaxInputSize, 1), kBlockCapacity).error, Error::stream1_full);
    // A buffer too small is told how much room the block needs.
    const Bytes data = test::random_bytes(5000, 1);
    const Result<Bytes> fits = compress(data);
    ASSERT_TRUE(fits.ok());
    Bytes small(1000);
    const Result<std::uint32_t> refused = compress_gui_data(small, data);
    EXPECT_EQ(refused.error, Error::block_too_large);
    EXPECT_EQ(refused.value, fits.value.size());
    small.resize(refused.value);
    EXPECT_TRUE(compress_gui_data(small, data).ok());
}

// Three-byte words from a vocabulary of `words`, each byte from a range of
// its own, so that a word matches only at word boundaries: nearly every word
// is a match of 3 to the word's last occurrence, at distances spread over
// the window, so stream 2 grows about ten times faster than stream 1.
Bytes distance_heavy_data(std::size_t size)
{
    std::mt19937 rng(1);
    std::vector<std::array<std::uint8_t, 3>> vocabulary(200);
    for (auto& word : vocabulary)
        word = {static_cast<std::uint8_t>(rng() % 85), static_cast<std::uint8_t>(85 + rng() % 85),
                static_cast<std::uint8_t>(170 + rng() % 85)};
    Bytes data;
    while (data.size() < size) {
        const auto& word = vocabulary[rng() % vocabulary.size()];
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}

TEST(Compressor, RefusesAStreamOneItemPastItsCapacity)
{
    // The longest prefix of the data whose streams fit, found by bisection,
    // and the prefix one byte longer: its stream is refused, although the
    // symbol counts alone (an entropy bound, below the stream's true size by
    // its tree and more) cannot prove it, so only the check of the stream's
    // exact size catches it.
    struct Case {
        const char* name;
        Bytes data;
        Error error;
        std::uint32_t (*stream_bytes)(const Bytes& block);
    };
    const auto stream1 = [](const Bytes& block) { return load_be32(block.data() + kStream2OffsetField) - kHeaderSize; };
    const auto stream2 = [](const Bytes& block) {
        return static_cast<std::uint32_t>(block.size()) - load_be32(block.data() + kStream2OffsetField);
    };
    const Case cases[] = {
        {"literals", test::random_bytes(300000, 2), Error::stream1_full, stream1},
        {"distances", distance_heavy_data(1000000), Error::stream2_full, stream2},
    };
    for (const Case& c : cases) {
        const auto prefix = [&](std::size_t size) { return Bytes(c.data.begin(), c.data.begin() + size); };
        std::size_t fits = 1;
        std::size_t full = c.data.size();
        ASSERT_EQ(compress(prefix(full)).error, c.error) << c.name;
        while (full - fits > 1) {
            const std::size_t middle = fits + (full - fits) / 2;
            (compress(prefix(middle)).ok() ? fits : full) = middle;
        }
        const Result<Bytes> last = compress(prefix(fits));
        ASSERT_TRUE(last.ok()) << c.name;
        EXPECT_LE(c.stream_bytes(last.value), kStreamCapacity) << c.name;
        EXPECT_GT(c.stream_bytes(last.value), kStreamCapacity - 64) << c.name;
        EXPECT_EQ(decompress(last.value), prefix(fits)) << c.name;
        EXPECT_EQ(compress(prefix(full)).error, c.error) << c.name;
    }
}

// ---- The block writer ----

// A parse held in its own vectors: literal/length and distance symbols, with
// their counts taken from the lists.
struct OwnParse {
    std::vector<std::uint16_t> litlen;
    std::vector<std::uint16_t> distances;
    std::vector<std::uint32_t> litlen_counts = std::vector<std::uint32_t>(kLitLenSymbols);
    std::vector<std::uint32_t> distance_counts = std::vector<std::uint32_t>(kDistanceSymbols);
    std::uint32_t decoded_size = 0;

    void literal(std::uint8_t byte)
    {
        litlen.push_back(byte);
        ++litlen_counts[byte];
        decoded_size += 1;
    }
    void match(std::uint32_t length, std::uint32_t distance)
    {
        litlen.push_back(static_cast<std::uint16_t>(length + kLengthSymbolBias));
        ++litlen_counts[length + kLengthSymbolBias];
        distances.push_back(static_cast<std::uint16_t>(distance - 1));
        ++distance_counts[distance - 1];
        decoded_size += length;
    }
    BlockParse view() const { return {litlen, distances, litlen_counts, distance_counts, decoded_size}; }
};

TEST(BlockWriter, AStreamOfExactlyItsCapacityIsWrittenAndOneWordMoreIsRefused)
{
    constexpr std::uint32_t kCapacityBits = 8 * kStreamCapacity;
    // Stream 1: 'a' and 'b' by turns, a bit each, after a tree of 21 bits
    // (an internal node and two leaves of 1 + 9 bits).
    const auto literals = [](std::uint32_t items) {
        OwnParse parse;
        for (std::uint32_t i = 0; i < items; ++i)
            parse.literal(i % 2 == 0 ? 'a' : 'b');
        return parse;
    };
    // Stream 2: matches of 3 at distances 1 to 4 by turns, two bits each,
    // after a tree of 51 bits (three internal nodes, four leaves of 1 + 11
    // bits); stream 1 codes them in a bit each.
    const auto matches = [](std::uint32_t count) {
        OwnParse parse;
        parse.literal('a');
        for (std::uint32_t i = 0; i < count; ++i)
            parse.match(3, 1 + i % 4);
        return parse;
    };
    struct Case {
        const char* name;
        OwnParse fits;      // its stream takes exactly kStreamCapacity bytes
        OwnParse too_long;  // one 4-byte word more
        Error error;
        std::uint32_t (*stream_bytes)(const Bytes& block);
    };
    const auto stream1 = [](const Bytes& block) { return load_be32(block.data() + kStream2OffsetField) - kHeaderSize; };
    const auto stream2 = [](const Bytes& block) {
        return static_cast<std::uint32_t>(block.size()) - load_be32(block.data() + kStream2OffsetField);
    };
    const Case cases[] = {
        {"stream 1", literals(kCapacityBits - 21), literals(kCapacityBits - 21 + 32), Error::stream1_full, stream1},
        {"stream 2", matches((kCapacityBits - 51) / 2), matches((kCapacityBits - 51) / 2 + 16), Error::stream2_full,
         stream2},
    };
    Bytes out(compress_gui_data_bound(kMaxInputSize));
    for (const Case& c : cases) {
        const Result<std::uint32_t> written = write_gui_block(out, c.fits.view());
        ASSERT_TRUE(written.ok()) << c.name << ": " << error_message(written.error);
        const Bytes block(out.begin(), out.begin() + written.value);
        EXPECT_EQ(c.stream_bytes(block), kStreamCapacity) << c.name;
        // It decodes to what the parse says: 'a' and 'b' by turns, or a run
        // of 'a'.
        const Bytes decoded = decompress(block);
        ASSERT_EQ(decoded.size(), c.fits.decoded_size) << c.name;
        for (std::size_t i = 0; i < decoded.size(); ++i)
            ASSERT_EQ(decoded[i], c.error == Error::stream1_full && i % 2 == 1 ? 'b' : 'a') << c.name << " " << i;
        EXPECT_EQ(write_gui_block(out, c.too_long.view()).error, c.error) << c.name;
    }
}

TEST(BlockWriter, RefusesCountsThatDisagreeWithTheParse)
{
    const Bytes data = test::bytes_of("abcabcXabcYbcabcXbcabcYabcX");
    Parse parse;
    ASSERT_EQ(greedy_parse(data, parse, false), Error::none);
    const auto size = static_cast<std::uint32_t>(data.size());
    Bytes out(256);
    ASSERT_TRUE(write_gui_block(out, parse, size).ok());
    const auto changed = [&](auto change) {
        Parse wrong = parse;
        change(wrong);
        return write_gui_block(out, wrong, size).error;
    };
    struct Case {
        const char* name;
        Error error;
    };
    const Case cases[] = {
        {"a literal counted once more", changed([](Parse& p) { ++p.litlen_counts['a']; })},
        {"a literal counted once less", changed([](Parse& p) { --p.litlen_counts['X']; })},
        // 'Y' and 'X' both occur twice: their codes are as long, and the
        // streams come out as long as the counts foretell.
        {"a count moved to another symbol", changed([](Parse& p) {
             --p.litlen_counts['Y'];
             ++p.litlen_counts['X'];
         })},
        {"a distance counted at another", changed([](Parse& p) {
             const auto at = std::find_if(p.distance_counts.begin(), p.distance_counts.end(),
                                          [](std::uint32_t count) { return count != 0; });
             --*at;
             ++at[1];
         })},
        {"a distance missing", changed([](Parse& p) {
             --p.distance_counts[p.distances.back()];
             p.distances.pop_back();
         })},
        {"a symbol past the alphabet", changed([](Parse& p) { p.symbols.back() = kLitLenSymbols; })},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error, Error::stream_size_mismatch) << c.name;
    EXPECT_EQ(write_gui_block(out, parse, size + 1).error, Error::stream_size_mismatch);
}

}  // namespace
}  // namespace fwgui
