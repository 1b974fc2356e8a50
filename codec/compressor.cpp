// The compressor: the greedy parse, coded into one block by block_writer.
//
// At each position the parse takes the longest match the search finds
// (match_finder.h), cut to 258 bytes, or else a literal. Symbols are counted
// as the parse goes, and the parse is kept as a list of symbols (and of the
// matches' distances) so the coding pass repeats it exactly without
// searching again. A bound on the counts so far stops hopeless input early.
#include <fwgui/compressor.h>

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

#include "block_writer.h"
#include "format.h"
#include "greedy_parse.h"
#include "match_finder.h"

namespace fwgui {
namespace {

// How often, in items, the parse asks whether the counts already prove a
// stream full.
constexpr std::uint32_t kBoundCheckInterval = 1u << 16;

// The room the parse's lists take at once: enough for the items of a GUI
// file (about a third of its bytes at most). A longer parse grows them as
// it goes, so that memory follows the items the data really gives (a run of
// 16 MiB gives a few thousand) rather than its size.
constexpr std::size_t kInitialItems = std::size_t{1} << 16;

// The most items a block can hold: each takes a code of at least one bit in
// stream 1 (the first item is a literal and the parse of more than three
// bytes has another symbol besides, so the literal/length tree has two
// leaves or more). So the parse's lists never need more than 4 bytes times
// this (and while one grows, the old half of it beside the new).
constexpr std::size_t kMaxBlockItems = std::size_t{8} * kStreamCapacity;
static_assert(kMaxBlockItems % kInitialItems == 0 && std::has_single_bit(kMaxBlockItems / kInitialItems),
              "the lists double up to it exactly");
// The two lists full, the old half of one beside it as it grows, and the
// tables (the match finder's, the counts, the trees and codes: under 512 KiB).
static_assert(2 * sizeof(std::uint16_t) * kMaxBlockItems + sizeof(std::uint16_t) * kMaxBlockItems / 2 +
                      512 * 1024 <=
                  kCompressorMemoryBound,
              "the stated bound holds the parse's lists at their longest");

}  // namespace

Error greedy_parse(std::span<const std::uint8_t> data, Parse& parse, bool stop_when_full)
{
    MatchFinder finder = match_finder_over(data);
    const auto n = static_cast<std::uint32_t>(data.size());
    parse.symbols.reserve(std::min(data.size() / 3 + 16, kInitialItems));
    parse.distances.reserve(std::min(data.size() / 3 + 16, kInitialItems));
    std::uint32_t pos = 0;
    while (pos < n) {
        const Match match = find_longest_match(finder, pos);
        if (match.distance != 0) {
            const std::uint32_t length = std::min(match.length, kMaxMatch);
            const std::uint32_t symbol = length + kLengthSymbolBias;
            const std::uint32_t distance_symbol = match.distance - 1;
            ++parse.litlen_counts[symbol];
            ++parse.distance_counts[distance_symbol];
            parse.symbols.push_back(static_cast<std::uint16_t>(symbol));
            parse.distances.push_back(static_cast<std::uint16_t>(distance_symbol));
            pos += length;
        } else {
            ++parse.litlen_counts[data[pos]];
            parse.symbols.push_back(data[pos]);
            link_literal(finder, pos);
            pos += 1;
        }
        if (stop_when_full && parse.symbols.size() == kMaxBlockItems && pos < n)
            return Error::stream1_full;  // another item comes
        if (stop_when_full && parse.symbols.size() % kBoundCheckInterval == 0)
            if (const Error error = streams_proven_full(parse.litlen_counts, parse.distance_counts);
                error != Error::none)
                return error;
    }
    return Error::none;
}

namespace {

Result<std::uint32_t> compress(std::span<std::uint8_t> out, std::span<const std::uint8_t> data)
{
    if (data.size() > kMaxInputSize)
        return failure<std::uint32_t>(Error::input_too_large);
    Parse parse;
    if (const Error error = greedy_parse(data, parse, true); error != Error::none)
        return failure<std::uint32_t>(error);
    return write_gui_block(out, parse, static_cast<std::uint32_t>(data.size()));
}

}  // namespace

Result<std::uint32_t> compress_gui_data(std::span<std::uint8_t> out, std::span<const std::uint8_t> data)
{
    try {
        return compress(out, data);
    } catch (const std::bad_alloc&) {
        return failure<std::uint32_t>(Error::out_of_memory);
    }
}

}  // namespace fwgui
