// Block assembly: two Huffman codes, two padded streams, the header.
//
// The Huffman trees come from the symbol counts (huffman.h), and each
// stream's size follows from its tree's size and the counts times the code
// lengths, so the block's layout is settled, and a stream or a block that
// would be too large refused, before a bit is written. The two streams are
// then coded in a pass each, with no branch on the item's kind, through a
// sink that stores whole bytes eight at a time.
#include "block_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "bit_stream.h"
#include "byte_order.h"
#include "format.h"
#include "huffman.h"

namespace fwgui {
namespace {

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


std::uint64_t coded_bits(std::span<const std::uint32_t> counts, std::span<const CodeEntry> codes)
{
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < counts.size(); ++s)
        bits += std::uint64_t{counts[s]} * codes[s].length;
    return bits;
}

// The coding pass's output, a BitWriter's work without its call per code:
// the bits gather in a 64-bit word, first bit on top, and after each code
// all its whole bytes are stored at once with one eight-byte store (the bytes
// past them are rewritten later), so no branch depends on the code lengths.
// The sink takes over the writer's pending bits; finish_codes hands the
// position and what is left back to the writer.
struct CodeSink {
    std::uint64_t bits = 0;  // the next bit out in bit 63
    unsigned count = 0;      // bits gathered, fewer than 8 between codes
    std::uint8_t* next = nullptr;
    std::uint8_t* end = nullptr;
    bool overflowed = false;
};

CodeSink code_sink_over(BitWriter& writer)
{
    CodeSink sink;
    sink.count = writer.pending_bits;
    if (sink.count != 0)
        sink.bits = std::uint64_t{writer.partial_byte} << (64 - sink.count);
    sink.next = writer.buffer + writer.bytes_written;
    sink.end = writer.buffer + writer.capacity;
    return sink;
}

// Appends a code of n bits (0 <= n <= 32), right-aligned in `code`.
inline void put_code(CodeSink& sink, unsigned n, std::uint32_t code)
{
    sink.bits |= std::uint64_t{code} << (32 - n) << (32 - sink.count);  // no shift reaches 64
    sink.count += n;  // at most 39
    const unsigned whole_bytes = sink.count / 8;
    if (sink.end - sink.next >= 8) [[likely]] {
        store_be64(sink.next, sink.bits);
        sink.next += whole_bytes;
    } else {  // the last bytes of the stream
        const unsigned stored = std::min(whole_bytes, static_cast<unsigned>(sink.end - sink.next));
        for (unsigned k = 0; k < stored; ++k)
            sink.next[k] = static_cast<std::uint8_t>(sink.bits >> (56 - 8 * k));
        sink.overflowed = sink.overflowed || stored < whole_bytes;
        sink.next += stored;
    }
    sink.bits <<= 8 * whole_bytes;
    sink.count &= 7;
}
static_assert(kMaxCodeLength <= 32, "put_code takes codes of up to 32 bits");

void finish_codes(const CodeSink& sink, BitWriter& writer)
{
    writer.overflowed = writer.overflowed || sink.overflowed;
    writer.bytes_written = static_cast<std::uint32_t>(sink.next - writer.buffer);
    writer.pending_bits = 0;
    if (sink.count != 0)
        bit_writer_put(writer, sink.count, static_cast<std::uint32_t>(sink.bits >> (64 - sink.count)));
}

// Codes each symbol of the list into the stream after its tree, counting
// the symbols again as it goes (a symbol past the alphabet, whose size is a
// power of two, sets a bit of the result and is taken at its low bits).
unsigned put_codes(BitWriter& stream, std::span<const std::uint16_t> symbols, std::span<const CodeEntry> codes,
                   std::span<std::uint32_t> counts)
{
    const auto mask = static_cast<std::uint32_t>(codes.size() - 1);
    unsigned outside = 0;
    CodeSink sink = code_sink_over(stream);
    for (const std::uint16_t symbol : symbols) {
        outside |= symbol & ~mask;
        ++counts[symbol & mask];
        const CodeEntry& code = codes[symbol & mask];
        put_code(sink, code.length, code.code);
    }
    finish_codes(sink, stream);
    return outside;
}

void pad_stream(BitWriter& writer)
{
    bit_writer_put(writer, (8 - writer.pending_bits) % 8, 0);
    while (writer.bytes_written % kStreamAlignment != 0)
        bit_writer_put(writer, 8, 0);
}

void write_header(std::span<std::uint8_t> header, std::uint32_t block_bytes, std::uint32_t decoded_size,
                  std::uint32_t stream2_offset)
{
    store_le24(header.data() + kLengthFieldOffset, block_bytes * kLengthFieldUnit);
    header[kMarksOffset] = kBlockMark;
    header[kMarksOffset + 1] = kBlockMark;
    store_be24(header.data() + kDecodedSizeOffset, decoded_size);
    store_be32(header.data() + kStream2OffsetField, stream2_offset);
}

// The longest block is 12 + 2 * 0x40000 bytes: its length times 4 fits the
// 24-bit length field.
static_assert((kHeaderSize + 2 * kStreamCapacity) * kLengthFieldUnit < (1u << 24));

// Whether the counts the trees were built from are the parse's own, as the
// coding pass counted its lists again, and the items make decoded_size
// bytes. A symbol listed with a count of 0 has no code at all, and counts
// that disagree with the lists otherwise may still fill the streams'
// padding exactly: so they are compared, not only the streams' sizes.
bool counts_agree(const BlockParse& parse, std::span<const std::uint32_t> litlen,
                  std::span<const std::uint32_t> distance)
{
    std::uint64_t bytes = 0;
    std::uint64_t matches = 0;
    for (std::uint32_t symbol = 0; symbol < kLitLenSymbols; ++symbol) {
        const bool match = symbol >= kFirstLengthSymbol;
        bytes += std::uint64_t{litlen[symbol]} * (match ? symbol - kLengthSymbolBias : 1);
        matches += match ? litlen[symbol] : 0;
    }
    return matches == parse.distance_symbols.size() && bytes == parse.decoded_size &&
           std::equal(litlen.begin(), litlen.end(), parse.litlen_counts.begin(), parse.litlen_counts.end()) &&
           std::equal(distance.begin(), distance.end(), parse.distance_counts.begin(), parse.distance_counts.end());
}

}  // namespace

std::uint32_t padded_stream_bytes(std::uint64_t bits)
{
    const std::uint64_t bytes = (bits + 7) / 8;
    const std::uint64_t padded = (bytes + kStreamAlignment - 1) / kStreamAlignment * kStreamAlignment;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(padded, UINT32_MAX));
}

Error streams_proven_full(std::span<const std::uint32_t> litlen_counts, std::span<const std::uint32_t> distance_counts)
{
    constexpr double kRoundingSlackBits = 64;  // the sums of logarithms are not exact
    constexpr double kCapacityBits = 8.0 * kStreamCapacity + kRoundingSlackBits;
    if (shannon_bits(litlen_counts) > kCapacityBits)
        return Error::stream1_full;
    if (shannon_bits(distance_counts) > kCapacityBits)
        return Error::stream2_full;
    return Error::none;
}

Result<std::uint32_t> write_gui_block(std::span<std::uint8_t> out, const BlockParse& parse)
{
    const HuffTree litlen_tree = build_huffman_tree(parse.litlen_counts);
    const HuffTree distance_tree = build_huffman_tree(parse.distance_counts);
    std::vector<CodeEntry> litlen_codes(kLitLenSymbols);
    std::vector<CodeEntry> distance_codes(kDistanceSymbols);
    for (const Error error : {fill_code_table(litlen_tree, litlen_codes),
                              fill_code_table(distance_tree, distance_codes)})
        if (error != Error::none)
            return failure<std::uint32_t>(error);

    const std::uint32_t stream1_bytes = padded_stream_bytes(
        tree_bits(litlen_tree, kLitLenSymbolBits) + coded_bits(parse.litlen_counts, litlen_codes));
    const std::uint32_t stream2_bytes = padded_stream_bytes(
        tree_bits(distance_tree, kDistanceSymbolBits) + coded_bits(parse.distance_counts, distance_codes));
    if (stream1_bytes > kStreamCapacity)
        return failure<std::uint32_t>(Error::stream1_full);
    if (stream2_bytes > kStreamCapacity)
        return failure<std::uint32_t>(Error::stream2_full);
    const std::uint32_t block_bytes = kHeaderSize + stream1_bytes + stream2_bytes;
    if (block_bytes > out.size())
        return Result<std::uint32_t>{block_bytes, Error::block_too_large};

    BitWriter stream1 = bit_writer_over(out.subspan(kHeaderSize, stream1_bytes));
    BitWriter stream2 = bit_writer_over(out.subspan(kHeaderSize + stream1_bytes, stream2_bytes));
    write_tree(litlen_tree, stream1, kLitLenSymbolBits);
    write_tree(distance_tree, stream2, kDistanceSymbolBits);
    std::array<std::uint32_t, kLitLenSymbols> litlen{};
    std::array<std::uint32_t, kDistanceSymbols> distance{};
    unsigned outside = put_codes(stream1, parse.litlen_symbols, litlen_codes, litlen);
    outside |= put_codes(stream2, parse.distance_symbols, distance_codes, distance);
    pad_stream(stream1);
    pad_stream(stream2);
    write_header(out.first(kHeaderSize), block_bytes, parse.decoded_size, kHeaderSize + stream1_bytes);
    if (outside != 0 || !counts_agree(parse, litlen, distance) || stream1.overflowed || stream2.overflowed ||
        stream1.bytes_written != stream1_bytes || stream2.bytes_written != stream2_bytes)
        return failure<std::uint32_t>(Error::stream_size_mismatch);
    return success(block_bytes);
}

Result<std::uint32_t> write_gui_block(std::span<std::uint8_t> out, const Parse& parse, std::uint32_t decoded_size)
{
    return write_gui_block(out, BlockParse{.litlen_symbols = parse.symbols,
                                           .distance_symbols = parse.distances,
                                           .litlen_counts = parse.litlen_counts,
                                           .distance_counts = parse.distance_counts,
                                           .decoded_size = decoded_size});
}

}  // namespace fwgui
