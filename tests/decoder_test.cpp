#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "bit_stream.h"
#include "block_builder.h"
#include "reference_decoder.h"
#include "shaped_trees.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;
using test::Token;

struct Decoded {
    Bytes bytes;
    Error error = Error::none;
};

using Decoder = Result<std::uint32_t> (*)(std::span<std::uint8_t>, std::span<const std::uint8_t>);

// Decodes into a destination of exactly the declared size, so that
// AddressSanitizer sees any write past it.
Decoded decode_with(Decoder decoder, std::span<const std::uint8_t> block)
{
    const Result<std::uint32_t> size = gui_block_decoded_size(block);
    if (!size.ok())
        return {{}, size.error};
    Bytes dest(size.value);
    const Result<std::uint32_t> produced = decoder(dest, block);
    if (!produced.ok())
        return {{}, produced.error};
    EXPECT_EQ(produced.value, size.value);
    return {dest, Error::none};
}

// The fast decoder's result, checked against the plain one: the same bytes,
// or the same reason for failing; and validation, which keeps no output,
// must come to the same verdict, with the same size and read extent.
Decoded decode(std::span<const std::uint8_t> block)
{
    const Decoded fast = decode_with(decompress_gui_data, block);
    const Decoded plain = decode_with(test::reference_decompress, block);
    EXPECT_EQ(fast.error, plain.error)
        << error_message(fast.error) << " / " << error_message(plain.error);
    EXPECT_EQ(fast.bytes, plain.bytes);
    std::uint32_t validated_extent = 0;
    const Result<std::uint32_t> validated = validate_gui_data(block, validated_extent);
    EXPECT_EQ(validated.error, fast.error)
        << error_message(validated.error) << " / " << error_message(fast.error);
    if (validated.ok() && fast.error == Error::none) {
        EXPECT_EQ(validated.value, fast.bytes.size());
        Bytes dest(fast.bytes.size());
        std::uint32_t extent = 0;
        EXPECT_TRUE(decompress_gui_data(dest, block, extent).ok());
        EXPECT_EQ(validated_extent, extent);
    }
    return fast;
}

Bytes bits_to_bytes(const std::function<void(BitWriter&)>& put, std::size_t capacity = 256)
{
    Bytes buffer(capacity);
    BitWriter writer = bit_writer_over(buffer);
    put(writer);
    while (writer.pending_bits != 0 || writer.bytes_written % 4 != 0)
        bit_writer_put(writer, 1, 0);
    buffer.resize(writer.bytes_written);
    return buffer;
}

TEST(Decoder, HeaderFieldsAreReadFromTheirOwnBytesAlone)
{
    const Bytes header = {0x34, 0x12, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(gui_block_decoded_size(header).value, 0x123456u);
    EXPECT_EQ(gui_block_stated_length(header).value, 0x1234u / 4);
    Bytes unaligned = header;
    unaligned[0] = 0x35;
    EXPECT_EQ(gui_block_stated_length(unaligned).error, Error::length_field_not_multiple_of_4);
    const Bytes short_header(header.begin(), header.end() - 1);
    EXPECT_EQ(gui_block_decoded_size(short_header).error, Error::header_truncated);
    EXPECT_EQ(gui_block_stated_length(short_header).error, Error::header_truncated);
}

TEST(Decoder, ReadExtentEndsAtTheLastByteReadNotAtTheStatedLength)
{
    // The sample image's block: the decode reads 65,927 bytes of it, and the
    // block (which the CRC covers) is 65,928 long, its padding included.
    const Bytes data = test::gui_data_file("gui1.bin");
    Bytes block(kBlockCapacity);
    block.resize(compress_gui_data(block, data).value);
    Bytes dest(data.size());
    std::uint32_t extent = 0;
    ASSERT_TRUE(decompress_gui_data(dest, block, extent).ok());
    EXPECT_EQ(extent, 65927u);
    EXPECT_EQ(gui_block_stated_length(block).value, 65928u);
    // The extent is all a decode needs: one byte less and stream 2 runs out.
    EXPECT_TRUE(decompress_gui_data(dest, std::span(block).first(extent)).ok());
    EXPECT_EQ(decompress_gui_data(dest, std::span(block).first(extent - 1)).error, Error::stream2_truncated);
}

TEST(Decoder, DecodesSmallBlocksOfEveryKind)
{
    // Tree 1, 1, leaf 65, leaf 66, leaf 67 gives 65 = 00, 66 = 01, 67 = 1.
    const Bytes pre_order = bits_to_bytes([](BitWriter& w) {
        bit_writer_put(w, 2, 0b11);
        bit_writer_put(w, 10, 65);
        bit_writer_put(w, 10, 66);
        bit_writer_put(w, 10, 67);
        bit_writer_put(w, 5, 0b1'00'01);  // C A B
    });
    Bytes period(260);
    for (std::size_t i = 0; i < period.size(); ++i)
        period[i] = i % 2 ? 'y' : 'x';
    struct Case {
        const char* name;
        Bytes block;
        Bytes expected;
    };
    const Case cases[] = {
        {"the documented example", test::kExampleBlock, test::bytes_of("abcabcXabcYbcabcXbcabcYabcX")},
        {"tree ids in pre-order", test::assemble_block(pre_order, {}, 3), test::bytes_of("CAB")},
        {"lone leaves (the compressor's aaaa)",
         {0x50, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10, 0x8C, 0x28, 0x02, 0x00, 0x00,
          0x00, 0x00, 0x00},
         test::bytes_of("aaaa")},
        {"no trees at all", {0x30, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}, {}},
        // One literal symbol only, no matches: a lone-leaf tree in stream 1 and no stream 2.
        {"one literal, no stream 2", test::build_block(std::vector<Token>(50, Token{0, 0, 0}), 50), Bytes(50, 0)},
        // Overlapping matches repeat their last `distance` bytes.
        {"a run", test::build_block({{0, 0, 'a'}, {5, 1, 0}}, 6), test::bytes_of("aaaaaa")},
        {"a period of two", test::build_block({{0, 0, 'x'}, {0, 0, 'y'}, {258, 2, 0}}, 260), period},
    };
    for (const Case& c : cases) {
        const Decoded decoded = decode(c.block);
        EXPECT_EQ(decoded.error, Error::none) << c.name << ": " << error_message(decoded.error);
        EXPECT_EQ(decoded.bytes, c.expected) << c.name;
    }
}

TEST(Decoder, RepeatsEveryShortPeriodAtAnyLength)
{
    // Long enough for the fast loop, with every distance below the copy
    // chunk size and every length from 3 to 258 at each.
    for (std::uint32_t distance = 1; distance <= 17; ++distance) {
        std::vector<Token> tokens;
        Bytes expected;
        for (std::uint32_t i = 0; i < distance; ++i) {
            tokens.push_back({0, 0, static_cast<std::uint8_t>('a' + i)});
            expected.push_back(static_cast<std::uint8_t>('a' + i));
        }
        for (std::uint32_t length = 3; expected.size() < 40000; length = length % 258 + 1) {
            if (length < 3)
                continue;
            tokens.push_back({length, distance, 0});
            for (std::uint32_t k = 0; k < length; ++k)
                expected.push_back(expected[expected.size() - distance]);
        }
        const Decoded decoded = decode(test::build_block(tokens, static_cast<std::uint32_t>(expected.size())));
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.bytes, expected) << distance;
    }
}

TEST(Decoder, RestoresBlocksOfAnIndependentWriter)
{
    std::vector<Bytes> inputs = {test::random_bytes(100000, 1, 4), test::random_bytes(5000, 2)};
    Bytes far(4096);
    for (std::size_t i = 0; i < far.size(); ++i)
        far[i] = static_cast<std::uint8_t>(i < 2048 ? i * 7 + i / 256 : far[i - 2048]);
    inputs.push_back(far);  // matches at the full window distance
    for (const char* name : {"gui1.bin", "gui2.bin", "gui3.bin"})
        inputs.push_back(test::gui_data_file(name));
    for (const Bytes& input : inputs) {
        const Bytes block = test::build_block(test::simple_parse(input),
                                              static_cast<std::uint32_t>(input.size()));
        const Decoded decoded = decode(block);
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_EQ(decoded.bytes, input);
    }
}

// A complete tree of the given depth over symbols 0, 1, 2, ...
void put_complete_tree(BitWriter& w, unsigned depth, unsigned width, std::uint32_t& next_symbol)
{
    if (depth == 0) {
        bit_writer_put(w, 1 + width, next_symbol++ % (1u << width));
        return;
    }
    bit_writer_put(w, 1, 1);
    put_complete_tree(w, depth - 1, width, next_symbol);
    put_complete_tree(w, depth - 1, width, next_symbol);
}

Bytes complete_tree_stream(unsigned depth, unsigned width)
{
    Bytes buffer(1 << 16);
    BitWriter writer = bit_writer_over(buffer);
    std::uint32_t symbol = 0;
    put_complete_tree(writer, depth, width, symbol);
    bit_writer_put(writer, 32, 0);
    buffer.resize(writer.bytes_written);
    return buffer;
}

Bytes with_matches()
{
    std::vector<Token> tokens = {{0, 0, 'a'}, {0, 0, 'b'}};
    for (std::uint32_t d = 1; d <= 2; ++d)
        for (int i = 0; i < 20; ++i)
            tokens.push_back({3, d, 0});
    return test::build_block(tokens, 2 + 40 * 3);
}

TEST(Decoder, RejectsEveryMalformedBlockWithItsOwnReason)
{
    const Bytes matches = with_matches();
    const std::uint32_t matches_stream2 = matches[11];
    Bytes bad_offset_low = test::kExampleBlock;
    bad_offset_low[11] = 11;
    Bytes bad_offset_high = test::kExampleBlock;
    bad_offset_high[11] = 41;
    Bytes deep_stream(64, 0xFF);
    const Bytes literal_then_match = bits_to_bytes([](BitWriter& w) {
        bit_writer_put(w, 1, 1);
        bit_writer_put(w, 10, 'a');
        bit_writer_put(w, 10, 256);
        bit_writer_put(w, 2, 0b01);
    });

    struct Case {
        const char* name;
        Bytes block;
        Error error;
    };
    const Case cases[] = {
        {"short header", Bytes(test::kExampleBlock.begin(), test::kExampleBlock.begin() + 11),
         Error::header_truncated},
        {"stream 2 inside header", bad_offset_low, Error::stream2_offset_outside_block},
        {"stream 2 past the end", bad_offset_high, Error::stream2_offset_outside_block},
        {"literal tree cut", test::assemble_block({0x80}, {}, 1),
         Error::litlen_tree_truncated},
        {"distance tree cut", Bytes(matches.begin(), matches.begin() + matches_stream2 + 1),
         Error::distance_tree_truncated},
        {"too many literal nodes", test::assemble_block(complete_tree_stream(10, 9), {}, 1),
         Error::litlen_tree_too_many_nodes},
        {"too many distance nodes",
         test::assemble_block(literal_then_match, complete_tree_stream(12, 11), 10),
         Error::distance_tree_too_many_nodes},
        {"literal tree too deep", test::assemble_block(deep_stream, {}, 1),
         Error::litlen_tree_too_deep},
        {"stream 1 runs out", test::build_block(test::simple_parse(test::bytes_of("abcdefgh")), 1000),
         Error::stream1_truncated},
        {"stream 2 runs out", Bytes(matches.begin(), matches.begin() + matches_stream2 + 4),
         Error::stream2_truncated},
        {"match before start", test::build_block({{0, 0, 'a'}, {3, 2, 0}}, 4),
         Error::match_before_start},
        {"match past the end", test::build_block({{0, 0, 'a'}, {10, 1, 0}}, 5),
         Error::match_past_declared_size},
    };
    for (const Case& c : cases) {
        const Decoded decoded = decode(c.block);
        EXPECT_EQ(decoded.error, c.error) << c.name << ": " << error_message(decoded.error);
    }
}

TEST(Decoder, AgreesWithThePlainDecoderOnDamagedBlocks)
{
    std::vector<Bytes> blocks;
    for (const Bytes& data : {test::random_bytes(3000, 21, 8), test::random_bytes(600, 22, 3),
                              test::bytes_of("abcabcXabcYbcabcXbcabcYabcX")})
        blocks.push_back(test::build_block(test::simple_parse(data), static_cast<std::uint32_t>(data.size())));
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        Bytes block = blocks[round % blocks.size()];
        switch (round % 4) {
        case 0:  // flip one bit
            block[12 + rng() % (block.size() - 12)] ^= static_cast<std::uint8_t>(1u << rng() % 8);
            break;
        case 1:  // cut the block short
            block.resize(12 + rng() % (block.size() - 12));
            break;
        case 2:  // overwrite a few bytes anywhere but the declared size
            for (int i = 0; i < 4; ++i) {
                const std::size_t at = rng() % block.size();
                if (at < 5 || at > 7)
                    block[at] = static_cast<std::uint8_t>(rng());
            }
            break;
        default:  // declare more or less than the streams hold
            block[7] = static_cast<std::uint8_t>(block[7] + rng() % 64 - 32);
            break;
        }
        decode(block);
    }
}

// ---- Trees of every shape (shaped_trees.h) ----

using test::Shape;
using test::make_shaped_tree;
using test::symbol_range;

TEST(Decoder, RefusesPathsThatTurnBothWaysAtTheSameDepthAsThePlainDecoder)
{
    // A path of internal nodes, each with a leaf on the side the path does
    // not take. The format's reader holds two pending entries for every node
    // whose left subtree it is in and one for every node whose right subtree
    // it is in, so where a path of a given depth becomes too deep depends on
    // its turns. Paths of 130 to 262 nodes, with every share of left turns,
    // straddle the limit.
    const auto path_tree = [](unsigned depth, unsigned lefts) {
        return bits_to_bytes([&](BitWriter& w) {
            const auto leaf = [&w] { bit_writer_put(w, 1 + kLitLenSymbolBits, 'a'); };
            for (unsigned node = 0; node < depth; ++node) {
                bit_writer_put(w, 1, 1);
                if (node * lefts % depth >= depth - lefts)  // the path goes right: the left child is a leaf
                    leaf();
            }
            leaf();
            for (unsigned node = depth; node-- > 0;)  // the right leaves of the nodes the path left to the left
                if (node * lefts % depth < depth - lefts)
                    leaf();
            for (int word = 0; word < 9; ++word)  // zeros: the code of the literal decoded
                bit_writer_put(w, 32, 0);
        }, 1024);
    };
    unsigned refused = 0;
    unsigned decoded = 0;
    for (unsigned depth = 130; depth <= 262; depth += 11)
        for (unsigned lefts = 0; lefts <= depth; lefts += 1 + depth / 9) {
            const Decoded result = decode(test::assemble_block(path_tree(depth, lefts), {}, 1));
            ++(result.error == Error::litlen_tree_too_deep ? refused : decoded);
        }
    EXPECT_GT(refused, 10u);
    EXPECT_GT(decoded, 10u);
}

TEST(Decoder, TreesExactlyAsDeepAsTheFormatsReaderAllowsDecodeAndOneLevelMoreDoNot)
{
    // The format's tree reader keeps 262 pending entries: before an internal
    // node, two for each ancestor whose left subtree it is in and one for
    // each whose right subtree it is in, and the node adds two. So a right
    // spine may have 261 internal nodes, a left spine 131, and a path that
    // turns left and right by turns 174 (173 turns: 87 left, 86 right:
    // 87 * 2 + 86 + 2 = 262).
    const auto alternating = [](std::size_t turns, char first = 'L') {
        std::string path;
        for (std::size_t i = 0; i < turns; ++i)
            path += i % 2 == 0 ? first : static_cast<char>('L' + 'R' - first);
        return path;
    };
    struct Case {
        const char* name;
        std::string turns;
        bool decodes;
    };
    const Case cases[] = {
        {"right spine, as deep as allowed", std::string(260, 'R'), true},
        {"right spine, a level deeper", std::string(261, 'R'), false},
        {"left spine, as deep as allowed", std::string(130, 'L'), true},
        {"left spine, a level deeper", std::string(131, 'L'), false},
        {"turning path, as deep as allowed", alternating(173), true},
        {"turning path, a level deeper", alternating(174), false},
        {"turning path, right first, as deep as allowed", alternating(173, 'R'), true},  // 261 entries
        {"turning path, right first, a level deeper", alternating(174, 'R'), false},
    };
    for (const Case& c : cases) {
        const Decoded decoded = decode(test::path_tree_block(c.turns, false));
        EXPECT_EQ(decoded.error, c.decodes ? Error::none : Error::litlen_tree_too_deep)
            << c.name << ": " << error_message(decoded.error);
        if (c.decodes) {
            EXPECT_EQ(decoded.bytes, test::bytes_of("a")) << c.name;
        }
    }
}

TEST(Decoder, DecodesTreesOfEveryShapeAsThePlainDecoderDoes)
{
    // The pending stack allows codes up to 261 bits along a right spine, and
    // a left spine of 130 internal nodes.
    const std::vector<std::uint32_t> all_litlen = symbol_range(0, kLitLenSymbols);
    const std::vector<std::uint32_t> all_distance = symbol_range(0, kDistanceSymbols);
    std::vector<std::uint32_t> spine_litlen = symbol_range(0, 100);
    const std::vector<std::uint32_t> long_lengths = symbol_range(256, 418);
    spine_litlen.insert(spine_litlen.end(), long_lengths.begin(), long_lengths.end());  // 262 leaves
    struct Case {
        const char* name;
        test::ShapedTree litlen;
        test::ShapedTree distance;
    };
    const Case cases[] = {
        {"all symbols, balanced", make_shaped_tree(all_litlen, Shape::balanced, 9, 1),
         make_shaped_tree(all_distance, Shape::balanced, 11, 2)},
        {"deepest right spines", make_shaped_tree(spine_litlen, Shape::right_spine, 9, 3),
         make_shaped_tree(symbol_range(0, 262), Shape::right_spine, 11, 4)},
        {"deepest left spines", make_shaped_tree(symbol_range(100, 231), Shape::left_spine, 9, 5),
         make_shaped_tree(symbol_range(0, 131, 1), Shape::left_spine, 11, 6)},
        {"random shapes, all symbols", make_shaped_tree(all_litlen, Shape::random, 9, 7),
         make_shaped_tree(all_distance, Shape::random, 11, 8)},
        {"random shapes, few symbols", make_shaped_tree(symbol_range(0, 512, 37), Shape::random, 9, 9),
         make_shaped_tree(symbol_range(0, 2048, 301), Shape::random, 11, 10)},
        {"spines from a balanced top", make_shaped_tree(all_litlen, Shape::brooms, 9, 15),
         make_shaped_tree(all_distance, Shape::brooms, 11, 16)},
        {"single leaves", make_shaped_tree({'z', 300}, Shape::balanced, 9, 11),
         make_shaped_tree({0}, Shape::balanced, 11, 12)},
        {"literals only", make_shaped_tree(symbol_range(0, 256, 5), Shape::right_spine, 9, 13),
         make_shaped_tree({0}, Shape::balanced, 11, 14)},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed = 0; seed < 4; ++seed) {
            const auto [block, expected] = test::block_with_trees(c.litlen, c.distance, seed);
            const Decoded decoded = decode(block);
            EXPECT_EQ(decoded.error, Error::none) << c.name << ": " << error_message(decoded.error);
            EXPECT_EQ(decoded.bytes, expected) << c.name;
            // Cut short anywhere, the two decoders still fail alike.
            for (const std::size_t cut : {block.size() - 4, block.size() * 2 / 3, block.size() / 3})
                decode(std::span(block).first(cut));
        }
    }
}

TEST(Decoder, LongCodeRunningPastStreamOneFailsAsThePlainDecoderDoes)
{
    // A 123-deep right spine ('B' first, then lengths), the code for 'B',
    // then one-bits that walk the spine past the end of stream 1.
    const Bytes block = test::read_file(std::filesystem::path(FWGUI_SOURCE_DIR) /
                                        "fuzz/corpus/decoder/long-code-past-stream-1.bin");
    ASSERT_EQ(block.size(), 199u);
    EXPECT_EQ(decode(block).error, Error::stream1_truncated);
}

TEST(Decoder, WritesNothingPastTheDeclaredSize)
{
    const Bytes data = test::random_bytes(5000, 3, 4);
    const Bytes block = test::build_block(test::simple_parse(data), static_cast<std::uint32_t>(data.size()));
    for (const std::size_t spare : {1, 13, 300, 5000}) {
        Bytes dest(data.size() + spare, 0xEE);
        const Result<std::uint32_t> produced = decompress_gui_data(dest, block);
        ASSERT_TRUE(produced.ok());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), dest.begin()));
        EXPECT_EQ(std::count(dest.begin() + data.size(), dest.end(), 0xEE), static_cast<std::ptrdiff_t>(spare));
    }
}

TEST(Decoder, RefusesADestinationSmallerThanTheDeclaredSize)
{
    Bytes dest(26);
    EXPECT_EQ(decompress_gui_data(dest, test::kExampleBlock).error, Error::destination_too_small);
}

// Scripts and bindings tell failures apart by these names.
TEST(Errors, EachCodeHasItsOwnNameAndText)
{
    std::set<std::string> names;
    std::set<std::string> messages;
    for (unsigned code = 0; code < kErrorCount; ++code) {
        const auto error = static_cast<Error>(code);
        const std::string name = error_name(error);
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_TRUE(messages.insert(error_message(error)).second) << name;
        EXPECT_TRUE(std::all_of(name.begin(), name.end(),
                                [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }))
            << name;
    }
    EXPECT_EQ(error_name(Error::none), std::string("none"));
    EXPECT_EQ(error_name(Error::stream1_full), std::string("stream1_full"));
    EXPECT_EQ(error_name(Error::length_field_not_multiple_of_4), std::string("length_field_not_multiple_of_4"));
    EXPECT_EQ(error_name(static_cast<Error>(kErrorCount)), std::string("unknown"));
}

}  // namespace
}  // namespace fwgui
