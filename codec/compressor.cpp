// Compressor: greedy parse, two Huffman codes, two padded streams, header.
//
// The match search must return exactly what an exhaustive search of all 2048
// distances would: the longest match, its length not capped at 258, and the
// smallest distance among equally long ones. It walks a hash chain of earlier
// positions with the same 3-byte hash, nearest first, and
//   - rejects a candidate in O(1) unless it matches the byte at the current
//     best length (it cannot be longer otherwise);
//   - keeps, for every distance, where the last match measured at that
//     distance ended: a match at distance d from p that ends at e also ends at
//     e from every later position below e, so long runs and periodic data are
//     measured once, not once per item;
//   - stops as soon as the best match reaches the end of the input.
// Equal lengths never replace the best, so the nearest candidate wins ties.
//
// Symbols are counted during the parse, which is kept as a list of tokens so
// the coding pass repeats it exactly without searching again. Stream sizes
// follow from counts and code lengths before anything is written, and a
// Shannon bound on the counts so far stops hopeless input early.
#include "compressor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "bit_stream.h"
#include "gui_block.h"
#include "huffman.h"

namespace fwgui {
namespace {

constexpr unsigned kHashBits = 16;
constexpr std::uint32_t kWindowMask = kWindowSize - 1;
constexpr std::uint32_t kTokenDistanceShift = 9;
constexpr std::uint32_t kTokenLitLenMask = 0x1FF;
constexpr std::uint32_t kBoundCheckInterval = 1u << 16;

constexpr const char* kInputTooLarge = "GUI data must be smaller than 16 MiB (2^24 bytes)";
constexpr const char* kStream1Full = "compressed literals and lengths would exceed 256 KiB";
constexpr const char* kStream2Full = "compressed distances would exceed 256 KiB";
constexpr const char* kBlockTooLarge = "compressed block would not fit its output buffer";

std::uint32_t hash3(const std::uint8_t* p)
{
    const std::uint32_t key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    return (key * 2654435761u) >> (32 - kHashBits);
}

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Bytes that a[] and b[] have in common, up to limit.
std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit)
{
    std::uint32_t length = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (length + 8 <= limit) {
            const std::uint64_t diff = load64(a + length) ^ load64(b + length);
            if (diff != 0)
                return length + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
            length += 8;
        }
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

void insert_up_to(MatchFinder& finder, std::uint32_t pos)
{
    const std::uint32_t last = static_cast<std::uint32_t>(
        std::min<std::size_t>(pos, finder.data.size() >= 3 ? finder.data.size() - 2 : 0));
    for (std::uint32_t p = finder.inserted; p < last; ++p) {
        std::int32_t& head = finder.head[hash3(&finder.data[p])];
        finder.prev[p & kWindowMask] = head;
        head = static_cast<std::int32_t>(p);
    }
    finder.inserted = std::max(finder.inserted, last);
}

std::uint32_t match_length(MatchFinder& finder, std::uint32_t pos, std::uint32_t distance,
                           std::uint32_t limit)
{
    std::uint32_t& end = finder.known_end[distance];
    if (end > pos)
        return end - pos;
    const std::uint8_t* here = finder.data.data() + pos;
    const std::uint32_t length = common_length(here - distance, here, limit);
    end = pos + length;
    return length;
}

// Lower bound, in bits, on coding these counts with any prefix code.
double shannon_bits(std::span<const std::uint32_t> counts)
{
    double total = 0;
    double sum = 0;
    for (const std::uint32_t c : counts) {
        if (c == 0)
            continue;
        total += c;
        sum += c * std::log2(static_cast<double>(c));
    }
    return total == 0 ? 0 : total * std::log2(total) - sum;
}

struct Parse {
    std::vector<std::uint32_t> tokens;  // literal/length symbol | distance symbol << 9
    std::vector<std::uint32_t> litlen_counts = std::vector<std::uint32_t>(kLitLenSymbols);
    std::vector<std::uint32_t> distance_counts = std::vector<std::uint32_t>(kDistanceSymbols);
};

// Streams larger than their capacity cannot come out of these counts.
const char* hopeless(const Parse& parse, std::size_t out_size)
{
    constexpr double kSlack = 64;  // bits, against rounding
    const double bits1 = shannon_bits(parse.litlen_counts);
    const double bits2 = shannon_bits(parse.distance_counts);
    if (bits1 > 8.0 * kStreamCapacity + kSlack)
        return kStream1Full;
    if (bits2 > 8.0 * kStreamCapacity + kSlack)
        return kStream2Full;
    if ((bits1 + bits2) / 8 + kHeaderSize > static_cast<double>(out_size) + kSlack)
        return kBlockTooLarge;
    return nullptr;
}

const char* parse_input(std::span<const std::uint8_t> data, std::size_t out_size, Parse& parse)
{
    MatchFinder finder = match_finder_over(data);
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    std::uint32_t pos = 0;
    while (pos < n) {
        const Match match = find_longest_match(finder, pos);
        if (match.distance != 0) {
            const std::uint32_t length = std::min(match.length, kMaxMatch);
            const std::uint32_t symbol = length + kLengthSymbolBias;
            const std::uint32_t distance_symbol = match.distance - 1;
            ++parse.litlen_counts[symbol];
            ++parse.distance_counts[distance_symbol];
            parse.tokens.push_back(symbol | distance_symbol << kTokenDistanceShift);
            pos += length;
        } else {
            ++parse.litlen_counts[data[pos]];
            parse.tokens.push_back(data[pos]);
            pos += 1;
        }
        if (parse.tokens.size() % kBoundCheckInterval == 0)
            if (const char* error = hopeless(parse, out_size))
                return error;
    }
    return nullptr;
}

std::uint32_t padded_stream_bytes(std::uint64_t bits)
{
    const std::uint64_t bytes = (bits + 7) / 8;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((bytes + 3) / 4 * 4, UINT32_MAX));
}

std::uint64_t coded_bits(std::span<const std::uint32_t> counts, std::span<const CodeEntry> codes)
{
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < counts.size(); ++s)
        bits += std::uint64_t{counts[s]} * codes[s].length;
    return bits;
}

void pad_stream(BitWriter& writer)
{
    bit_writer_put(writer, (8 - writer.pending_bits) % 8, 0);
    while (writer.bytes_written % 4 != 0)
        bit_writer_put(writer, 8, 0);
}

void put_be(BitWriter& writer, unsigned bytes, std::uint32_t value)
{
    bit_writer_put(writer, 8 * bytes, value);
}

}  // namespace

MatchFinder match_finder_over(std::span<const std::uint8_t> data)
{
    MatchFinder finder;
    finder.data = data;
    finder.head.assign(std::size_t{1} << kHashBits, -1);
    finder.prev.assign(kWindowSize, -1);
    finder.known_end.assign(kWindowSize + 1, 0);
    return finder;
}

Match find_longest_match(MatchFinder& finder, std::uint32_t pos)
{
    insert_up_to(finder, pos);
    const std::uint32_t n = static_cast<std::uint32_t>(finder.data.size());
    if (n - pos < kMinMatch)
        return {};
    const std::uint8_t* data = finder.data.data();
    const std::uint32_t limit = n - pos;
    std::uint32_t best_length = kMinMatch - 1;
    std::uint32_t best_distance = 0;
    for (std::int32_t c = finder.head[hash3(data + pos)]; c >= 0; c = finder.prev[c & kWindowMask]) {
        const std::uint32_t distance = pos - static_cast<std::uint32_t>(c);
        if (distance > kWindowSize)
            break;
        if (data[c + best_length] != data[pos + best_length])
            continue;
        const std::uint32_t length = match_length(finder, pos, distance, limit);
        if (length > best_length) {
            best_length = length;
            best_distance = distance;
            if (length == limit)
                break;
        }
    }
    if (best_distance == 0)
        return {};
    return Match{best_distance, best_length};
}

Result<std::uint32_t> compress_gui_data(std::span<std::uint8_t> out,
                                        std::span<const std::uint8_t> data)
{
    if (data.size() > kMaxInputSize)
        return failure<std::uint32_t>(kInputTooLarge);
    Parse parse;
    parse.tokens.reserve(data.size() / 4 + 16);
    if (const char* error = parse_input(data, out.size(), parse))
        return failure<std::uint32_t>(error);

    const HuffTree litlen_tree = build_huffman_tree(parse.litlen_counts);
    const HuffTree distance_tree = build_huffman_tree(parse.distance_counts);
    std::vector<CodeEntry> litlen_codes(kLitLenSymbols);
    std::vector<CodeEntry> distance_codes(kDistanceSymbols);
    for (const Result<bool>& filled : {fill_code_table(litlen_tree, litlen_codes),
                                       fill_code_table(distance_tree, distance_codes)})
        if (!filled.ok())
            return failure<std::uint32_t>(filled.error);

    const std::uint32_t stream1_bytes = padded_stream_bytes(
        tree_bits(litlen_tree, kLitLenSymbolBits) + coded_bits(parse.litlen_counts, litlen_codes));
    const std::uint32_t stream2_bytes = padded_stream_bytes(
        tree_bits(distance_tree, kDistanceSymbolBits) + coded_bits(parse.distance_counts, distance_codes));
    if (stream1_bytes > kStreamCapacity)
        return failure<std::uint32_t>(kStream1Full);
    if (stream2_bytes > kStreamCapacity)
        return failure<std::uint32_t>(kStream2Full);
    const std::uint32_t block_bytes = kHeaderSize + stream1_bytes + stream2_bytes;
    if (block_bytes > out.size())
        return failure<std::uint32_t>(kBlockTooLarge);

    BitWriter header = bit_writer_over(out.first(kHeaderSize));
    BitWriter stream1 = bit_writer_over(out.subspan(kHeaderSize, stream1_bytes));
    BitWriter stream2 = bit_writer_over(out.subspan(kHeaderSize + stream1_bytes, stream2_bytes));
    write_tree(litlen_tree, stream1, kLitLenSymbolBits);
    write_tree(distance_tree, stream2, kDistanceSymbolBits);
    for (const std::uint32_t token : parse.tokens) {
        const CodeEntry& code = litlen_codes[token & kTokenLitLenMask];
        if (token >= kFirstLengthSymbol) {
            const CodeEntry& distance = distance_codes[token >> kTokenDistanceShift];
            bit_writer_put(stream2, distance.length, distance.code);
        }
        bit_writer_put(stream1, code.length, code.code);
    }
    pad_stream(stream1);
    pad_stream(stream2);

    const std::uint32_t length_field = block_bytes * 4;
    put_be(header, 1, length_field & 0xFF);
    put_be(header, 1, length_field >> 8 & 0xFF);
    put_be(header, 1, length_field >> 16 & 0xFF);
    put_be(header, 2, 0x8080);
    put_be(header, 3, static_cast<std::uint32_t>(data.size()));
    put_be(header, 4, kHeaderSize + stream1_bytes);
    if (stream1.overflowed || stream2.overflowed || stream1.bytes_written != stream1_bytes ||
        stream2.bytes_written != stream2_bytes)
        return failure<std::uint32_t>("internal error: stream sizes differ from their estimate");
    return success(block_bytes);
}

}  // namespace fwgui
