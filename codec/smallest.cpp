// The smallest-block compressor: the same block format as the exact
// compressor, with the parse chosen for size instead of by the greedy rule.
//
// Every literal/length and every distance has a symbol of its own, so an
// item's cost in bits is the length of its codes and nothing else, and the
// cheapest parse under given code lengths is a shortest path from the first
// byte to the last: forward over the positions, each item an edge. The
// codes depend on the parse, so the parse is repeated, each pass priced by
// the codes the previous pass's counts give (the first by a greedy parse's),
// and stops once a pass no longer makes the block smaller; the smallest block
// of all passes is written (as zopfli iterates its squeeze, and libdeflate
// its near-optimal parse).
//
// The edges from a position are its literal and, for every length from 3 to
// the longest match, a match with the cheapest distance that matches that
// long. Distances are symbols of their own too, so the nearest is not always
// the cheapest: the candidates are every position the binary-tree search
// met (which includes the nearest match of each length; see
// tree_match_finder.h), and a match at each of the few distances that are
// cheapest to code in this pass, measured directly.
//
// The trees are part of the block: a symbol that occurs adds a leaf of 10 or
// 12 bits. So a symbol costs its code length plus its leaf shared among its
// occurrences in the previous pass, and a symbol that did not occur costs
// as much as a code of one occurrence plus its whole leaf: rare distances
// give way to common ones. Every code is priced at one bit at least, since
// a block the console reads has two codes in each tree.
//
// The trees come from the counts by build_huffman_tree, so each is one the
// exact compressor could have written; a pass whose trees break a limit of
// the tree reader (see smallest.h) is not written. The console needs two
// symbols in each tree: a parse with fewer is repaired where the data allows
// (see repair_for_two_codes).
//
// Matches are searched once, while the candidates of the whole input fit a
// budget; otherwise the input is searched again in each pass, a stretch at
// a time, so that memory stays bounded for the largest inputs.
#include <fwgui/compressor.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <cstring>
#include <limits>
#include <vector>

#include <fwgui/gui_block.h>

#include "bit_stream.h"
#include "huffman.h"
#include "smallest.h"
#include "tree_match_finder.h"

namespace fwgui {
namespace {

// Matches this long are taken whole: the positions inside them are not
// searched (libdeflate's nice length).
constexpr std::uint32_t kNiceLength = kMaxMatch;
// Distances measured directly at every searched position, the cheapest of
// the pass.
constexpr std::uint32_t kProbeDistances = 8;
// Below a candidate's own length, a match is tried at every length up to
// kShortLengths and at the kCheapLengths lengths cheapest to code in the
// pass: on the GUI files every length gives blocks 0.05% smaller, for
// twice the time.
constexpr std::uint32_t kShortLengths = 8;
constexpr std::uint32_t kCheapLengths = 24;
// Passes stop when the block shrinks by less than 1/kSettledShare, or
// after kMaxPasses. The GUI files settle after five or six passes; further
// ones gain a few bytes each.
constexpr std::uint64_t kSettledShare = 2048;
constexpr unsigned kMaxPasses = 12;
// Candidates kept from one search of the input: 4 bytes each. The GUI files
// need about 9 per position.
constexpr std::size_t kCandidateBudget = std::size_t{1} << 22;
// Costs are in sixteenths of a bit.
constexpr unsigned kCostShift = 4;
constexpr std::uint32_t kLitLenLeafBits = 1 + kLitLenSymbolBits;
constexpr std::uint32_t kDistanceLeafBits = 1 + kDistanceSymbolBits;
// The shortest-path costs of the positions ahead, in a ring: an item is at
// most kMaxMatch long.
constexpr std::uint32_t kCostRing = 512;
static_assert(kCostRing > kMaxMatch && std::has_single_bit(kCostRing));
constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();
// How a position was reached: 0 for a literal, else length << 11 | distance - 1.
constexpr unsigned kChoiceLengthShift = 11;
static_assert(kDistanceSymbols == 1u << kChoiceLengthShift);
// The repair tries this many matches of the parse.
constexpr std::uint32_t kRepairMatches = 64;

// The parse as the coding pass reads it, with its counts.
struct Parse {
    std::vector<std::uint16_t> symbols;    // one literal/length symbol per item
    std::vector<std::uint16_t> distances;  // one distance symbol per match
    std::vector<std::uint32_t> litlen_counts = std::vector<std::uint32_t>(kLitLenSymbols);
    std::vector<std::uint32_t> distance_counts = std::vector<std::uint32_t>(kDistanceSymbols);
};

void add_literal(Parse& parse, std::uint8_t byte)
{
    parse.symbols.push_back(byte);
    ++parse.litlen_counts[byte];
}

void add_match(Parse& parse, std::uint32_t length, std::uint32_t distance)
{
    const auto symbol = static_cast<std::uint16_t>(length + kLengthSymbolBias);
    parse.symbols.push_back(symbol);
    parse.distances.push_back(static_cast<std::uint16_t>(distance - 1));
    ++parse.litlen_counts[symbol];
    ++parse.distance_counts[distance - 1];
}

std::uint32_t symbols_used(std::span<const std::uint32_t> counts)
{
    return static_cast<std::uint32_t>(std::count_if(counts.begin(), counts.end(), [](std::uint32_t c) { return c != 0; }));
}

bool has_two_codes_each(const Parse& parse)
{
    return symbols_used(parse.litlen_counts) >= 2 && symbols_used(parse.distance_counts) >= 2;
}

// ---------------------------------------------------------------------------
// Block assembly: trees from the counts, code lengths, stream sizes, and
// the block itself (header, trees, codes, padding), as the exact compressor
// writes it.

struct BlockPlan {
    HuffTree litlen_tree;
    HuffTree distance_tree;
    std::uint32_t stream1_bytes = 0;
    std::uint32_t stream2_bytes = 0;
    bool within_limits = false;
};

std::uint32_t padded_stream_bytes(std::uint64_t bits)
{
    const std::uint64_t bytes = (bits + 7) / 8;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((bytes + 3) / 4 * 4, UINT32_MAX));
}

// The depth of every leaf, whatever its length (codes of the previous pass
// price the next one even when they are too long to be written).
void code_lengths(const HuffTree& tree, std::span<std::uint32_t> lengths)
{
    std::fill(lengths.begin(), lengths.end(), 0);
    if (tree.root == kNoNode)
        return;
    std::vector<std::uint32_t> depth(tree.nodes.size());
    for (std::size_t i = static_cast<std::size_t>(tree.root) + 1; i-- > 0;) {  // parents before children
        const HuffNode& node = tree.nodes[i];
        if (node.left == kNoNode) {
            lengths[node.symbol] = depth[i];
            continue;
        }
        depth[static_cast<std::size_t>(node.left)] = depth[i] + 1;
        depth[static_cast<std::size_t>(node.right)] = depth[i] + 1;
    }
}

std::uint64_t stream_bits(const HuffTree& tree, unsigned width, std::span<const std::uint32_t> counts)
{
    std::vector<std::uint32_t> lengths(counts.size());
    code_lengths(tree, lengths);
    std::uint64_t bits = tree_bits(tree, width);
    for (std::size_t s = 0; s < counts.size(); ++s)
        bits += std::uint64_t{counts[s]} * lengths[s];
    return bits;
}

bool within(const HuffTree& tree, const TreeLimits& limits)
{
    const TreeShape shape = tree_shape(tree);
    return shape.longest_code <= limits.max_code_length && shape.most_pending <= limits.max_pending;
}

BlockPlan plan_block(const Parse& parse, const TreeLimits& limits)
{
    BlockPlan plan;
    plan.litlen_tree = build_huffman_tree(parse.litlen_counts);
    plan.distance_tree = build_huffman_tree(parse.distance_counts);
    plan.stream1_bytes = padded_stream_bytes(stream_bits(plan.litlen_tree, kLitLenSymbolBits, parse.litlen_counts));
    plan.stream2_bytes =
        padded_stream_bytes(stream_bits(plan.distance_tree, kDistanceSymbolBits, parse.distance_counts));
    plan.within_limits = within(plan.litlen_tree, limits) && within(plan.distance_tree, limits);
    return plan;
}

std::uint64_t block_bytes(const BlockPlan& plan)
{
    return std::uint64_t{kHeaderSize} + plan.stream1_bytes + plan.stream2_bytes;
}

// Writes the planned block (trees within limits) for data of `size` bytes.
Result<std::uint32_t> write_block(std::span<std::uint8_t> out, std::uint32_t size, const Parse& parse,
                                  const BlockPlan& plan)
{
    if (plan.stream1_bytes > kStreamCapacity)
        return failure<std::uint32_t>(Error::stream1_full);
    if (plan.stream2_bytes > kStreamCapacity)
        return failure<std::uint32_t>(Error::stream2_full);
    const std::uint32_t total = kHeaderSize + plan.stream1_bytes + plan.stream2_bytes;
    if (total > out.size())
        return failure<std::uint32_t>(Error::block_too_large);
    std::vector<CodeEntry> litlen_codes(kLitLenSymbols);
    std::vector<CodeEntry> distance_codes(kDistanceSymbols);
    for (const Error error : {fill_code_table(plan.litlen_tree, litlen_codes),
                              fill_code_table(plan.distance_tree, distance_codes)})
        if (error != Error::none)
            return failure<std::uint32_t>(error);

    BitWriter header = bit_writer_over(out.first(kHeaderSize));
    BitWriter stream1 = bit_writer_over(out.subspan(kHeaderSize, plan.stream1_bytes));
    BitWriter stream2 = bit_writer_over(out.subspan(kHeaderSize + plan.stream1_bytes, plan.stream2_bytes));
    write_tree(plan.litlen_tree, stream1, kLitLenSymbolBits);
    write_tree(plan.distance_tree, stream2, kDistanceSymbolBits);
    for (const std::uint16_t symbol : parse.symbols)
        bit_writer_put(stream1, litlen_codes[symbol].length, litlen_codes[symbol].code);
    for (const std::uint16_t symbol : parse.distances)
        bit_writer_put(stream2, distance_codes[symbol].length, distance_codes[symbol].code);
    for (BitWriter* stream : {&stream1, &stream2}) {
        bit_writer_put(*stream, (8 - stream->pending_bits) % 8, 0);
        while (stream->bytes_written % 4 != 0)
            bit_writer_put(*stream, 8, 0);
    }
    // The length field is little endian, the fields after the marks big endian.
    const std::uint32_t length_field = total * 4;
    for (unsigned shift : {0u, 8u, 16u})
        bit_writer_put(header, 8, (length_field >> shift) & 0xFF);
    bit_writer_put(header, 16, 0x8080);
    bit_writer_put(header, 24, size);
    bit_writer_put(header, 32, kHeaderSize + plan.stream1_bytes);
    if (stream1.overflowed || stream2.overflowed || stream1.bytes_written != plan.stream1_bytes ||
        stream2.bytes_written != plan.stream2_bytes)
        return failure<std::uint32_t>(Error::stream_size_mismatch);
    return success(total);
}

// ---------------------------------------------------------------------------
// Candidates: the matches the tree search reports at each position, kept for
// a stretch of positions while they fit the budget.

struct CandidateSource {
    std::span<const std::uint8_t> data;
    TreeMatchFinder finder;
    std::uint32_t begin = 0;            // the stretch held: positions [begin, end)
    std::uint32_t end = 0;
    std::vector<std::uint32_t> first;   // per position of the stretch: its first candidate; then the end
    std::vector<TreeMatch> matches;
    std::uint32_t skip_until = 0;       // positions below lie inside a long match and are not searched
    bool whole = false;                 // the stretch is the whole input, kept for every pass
};

CandidateSource candidate_source_over(std::span<const std::uint8_t> data)
{
    CandidateSource source;
    source.data = data;
    source.finder = tree_match_finder_over(data);
    return source;
}

// Starts a pass: the next position asked for is 0.
void rewind(CandidateSource& source)
{
    if (source.whole)
        return;
    source.finder = tree_match_finder_over(source.data);
    source.begin = source.end = 0;
    source.first.clear();
    source.matches.clear();
    source.skip_until = 0;
}

// The candidates of a search, longest first (then nearest), as the pass
// takes them. Insertion sort: a search reports a handful.
void sort_longest_first(std::span<TreeMatch> matches)
{
    for (std::size_t i = 1; i < matches.size(); ++i) {
        const TreeMatch m = matches[i];
        std::size_t j = i;
        for (; j > 0 && (matches[j - 1].length < m.length ||
                         (matches[j - 1].length == m.length && matches[j - 1].distance > m.distance));
             --j)
            matches[j] = matches[j - 1];
        matches[j] = m;
    }
}

void fill_from(CandidateSource& source, std::uint32_t pos)
{
    const auto n = static_cast<std::uint32_t>(source.data.size());
    source.begin = pos;
    source.first.clear();
    source.matches.clear();
    std::array<TreeMatch, kTreeSearchDepth> found;
    std::uint32_t p = pos;
    for (; p < n && source.matches.size() < kCandidateBudget; ++p) {
        source.first.push_back(static_cast<std::uint32_t>(source.matches.size()));
        if (p < source.skip_until) {
            tree_skip_position(source.finder, p, kNiceLength);
            continue;
        }
        const std::uint32_t count = tree_find_matches(source.finder, p, kNiceLength, found.data());
        if (count == 0)
            continue;
        sort_longest_first(std::span(found.data(), count));
        source.matches.insert(source.matches.end(), found.begin(), found.begin() + count);
        if (found[0].length >= std::min(kNiceLength, n - p))
            source.skip_until = p + found[0].length;
    }
    source.first.push_back(static_cast<std::uint32_t>(source.matches.size()));
    source.end = p;
    source.whole = pos == 0 && p == n;
}

// The candidates at pos; positions are asked for in increasing order.
std::span<const TreeMatch> candidates_at(CandidateSource& source, std::uint32_t pos)
{
    if (pos >= source.end)
        fill_from(source, pos);
    const std::uint32_t i = pos - source.begin;
    return std::span<const TreeMatch>(source.matches).subspan(source.first[i], source.first[i + 1] - source.first[i]);
}

// A greedy parse over the candidates (the longest, then the nearest), whose
// counts price the first pass.
Parse greedy_parse(CandidateSource& source)
{
    const std::span<const std::uint8_t> data = source.data;
    const auto n = static_cast<std::uint32_t>(data.size());
    Parse parse;
    rewind(source);
    std::uint32_t next = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::span<const TreeMatch> found = candidates_at(source, p);
        if (p < next)
            continue;
        if (!found.empty()) {  // longest first
            add_match(parse, found[0].length, found[0].distance);
            next = p + found[0].length;
        } else {
            add_literal(parse, data[p]);
            next = p + 1;
        }
    }
    return parse;
}

// ---------------------------------------------------------------------------
// Prices and the shortest path.

struct Prices {
    std::array<std::uint32_t, kLitLenSymbols> litlen{};
    std::array<std::uint32_t, kDistanceSymbols> distance{};
    std::array<std::uint32_t, kProbeDistances> probes{};  // the cheapest distances that occurred
    std::uint32_t probe_count = 0;
    std::vector<std::uint16_t> lengths;  // the match lengths tried below a candidate's own, longest first
    std::array<std::uint8_t, kMaxMatch + 1> first_length_at_most{};  // index into lengths, by length
};

void price_alphabet(std::span<const std::uint32_t> counts, std::uint32_t leaf_bits, std::span<std::uint32_t> prices)
{
    const HuffTree tree = build_huffman_tree(counts);
    std::vector<std::uint32_t> lengths(counts.size());
    code_lengths(tree, lengths);
    std::uint64_t total = 0;
    for (const std::uint32_t c : counts)
        total += c;
    const auto unused = static_cast<std::uint32_t>(std::bit_width(total) + 1 + leaf_bits) << kCostShift;
    for (std::size_t s = 0; s < counts.size(); ++s)
        prices[s] = counts[s] == 0 ? unused
                                   : (std::max<std::uint32_t>(lengths[s], 1) << kCostShift) +
                                         (leaf_bits << kCostShift) / counts[s];
}

Prices prices_for(const Parse& parse)
{
    Prices prices;
    price_alphabet(parse.litlen_counts, kLitLenLeafBits, prices.litlen);
    price_alphabet(parse.distance_counts, kDistanceLeafBits, prices.distance);
    std::array<std::uint16_t, kDistanceSymbols> order;
    for (std::uint32_t s = 0; s < kDistanceSymbols; ++s)
        order[s] = static_cast<std::uint16_t>(s);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint16_t a, std::uint16_t b) { return prices.distance[a] < prices.distance[b]; });
    for (const std::uint16_t s : order) {
        if (prices.probe_count == kProbeDistances || parse.distance_counts[s] == 0)
            break;
        prices.probes[prices.probe_count++] = s + 1u;
    }
    // All the short lengths, and the cheapest long ones.
    std::array<std::uint16_t, kMaxMatch + 1 - kMinMatch> by_price;
    for (std::uint32_t length = kMinMatch; length <= kMaxMatch; ++length)
        by_price[length - kMinMatch] = static_cast<std::uint16_t>(length);
    std::stable_sort(by_price.begin(), by_price.end(), [&](std::uint16_t a, std::uint16_t b) {
        return prices.litlen[a + kLengthSymbolBias] < prices.litlen[b + kLengthSymbolBias];
    });
    for (std::uint32_t length = kMinMatch; length <= kShortLengths; ++length)
        prices.lengths.push_back(static_cast<std::uint16_t>(length));
    for (std::uint32_t i = 0; i < kCheapLengths; ++i)
        if (by_price[i] > kShortLengths)
            prices.lengths.push_back(by_price[i]);
    std::sort(prices.lengths.begin(), prices.lengths.end(), std::greater<>());
    for (std::uint32_t length = 0, i = static_cast<std::uint32_t>(prices.lengths.size()); length <= kMaxMatch; ++length) {
        while (i > 0 && prices.lengths[i - 1] <= length)
            --i;
        prices.first_length_at_most[length] = static_cast<std::uint8_t>(i);
    }
    return prices;
}

// One pass: the cheapest parse under these prices. `reached` is scratch of
// n + 1 entries: how the shortest path reaches each position.
Parse shortest_parse(CandidateSource& source, const Prices& prices, std::vector<std::uint32_t>& reached)
{
    const std::span<const std::uint8_t> data = source.data;
    const auto n = static_cast<std::uint32_t>(data.size());
    std::array<std::uint64_t, kCostRing> cost;
    cost.fill(kUnreached);
    cost[0] = 0;
    reached.assign(std::size_t{n} + 1, 0);
    std::array<std::uint32_t, kProbeDistances> probe_end{};  // where each probe distance's last match ended
    rewind(source);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint64_t here = cost[p % kCostRing];
        cost[p % kCostRing] = kUnreached;  // the slot of p + kCostRing from now on
        const std::uint64_t literal = here + prices.litlen[data[p]];
        std::uint64_t& next = cost[(p + 1) % kCostRing];
        if (literal < next) {
            next = literal;
            reached[p + 1] = 0;
        }
        const std::span<const TreeMatch> found = candidates_at(source, p);
        if (found.empty())
            continue;
        const std::uint32_t limit = std::min(n - p, kMaxMatch);
        std::array<TreeMatch, kProbeDistances> probed;
        std::uint32_t probe_count = 0;
        for (std::uint32_t k = 0; k < prices.probe_count; ++k) {
            const std::uint32_t distance = prices.probes[k];
            if (distance > p)
                continue;
            // A match at distance d from p that ends at e also ends at e from
            // every later position before e: long matches are measured once.
            std::uint32_t& end = probe_end[k];
            if (end <= p) {
                if (data[p] != data[p - distance] || data[p + 1] != data[p - distance + 1] || data[p + 2] != data[p - distance + 2])
                    continue;
                end = p + extend_match(data.data() + p, data.data() + p - distance, kMinMatch, n - p);
            }
            const std::uint32_t length = std::min(end - p, limit);
            if (length >= kMinMatch)
                probed[probe_count++] = TreeMatch{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
        }
        sort_longest_first(std::span(probed.data(), probe_count));
        // Longest first through both lists: each candidate's own length, and
        // the lengths of the pass's set that lie between it and the next
        // shorter one, take the cheapest distance met so far.
        auto relax = [&](std::uint32_t length, std::uint32_t price, std::uint32_t distance) {
            const std::uint64_t total = here + prices.litlen[length + kLengthSymbolBias] + price;
            std::uint64_t& there = cost[(p + length) % kCostRing];
            if (total < there) {
                there = total;
                reached[p + length] = length << kChoiceLengthShift | (distance - 1);
            }
        };
        std::uint32_t best_price = UINT32_MAX;
        std::uint32_t best_distance = 0;
        std::size_t f = 0;
        std::uint32_t k = 0;
        const std::uint32_t longest = std::max<std::uint32_t>(found[0].length, probe_count ? probed[0].length : 0);
        std::size_t l = prices.first_length_at_most[longest];
        while (f < found.size() || k < probe_count) {
            const bool from_found = k == probe_count || (f < found.size() && found[f].length >= probed[k].length);
            const TreeMatch m = from_found ? found[f++] : probed[k++];
            const std::uint32_t price = prices.distance[m.distance - 1u];
            if (price < best_price || (price == best_price && m.distance < best_distance)) {
                best_price = price;
                best_distance = m.distance;
            }
            const std::uint32_t shorter = std::max<std::uint32_t>(f < found.size() ? found[f].length : 0,
                                                                  k < probe_count ? probed[k].length : 0);
            if (m.length == shorter)
                continue;  // the shorter one ends at the same length, with all the prices so far
            relax(m.length, best_price, best_distance);
            for (; l < prices.lengths.size() && prices.lengths[l] > shorter; ++l)
                if (prices.lengths[l] < m.length)
                    relax(prices.lengths[l], best_price, best_distance);
        }
    }

    // Back from the end, turning each position's way in into the way out
    // of the position the item starts at; then forward, in data order.
    std::uint32_t way_in = reached[n];
    for (std::uint32_t q = n; q > 0;) {
        const std::uint32_t start = q - (way_in == 0 ? 1 : way_in >> kChoiceLengthShift);
        const std::uint32_t before = reached[start];
        reached[start] = way_in;
        way_in = before;
        q = start;
    }
    Parse parse;
    for (std::uint32_t p = 0; p < n;) {
        const std::uint32_t item = reached[p];
        if (item == 0) {
            add_literal(parse, data[p++]);
            continue;
        }
        const std::uint32_t length = item >> kChoiceLengthShift;
        add_match(parse, length, (item & (kDistanceSymbols - 1)) + 1);
        p += length;
    }
    return parse;
}

// ---------------------------------------------------------------------------
// Two codes in each tree. A parse whose only codes are one literal (data of
// one repeated byte) or that uses fewer than two distances is changed, where
// the data allows it, into one with two distances (and so a literal and a
// length): a match of the parse takes another distance that matches as far,
// or is split in two, the second half at another distance; or a match is
// put where the parse has three or more literals in a row.

struct Item {
    std::uint32_t pos;
    std::uint32_t length;    // 1 for a literal
    std::uint32_t distance;  // 0 for a literal
};

std::vector<Item> items_of(const Parse& parse)
{
    std::vector<Item> items;
    items.reserve(parse.symbols.size());
    std::uint32_t pos = 0;
    std::size_t match = 0;
    for (const std::uint16_t symbol : parse.symbols) {
        if (symbol < kFirstLengthSymbol) {
            items.push_back(Item{pos, 1, 0});
            pos += 1;
            continue;
        }
        const std::uint32_t length = symbol - kLengthSymbolBias;
        items.push_back(Item{pos, length, parse.distances[match++] + 1u});
        pos += length;
    }
    return items;
}

Parse parse_of(std::span<const std::uint8_t> data, const std::vector<Item>& items)
{
    Parse parse;
    for (const Item& item : items) {
        if (item.distance == 0)
            add_literal(parse, data[item.pos]);
        else
            add_match(parse, item.length, item.distance);
    }
    return parse;
}

std::uint32_t distances_used(const std::vector<Item>& items, std::uint32_t& one)
{
    std::vector<bool> seen(kDistanceSymbols + 1);
    std::uint32_t used = 0;
    for (const Item& item : items)
        if (item.distance != 0 && !seen[item.distance]) {
            seen[item.distance] = true;
            one = item.distance;
            ++used;
        }
    return used;
}

// A distance other than `avoid` at which `length` bytes at pos match; 0 if none.
std::uint32_t other_distance(std::span<const std::uint8_t> data, std::uint32_t pos, std::uint32_t length,
                             std::uint32_t avoid)
{
    for (std::uint32_t d = 1; d <= std::min(pos, kWindowSize); ++d)
        if (d != avoid && extend_match(data.data() + pos, data.data() + pos - d, 0, length) == length)
            return d;
    return 0;
}

// Gives one of the first matches another distance than `used`, whole or
// from a split point on.
bool vary_a_match(std::span<const std::uint8_t> data, std::vector<Item>& items, std::uint32_t used)
{
    std::uint32_t tried = 0;
    for (std::size_t i = 0; i < items.size() && tried < kRepairMatches; ++i) {
        Item& item = items[i];
        if (item.distance == 0)
            continue;
        ++tried;
        if (const std::uint32_t d = other_distance(data, item.pos, item.length, used); d != 0) {
            item.distance = d;
            return true;
        }
        if (item.length < 2 * kMinMatch)
            continue;
        for (const std::uint32_t head : {kMinMatch, item.length - kMinMatch}) {
            const std::uint32_t tail = item.length - head;
            if (const std::uint32_t d = other_distance(data, item.pos + head, tail, used); d != 0) {
                item.length = head;
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, Item{item.pos + head, tail, d});
                return true;
            }
        }
    }
    return false;
}

// Puts a match at a distance other than `used` (0: any) over literals.
bool match_over_literals(std::span<const std::uint8_t> data, std::vector<Item>& items, std::uint32_t used)
{
    TreeMatchFinder finder = tree_match_finder_over(data);
    std::array<TreeMatch, kTreeSearchDepth> found;
    std::size_t i = 0;
    for (std::uint32_t p = 0; p < data.size(); ++p) {
        const std::uint32_t count = tree_find_matches(finder, p, kNiceLength, found.data());
        while (i < items.size() && items[i].pos + items[i].length <= p)
            ++i;
        std::size_t literals = 0;  // literals in a row from the item at p
        while (i + literals < items.size() && items[i + literals].distance == 0 && literals < kMaxMatch)
            ++literals;
        if (i >= items.size() || items[i].pos != p || literals < kMinMatch)
            continue;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (found[k].distance == used)
                continue;
            const std::uint32_t length = std::min<std::uint32_t>(found[k].length, static_cast<std::uint32_t>(literals));
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(i + length));
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), Item{p, length, found[k].distance});
            return true;
        }
    }
    return false;
}

// The parse itself if it has two codes in each tree or cannot be given them.
Parse repair_for_two_codes(std::span<const std::uint8_t> data, const Parse& parse)
{
    std::vector<Item> items = items_of(parse);
    for (;;) {
        std::uint32_t used = 0;
        const std::uint32_t distances = distances_used(items, used);
        if (distances >= 2)
            return parse_of(data, items);
        if (distances == 1 && vary_a_match(data, items, used))
            continue;
        if (!match_over_literals(data, items, distances == 0 ? 0 : used))
            return parse;
    }
}

}  // namespace

TreeShape tree_shape(const HuffTree& tree)
{
    TreeShape shape;
    if (tree.root == kNoNode)
        return shape;
    struct Depth {
        std::uint32_t code = 0;
        std::uint32_t pending = 0;
    };
    std::vector<Depth> depth(tree.nodes.size());
    for (std::size_t i = static_cast<std::size_t>(tree.root) + 1; i-- > 0;) {  // parents before children
        const HuffNode& node = tree.nodes[i];
        const Depth d = depth[i];
        if (node.left == kNoNode) {
            shape.longest_code = std::max(shape.longest_code, d.code);
            continue;
        }
        shape.most_pending = std::max(shape.most_pending, d.pending + 2);
        depth[static_cast<std::size_t>(node.left)] = Depth{d.code + 1, d.pending + 2};
        depth[static_cast<std::size_t>(node.right)] = Depth{d.code + 1, d.pending + 1};
    }
    return shape;
}

namespace {

// The capacity error of a greedy block that no pass can bring within it.
Error hopeless(const BlockPlan& greedy, std::size_t out_size)
{
    constexpr std::uint64_t kMargin = 4;  // a quarter over
    auto beyond = [](std::uint64_t bytes, std::uint64_t capacity) { return bytes > capacity + capacity / kMargin; };
    if (beyond(greedy.stream1_bytes, kStreamCapacity))
        return Error::stream1_full;
    if (beyond(greedy.stream2_bytes, kStreamCapacity))
        return Error::stream2_full;
    if (beyond(block_bytes(greedy), out_size))
        return Error::block_too_large;
    return Error::none;
}

}  // namespace

Result<std::uint32_t> compress_optimal_parse(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                                             const TreeLimits& limits)
{
    if (data.size() > kMaxInputSize)
        return failure<std::uint32_t>(Error::input_too_large);
    const auto size = static_cast<std::uint32_t>(data.size());
    CandidateSource source = candidate_source_over(data);
    Parse pricing = greedy_parse(source);
    // Passes gain a tenth at most over the greedy parse: input that is
    // further from fitting is refused without them.
    if (const Error error = hopeless(plan_block(pricing, limits), out.size()); error != Error::none)
        return failure<std::uint32_t>(error);
    Parse best;
    BlockPlan best_plan;
    std::uint64_t best_bytes = UINT64_MAX;
    std::uint64_t last_bytes = UINT64_MAX;
    std::vector<std::uint32_t> reached;
    for (unsigned pass = 0; pass < kMaxPasses; ++pass) {
        Parse parse = shortest_parse(source, prices_for(pricing), reached);
        BlockPlan plan = plan_block(parse, limits);
        const std::uint64_t bytes = block_bytes(plan);
        const bool settled = last_bytes != UINT64_MAX && bytes + last_bytes / kSettledShare >= last_bytes;
        last_bytes = bytes;
        pricing.litlen_counts = parse.litlen_counts;
        pricing.distance_counts = parse.distance_counts;
        if (plan.within_limits && bytes < best_bytes) {
            best = std::move(parse);
            best_plan = std::move(plan);
            best_bytes = bytes;
        }
        if (settled)
            break;
    }
    if (best_bytes == UINT64_MAX)
        return failure<std::uint32_t>(Error::code_too_long);
    if (!has_two_codes_each(best)) {
        Parse repaired = repair_for_two_codes(data, best);
        BlockPlan plan = plan_block(repaired, limits);
        if (plan.within_limits) {
            best = std::move(repaired);
            best_plan = std::move(plan);
        }
    }
    return write_block(out, size, best, best_plan);
}

namespace {

// Whether a block (as written here or by compress_gui_data) has an internal
// node at the root of both trees, so two codes or more in each.
bool has_two_leaf_trees(std::span<const std::uint8_t> block)
{
    const std::uint32_t stream2 = std::uint32_t{block[8]} << 24 | std::uint32_t{block[9]} << 16 |
                                  std::uint32_t{block[10]} << 8 | block[11];
    return stream2 > kHeaderSize && stream2 < block.size() && (block[kHeaderSize] & 0x80) != 0 &&
           (block[stream2] & 0x80) != 0;
}

}  // namespace

Result<std::uint32_t> compress_gui_data_smallest(std::span<std::uint8_t> out, std::span<const std::uint8_t> data)
{
    if (data.size() > kMaxInputSize)
        return failure<std::uint32_t>(Error::input_too_large);
    const Result<std::uint32_t> exact = compress_gui_data(out, data);
    std::vector<std::uint8_t> scratch(std::min<std::size_t>(out.size(), kHeaderSize + 2 * std::size_t{kStreamCapacity}));
    const Result<std::uint32_t> optimal = compress_optimal_parse(scratch, data, TreeLimits{});
    if (!optimal.ok())
        return exact.ok() ? exact : optimal;
    if (exact.ok()) {
        const std::span<const std::uint8_t> mine(scratch.data(), optimal.value);
        const bool readable = has_two_leaf_trees(mine);
        const bool exact_readable = has_two_leaf_trees(out.first(exact.value));
        if (readable < exact_readable || (readable == exact_readable && optimal.value >= exact.value))
            return exact;
    }
    std::copy_n(scratch.begin(), optimal.value, out.begin());
    return optimal;
}

}  // namespace fwgui
