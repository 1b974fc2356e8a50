// The smallest-block compressor: the same block format as the exact
// compressor, with the parse chosen for size instead of by the greedy rule.
//
// Every literal/length and every distance has a symbol of its own, so an
// item's cost in bits is the length of its codes and nothing else, and the
// cheapest parse under given code lengths is a shortest path from the first
// byte to the last, each item an edge; it is found backwards, the cost from
// each position to the end being the cheapest of its items plus the cost
// from where each item ends (libdeflate's near-optimal parse). The codes
// depend on the parse, so the parse is repeated, each pass priced by the
// codes the previous pass's counts give (the first by the exact
// compressor's greedy parse, which the call makes anyway to compare with),
// and stops once a pass no longer makes the block much smaller; the
// smallest block of all passes is written (as zopfli iterates its squeeze,
// and libdeflate its near-optimal parse).
//
// The edges from a position are its literal and matches with candidate
// lengths and distances. Distances are symbols of their own too, so the
// nearest is not always the cheapest. The candidates are the matches the
// binary-tree search reports (the nearest of each length and a few others;
// see tree_match_finder.h) and the matches at the distances the greedy
// parse uses most (the probes), which are cheap in every pass. They are
// searched once and pruned as they are found, by the greedy parse's
// prices, to those whose distance is cheaper (or not much dearer) than
// every longer one's, and kept for all passes: a pass reads flat lists,
// longest first. Going down a position's list, each length takes the
// cheapest distance of the candidates at least that long, and the lengths
// tried are each candidate's own and, below it, the first few whose code is
// cheaper than every length tried since (a dearer length that covers less
// rarely pays).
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
// symbols in each tree: a parse with fewer is repaired wherever the data
// allows (see repair_for_two_codes). The exact compressor's block is
// returned instead where it is no larger, or where the smallest parse's
// block cannot be written (a stream over its capacity).
//
// The input is searched and parsed a stretch at a time, up to 1 Mi positions
// whose candidates fit the room kept for them (the whole input, for GUI
// data under 1 MiB): each stretch is searched once, its passes
// priced by the stretches parsed before it and the greedy parse of the
// rest, and its path ends at its end, so that time and memory grow with the
// input and no more.
#include <fwgui/compressor.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include <fwgui/gui_block.h>

#include "block_writer.h"
#include "greedy_parse.h"
#include "huffman.h"
#include "smallest.h"
#include "tree_match_finder.h"

namespace fwgui {
namespace {

// Costs are in sixteenths of a bit.
constexpr unsigned kCostShift = 4;
// Matches this long are taken whole (libdeflate's nice length): the
// positions inside them are neither searched nor put in the trees, where a
// later match would mostly find the earlier copy they repeat anyway. On the
// GUI files, against 258 and every position in the trees, the blocks are
// 0.04% larger and the whole takes 9% fewer instructions.
constexpr std::uint32_t kNiceLength = 240;
// Distances measured directly at every position: those the greedy parse
// uses most, which are cheap to code in every pass.
constexpr std::uint32_t kProbeDistances = 16;
static_assert(kProbeDistances < 64);  // one bit each in a word, and a mask of them
// A candidate is kept for the passes when its distance costs less than
// every longer candidate's, or at most this much more than the cheapest of
// them (in the greedy parse's prices): prices move from pass to pass.
constexpr std::uint32_t kPruneMargin = 1 << kCostShift;
// A pass tries at most this many lengths for each candidate: its own and
// the next cheaper ones below it. On the GUI files more make the blocks
// 0.01% smaller and the passes 5% slower.
constexpr std::uint32_t kLengthsPerCandidate = 4;
// The first passes only set the prices of the next, and try each
// candidate's own length alone: the GUI files' blocks grow by 0.004%, and
// the whole takes 4% less time.
constexpr unsigned kRoughPasses = 2;
// Passes stop when the block shrinks by less than 1/kSettledShare, or
// after kMaxPasses. On the GUI files the fifth pass gains 0.02% and takes
// a tenth of the time.
constexpr std::uint64_t kSettledShare = 2048;
constexpr unsigned kMaxPasses = 4;
// Positions held at once: 3 bytes each, and room for kCandidatesPerPosition
// candidates of 4 bytes each on average (the GUI files have fewer than 2); a
// stretch whose candidates fill the room ends there, so the room is never
// reallocated.
constexpr std::size_t kStretchPositions = std::size_t{1} << 20;
constexpr std::size_t kCandidatesPerPosition = 2;
// A position keeps at most this many candidates (the GUI files' have a
// dozen at most), so that its count takes a byte and a choice among them
// the bits left above a length.
constexpr std::uint32_t kMaxCandidates = 127;
constexpr std::uint32_t kLitLenLeafBits = 1 + kLitLenSymbolBits;
constexpr std::uint32_t kDistanceLeafBits = 1 + kDistanceSymbolBits;
// The shortest-path costs of the positions ahead, in a ring: an item is at
// most kMaxMatch long.
constexpr std::uint32_t kCostRing = 512;
static_assert(kCostRing > kMaxMatch && std::has_single_bit(kCostRing));
constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();
// How a position was reached: 0 for a literal, else the length and which
// of the position's candidates gave the distance (index << 9 | length).
constexpr unsigned kChoiceIndexShift = 9;
constexpr std::uint32_t kChoiceLengthMask = (1u << kChoiceIndexShift) - 1;
static_assert(kMaxMatch <= kChoiceLengthMask && kMaxCandidates < (1u << (16 - kChoiceIndexShift)));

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

bool two_symbols_used(std::span<const std::uint32_t> counts)
{
    const auto first = std::find_if(counts.begin(), counts.end(), [](std::uint32_t c) { return c != 0; });
    return first != counts.end() && std::any_of(first + 1, counts.end(), [](std::uint32_t c) { return c != 0; });
}

bool has_two_codes_each(const Parse& parse)
{
    return two_symbols_used(parse.litlen_counts) && two_symbols_used(parse.distance_counts);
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

// Calls leaf(symbol, depth) for every leaf, whatever its depth (codes of
// the previous pass price the next one even when they are too long to be
// written).
template <typename Leaf>
void for_each_leaf(const HuffTree& tree, Leaf&& leaf)
{
    if (tree.root == kNoNode)
        return;
    std::vector<std::uint32_t> depth(static_cast<std::size_t>(tree.root) + 1);
    for (std::size_t i = depth.size(); i-- > 0;) {  // parents before children
        const HuffNode& node = tree.nodes[i];
        if (node.left == kNoNode) {
            leaf(node.symbol, depth[i]);
            continue;
        }
        depth[static_cast<std::size_t>(node.left)] = depth[i] + 1;
        depth[static_cast<std::size_t>(node.right)] = depth[i] + 1;
    }
}

std::uint64_t stream_bits(const HuffTree& tree, unsigned width, std::span<const std::uint32_t> counts)
{
    std::uint64_t bits = tree_bits(tree, width);
    for_each_leaf(tree, [&](std::uint32_t symbol, std::uint32_t depth) { bits += std::uint64_t{counts[symbol]} * depth; });
    return bits;
}

bool within(const HuffTree& tree, const TreeLimits& limits)
{
    const TreeShape shape = tree_shape(tree);
    return shape.longest_code <= limits.max_code_length && shape.most_pending <= limits.max_pending;
}

// Symbol counts on their own: a parse's, or an estimate of one.
struct Counts {
    std::vector<std::uint32_t> litlen = std::vector<std::uint32_t>(kLitLenSymbols);
    std::vector<std::uint32_t> distance = std::vector<std::uint32_t>(kDistanceSymbols);
};

BlockPlan plan_counts(std::span<const std::uint32_t> litlen_counts, std::span<const std::uint32_t> distance_counts,
                      const TreeLimits& limits)
{
    BlockPlan plan;
    plan.litlen_tree = build_huffman_tree(litlen_counts);
    plan.distance_tree = build_huffman_tree(distance_counts);
    plan.stream1_bytes = padded_stream_bytes(stream_bits(plan.litlen_tree, kLitLenSymbolBits, litlen_counts));
    plan.stream2_bytes = padded_stream_bytes(stream_bits(plan.distance_tree, kDistanceSymbolBits, distance_counts));
    plan.within_limits = within(plan.litlen_tree, limits) && within(plan.distance_tree, limits);
    return plan;
}

BlockPlan plan_block(const Parse& parse, const TreeLimits& limits)
{
    return plan_counts(parse.litlen_counts, parse.distance_counts, limits);
}

// Whether the block can be written: trees within the limits and both
// streams within their capacity.
bool writable(const BlockPlan& plan)
{
    return plan.within_limits && plan.stream1_bytes <= kStreamCapacity && plan.stream2_bytes <= kStreamCapacity;
}

std::uint64_t block_bytes(const BlockPlan& plan)
{
    return std::uint64_t{kHeaderSize} + plan.stream1_bytes + plan.stream2_bytes;
}

// ---------------------------------------------------------------------------
// Prices.

// Every entry is set by prices_for (so none is cleared first: a pass's
// prices are made a few times a call, and small inputs' calls are mostly
// such fixed costs).
struct Prices {
    std::array<std::uint32_t, kLitLenSymbols> litlen;
    std::array<std::uint32_t, kDistanceSymbols + 1> distance;  // by distance; [0] unused
    // For each length, the next shorter length whose code is cheaper (0 for
    // none): the lengths tried below a candidate's own.
    std::array<std::uint16_t, kMaxMatch + 1> cheaper_below;
};

void price_alphabet(const HuffTree& tree, std::span<const std::uint32_t> counts, std::uint32_t leaf_bits,
                    std::span<std::uint32_t> prices)
{
    std::uint64_t total = 0;
    for (const std::uint32_t c : counts)
        total += c;
    const auto unused = static_cast<std::uint32_t>(std::bit_width(total) + 1 + leaf_bits) << kCostShift;
    std::fill(prices.begin(), prices.end(), unused);
    for_each_leaf(tree, [&](std::uint32_t symbol, std::uint32_t depth) {
        prices[symbol] = (std::max<std::uint32_t>(depth, 1) << kCostShift) + (leaf_bits << kCostShift) / counts[symbol];
    });
}

// The prices for a pass, from the counts of the parse before and the trees
// planned for them.
Prices prices_for(std::span<const std::uint32_t> litlen_counts, std::span<const std::uint32_t> distance_counts,
                  const BlockPlan& plan)
{
    Prices prices;
    price_alphabet(plan.litlen_tree, litlen_counts, kLitLenLeafBits, prices.litlen);
    prices.distance[0] = 0;
    price_alphabet(plan.distance_tree, distance_counts, kDistanceLeafBits, std::span(prices.distance).subspan(1));
    std::fill_n(prices.cheaper_below.begin(), kMinMatch, std::uint16_t{0});
    for (std::uint32_t length = kMinMatch; length <= kMaxMatch; ++length) {
        std::uint32_t below = length - 1;
        while (below >= kMinMatch && prices.litlen[below + kLengthSymbolBias] >= prices.litlen[length + kLengthSymbolBias])
            below = prices.cheaper_below[below];
        prices.cheaper_below[length] = static_cast<std::uint16_t>(below < kMinMatch ? 0 : below);
    }
    return prices;
}

// ---------------------------------------------------------------------------
// Candidates. Each position's candidates are the search's matches (longest
// first) joined by those at the probe distances that the search did not
// report, pruned by the prices of the exact compressor's parse; they are
// made as the search goes, and held for a stretch of positions while they
// fit the room kept for them.
//
// A stretch holds per position the number of its candidates and the item
// each pass chooses there, and the lists, position after position: 3 bytes
// a position and 4 a candidate. Every page a call touches costs a fault
// the first time (a tenth of the time of a whole run of the tool on a GUI
// file went to them), so nothing is allocated larger than it is filled.

// A match packed in a word: length, distance << 16.
std::uint32_t pack(TreeMatch m)
{
    return std::uint32_t{m.length} | std::uint32_t{m.distance} << 16;
}

// The probes' matches for 64 positions from `block` on: for each probe a
// word tells which of them repeat the byte that far back, and the match
// there runs over the bits set from its own on, into the run that starts
// after them.
struct ProbeBlock {
    std::uint32_t block = 0;
    std::uint32_t end = 0;  // block + 64; 0 before the first
    std::array<std::uint64_t, kProbeDistances> repeating{};
    std::array<std::uint32_t, kProbeDistances> after{};  // the match at each probe distance from the block's end
    std::array<std::uint64_t, 64> matching{};            // per position: the probes with 3 bytes or more
};

struct CandidateSource {
    std::span<const std::uint8_t> data;
    TreeMatchFinder finder;
    std::uint32_t begin = 0;            // the stretch held: positions [begin, end)
    std::uint32_t end = 0;
    std::uint32_t skip_until = 0;       // positions below lie inside a long match and are not searched
    std::uint32_t skipped_distance = 0;  // that match's distance
    std::vector<std::uint8_t> counts;     // per position: how many candidates
    std::vector<std::uint16_t> choices;   // per position: the item a pass chooses
    std::vector<std::uint32_t> lists;     // the candidates, and one word the passes read past the last
    // The distances measured at every position (those the exact
    // compressor's parse uses most, cheapest first), and the prices that
    // prune.
    std::array<std::uint16_t, kProbeDistances> probes{};
    std::uint32_t probe_count = 0;
    // Per distance of a position's longest match (0: none), how many of the
    // probes (cheapest first) cost less than it plus the margin: those tried.
    std::array<std::uint8_t, kDistanceSymbols + 1> affordable_probes{};
    Prices pruning;
    ProbeBlock probe_block;
    std::array<std::uint32_t, kDistanceSymbols + 1> reported_at{};  // the position + 1 the search last reported each distance at
};

// A source over data whose candidates are pruned by the prices of `greedy`
// (the exact compressor's parse and its plan) and probed at the distances it
// uses most.
CandidateSource candidate_source_over(std::span<const std::uint8_t> data, const Parse& greedy,
                                      const BlockPlan& greedy_plan)
{
    CandidateSource source;
    source.data = data;
    // The distances used most, the nearest first among equally used ones.
    std::vector<std::uint16_t> used;
    for (std::uint32_t s = 0; s < kDistanceSymbols; ++s)
        if (greedy.distance_counts[s] != 0)
            used.push_back(static_cast<std::uint16_t>(s));
    const auto probed = used.begin() + std::min<std::ptrdiff_t>(kProbeDistances, std::ssize(used));
    std::partial_sort(used.begin(), probed, used.end(), [&](std::uint16_t a, std::uint16_t b) {
        const std::uint32_t ca = greedy.distance_counts[a];
        const std::uint32_t cb = greedy.distance_counts[b];
        return ca > cb || (ca == cb && a < b);
    });
    for (auto s = used.begin(); s != probed; ++s)
        source.probes[source.probe_count++] = static_cast<std::uint16_t>(*s + 1);
    source.pruning = prices_for(greedy.litlen_counts, greedy.distance_counts, greedy_plan);
    std::stable_sort(source.probes.begin(), source.probes.begin() + source.probe_count,
                     [&](std::uint16_t a, std::uint16_t b) { return source.pruning.distance[a] < source.pruning.distance[b]; });
    source.affordable_probes[0] = static_cast<std::uint8_t>(source.probe_count);
    for (std::uint32_t distance = 1; distance <= kDistanceSymbols; ++distance) {
        const std::uint32_t limit = source.pruning.distance[distance] + kPruneMargin;
        std::uint32_t affordable = 0;
        while (affordable < source.probe_count && source.pruning.distance[source.probes[affordable]] < limit)
            ++affordable;
        source.affordable_probes[distance] = static_cast<std::uint8_t>(affordable);
    }
    return source;
}

// Starts a scan of the input from position 0.
void start(CandidateSource& source)
{
    source.finder = tree_match_finder_over(source.data);
    source.begin = source.end = 0;
    source.skip_until = 0;
    source.skipped_distance = 0;
    source.probe_block.end = 0;
    source.reported_at.fill(0);
}

// Longest first, then nearest: the `longer` matches the search reports
// first come longest last, and only the few others after them are moved.
void sort_longest_first(TreeMatch* matches, std::uint32_t count, std::uint32_t longer)
{
    std::reverse(matches, matches + longer);
    for (std::uint32_t i = longer; i < count; ++i) {
        const TreeMatch m = matches[i];
        std::uint32_t j = i;
        for (; j > 0 && (matches[j - 1].length < m.length ||
                         (matches[j - 1].length == m.length && matches[j - 1].distance > m.distance));
             --j)
            matches[j] = matches[j - 1];
        matches[j] = m;
    }
}

// Keeps of the `count` candidates (longest first) those whose distance
// costs less than that of every one before, or at most the margin more than
// the cheapest of them; returns how many.
std::uint32_t prune(const CandidateSource& source, TreeMatch* found, std::uint32_t count)
{
    std::uint32_t kept = 0;
    std::uint64_t best_price = UINT32_MAX;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t price = source.pruning.distance[found[i].distance];
        found[kept] = found[i];
        best_price = std::min<std::uint64_t>(best_price, price);
        kept += price < best_price + kPruneMargin ? 1 : 0;
    }
    return kept;
}

// Which of 64 positions from `block` on repeat the byte `distance` before
// them: bit i for position block + i. Positions before `distance` or from n
// on do not.
std::uint64_t repeats(const std::uint8_t* data, std::uint32_t n, std::uint32_t block, std::uint32_t distance)
{
    std::uint64_t bits = 0;
    if (std::endian::native == std::endian::little && block >= distance && n - block >= 64) {
        // 8 bytes at a time: the bytes of x ^ y that are 0, each turned
        // into one bit (the multiply gathers the 8 top bits into a byte).
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
        for (unsigned word = 0; word < 8; ++word) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, data + block + 8 * word, 8);
            std::memcpy(&y, data + block + 8 * word - distance, 8);
            const std::uint64_t differ = x ^ y;
            const std::uint64_t equal = ~(differ | ((differ & kLow7) + kLow7)) & ~kLow7;
            bits |= ((equal >> 7) * 0x0102040810204080) >> 56 << (8 * word);
        }
        return bits;
    }
    for (std::uint32_t i = 0; i < 64 && i < n - block; ++i) {
        const std::uint32_t q = block + i;
        if (q >= distance && data[q] == data[q - distance])
            bits |= std::uint64_t{1} << i;
    }
    return bits;
}

// Measures the probes over the 64 positions from `block` on.
void probe_block_at(CandidateSource& source, std::uint32_t block)
{
    const std::uint8_t* const data = source.data.data();
    const auto n = static_cast<std::uint32_t>(source.data.size());
    ProbeBlock& probed = source.probe_block;
    probed.block = block;
    probed.end = block + 64;
    probed.matching.fill(0);
    const std::uint32_t block_end = probed.end;
    for (std::uint32_t k = 0; k < source.probe_count; ++k) {
        const std::uint32_t distance = source.probes[k];
        const std::uint64_t bits = repeats(data, n, block, distance);
        probed.repeating[k] = bits;
        const std::uint32_t after = block_end < n && block_end >= distance
                                        ? extend_match(data + block_end, data + block_end - distance, 0,
                                                       std::min(n - block_end, kMaxMatch))
                                        : 0;
        probed.after[k] = after;
        const std::uint64_t one_after = after >= 1 ? 1 : 0;
        const std::uint64_t two_after = after >= 2 ? 1 : 0;
        std::uint64_t three = bits & (bits >> 1 | one_after << 63) & (bits >> 2 | one_after << 62 | two_after << 63);
        for (; three != 0; three &= three - 1)
            probed.matching[static_cast<unsigned>(std::countr_zero(three))] |= std::uint64_t{1} << k;
    }
}

// Puts p's candidates at the end of the lists: the search's `count`
// matches in found[] (longest first; none, maybe) joined by those at the
// probe distances that the search did not report, all pruned; returns how
// many, found[] holding them longest first. A probe dearer (by the margin)
// than the search's longest match is not tried: the probes' matches are
// rarely longer.
std::uint32_t add_candidates(CandidateSource& source, std::uint32_t p, TreeMatch* found, std::uint32_t count)
{
    if (p >= source.probe_block.end)
        probe_block_at(source, p);
    const ProbeBlock& probed = source.probe_block;
    const std::uint32_t i = p - probed.block;
    const std::uint64_t probes = probed.matching[i];
    if (probes != 0) {
        const std::uint32_t affordable = source.affordable_probes[count != 0 ? found[0].distance : 0];
        for (std::uint32_t j = 0; j < count; ++j)
            source.reported_at[found[j].distance] = p + 1;
        for (std::uint64_t bits = probes & ((std::uint64_t{1} << affordable) - 1); bits != 0; bits &= bits - 1) {
            const auto k = static_cast<std::uint32_t>(std::countr_zero(bits));
            const std::uint32_t distance = source.probes[k];
            if (source.reported_at[distance] == p + 1)
                continue;
            const auto run = static_cast<std::uint32_t>(std::countr_one(probed.repeating[k] >> i));
            const std::uint32_t length = std::min(run == 64 - i ? run + probed.after[k] : run, kMaxMatch);
            // Into place, after the matches as long.
            std::uint32_t to = count++;
            for (; to > 0 && found[to - 1].length < length; --to)
                found[to] = found[to - 1];
            found[to] = TreeMatch{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
        }
    }
    count = std::min(prune(source, found, count), kMaxCandidates);
    for (std::uint32_t j = 0; j < count; ++j)  // a handful: a call to copy them costs more
        source.lists.push_back(pack(found[j]));
    return count;
}

// Inserts into found[] (`count` matches, longest first) the match at
// `distance` from p, unless it is shorter than 3 bytes or the search
// reported that distance; returns the new count.
std::uint32_t add_continuation(const CandidateSource& source, std::uint32_t p, std::uint32_t distance,
                               TreeMatch* found, std::uint32_t count)
{
    const auto n = static_cast<std::uint32_t>(source.data.size());
    if (distance == 0 || distance > p)
        return count;
    for (std::uint32_t j = 0; j < count; ++j)
        if (found[j].distance == distance)
            return count;
    const std::uint8_t* const here = source.data.data() + p;
    const std::uint32_t length = extend_match(here, here - distance, 0, std::min(n - p, kMaxMatch));
    if (length < kMinMatch)
        return count;
    std::uint32_t to = count;
    for (; to > 0 && found[to - 1].length < length; --to)
        found[to] = found[to - 1];
    found[to] = TreeMatch{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
    return count + 1;
}

// Holds the stretch from pos on: searches it and makes its candidates.
void fill_from(CandidateSource& source, std::uint32_t pos)
{
    const auto n = static_cast<std::uint32_t>(source.data.size());
    source.begin = pos;
    const std::size_t positions = std::min<std::size_t>(n - pos, kStretchPositions);
    source.counts.resize(positions);
    source.choices.resize(positions);
    source.lists.clear();
    // Room for the candidates, a position's worth more, and the word past
    // the last list: kept from stretch to stretch.
    source.lists.reserve(kCandidatesPerPosition * positions + kMaxCandidates + 1);
    const std::size_t room = source.lists.capacity() - kMaxCandidates - 1;
    std::array<TreeMatch, kTreeSearchDepth + kProbeDistances + 1> found;
    std::uint32_t p = pos;
    for (; p < pos + positions && source.lists.size() <= room; ++p) {
        source.counts[p - pos] = 0;
        if (p < source.skip_until)
            continue;
        std::uint32_t longer = 0;
        std::uint32_t count = tree_find_matches(source.finder, p, kNiceLength, found.data(), longer);
        sort_longest_first(found.data(), count, longer);
        // The positions of a match taken whole are neither searched nor in
        // the trees, so where it ends the search may not see its distance
        // go on, as in periodic data.
        if (p == source.skip_until)
            count = add_continuation(source, p, source.skipped_distance, found.data(), count);
        count = add_candidates(source, p, found.data(), count);
        source.counts[p - pos] = static_cast<std::uint8_t>(count);
        if (count != 0 && found[0].length >= std::min(kNiceLength, n - p)) {
            source.skip_until = p + found[0].length;
            source.skipped_distance = found[0].distance;
        }
    }
    source.lists.push_back(0);  // the passes read one past a list
    source.end = p;
    // Items that would reach past the stretch's end are cut there (the
    // lists stay longest first).
    if (p < n) {
        std::uint32_t* list = source.lists.data() + source.lists.size() - 1;
        for (std::uint32_t q = p; q-- > std::max(pos, p - std::min(p, kMaxMatch));) {
            list -= source.counts[q - pos];
            for (std::uint32_t j = 0; j < source.counts[q - pos]; ++j)
                if ((list[j] & 0xFFFF) > p - q)
                    list[j] = (list[j] & ~0xFFFFu) | (p - q);
        }
    }
}

// ---------------------------------------------------------------------------
// The shortest path.

// One pass over the stretch held: the cheapest parse of it under these
// prices, into `parse` (whose vectors keep their room), trying at most
// kLengthsTried lengths for each candidate (a constant, so that the rough
// passes' one length costs no loop). The path is found backwards, as
// libdeflate does: the cost from each position to the stretch's end is the
// cheapest of its items plus the cost from where each ends, so every item
// is priced with reads alone.
template <std::uint32_t kLengthsTried>
void shortest_parse(CandidateSource& source, const Prices& prices, Parse& parse)
{
    const std::span<const std::uint8_t> data = source.data;
    const std::uint32_t* const length_price = prices.litlen.data() + kLengthSymbolBias;
    std::array<std::uint64_t, kCostRing> to_end;
    parse.symbols.clear();
    parse.distances.clear();
    std::fill(parse.litlen_counts.begin(), parse.litlen_counts.end(), 0);
    std::fill(parse.distance_counts.begin(), parse.distance_counts.end(), 0);
    {
        const std::uint32_t begin = source.begin;
        const std::uint32_t end = source.end;
        const std::uint8_t* const counts = source.counts.data();
        std::uint16_t* const choice = source.choices.data();
        // The lists are read backwards, from the word past the last.
        const std::uint32_t* found = source.lists.data() + source.lists.size() - 1;
        to_end[end % kCostRing] = 0;
        for (std::uint32_t k = 0; k < end - begin; ++k) {
            const std::uint32_t p = end - 1 - k;
            // The matches first: the literal's cost depends on the position
            // just done, and comes last so the chain through it stays short.
            std::uint64_t best = kUnreached;
            std::uint32_t best_item = 0;
            // Longest first: each candidate's length, and below it each
            // length cheaper than all tried since (a few), down to the next
            // candidate's, take the cheapest distance met so far.
            std::uint32_t best_price = UINT32_MAX;
            std::uint32_t best_index = 0;
            const std::uint32_t count = counts[p - begin];
            found -= count;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t distance = found[i] >> 16;
                const std::uint32_t price = prices.distance[distance];
                const bool cheaper = price < best_price;
                best_price = cheaper ? price : best_price;
                best_index = cheaper ? i << kChoiceIndexShift : best_index;
                // The next candidate's length, or below the shortest after
                // the last (found[count] is readable, whatever it holds).
                const std::uint32_t shorter = i + 1 < count ? found[i + 1] & 0xFFFF : kMinMatch - 1;
                std::uint32_t length = found[i] & 0xFFFF;
                for (std::uint32_t tried = 0; length > shorter && tried < kLengthsTried;
                     length = prices.cheaper_below[length], ++tried) {
                    const std::uint64_t total = best_price + length_price[length] + to_end[(p + length) % kCostRing];
                    const bool better = total < best;
                    best = better ? total : best;
                    best_item = better ? best_index | length : best_item;
                }
            }
            const std::uint64_t literal = prices.litlen[data[p]] + to_end[(p + 1) % kCostRing];
            const bool literal_wins = literal <= best;
            to_end[p % kCostRing] = literal_wins ? literal : best;
            choice[p - begin] = static_cast<std::uint16_t>(literal_wins ? 0 : best_item);
        }
        const std::uint32_t* list = source.lists.data();
        for (std::uint32_t p = begin; p < end;) {
            const std::uint32_t item = choice[p - begin];
            if (item == 0) {
                add_literal(parse, data[p]);
                list += counts[p - begin];
                ++p;
                continue;
            }
            const std::uint32_t length = item & kChoiceLengthMask;
            add_match(parse, length, list[item >> kChoiceIndexShift] >> 16);
            for (const std::uint32_t next = p + length; p < next; ++p)
                list += counts[p - begin];
        }
    }
}

// ---------------------------------------------------------------------------
// Two codes in each tree. The console reads a tree only when it has two
// leaves or more. The first item of every parse is a literal, so a parse
// with a match has two literal/length symbols; what it may lack is a second
// distance. Matches are valid whatever the rest of the parse is (each copies
// bytes the decoder has already written, and they are the data's own), so
// any set of matches that do not overlap, with literals between, is a parse
// of the data: a parse with two distances exists exactly when two
// non-overlapping matches of 3 bytes at different distances do, and a match
// of 3 bytes that repeats at some distance repeats at one of the two nearest
// such distances or at none other. So the nearest two distances at which
// the 3 bytes at each position repeat settle the question, and give the
// matches that answer it.
//
// A parse with fewer than two distances is repaired by laying matches over
// it: a match over [p, p + length) replaces the items it covers, the item
// it cuts at its start keeping its first bytes and the one it cuts at its
// end its last (as a match of the same distance while 3 bytes or more are
// left, as literals otherwise). A parse with one distance takes the match
// at another distance that adds the fewest bits under the parse's prices,
// among those that leave one of its matches standing; a parse with none,
// or where no such match exists, takes the cheapest pair of matches at two
// distances that do not overlap. Each match is tried at 3 bytes, at its
// whole length, and ending where the item it would end inside ends.

struct Item {
    std::uint32_t pos;
    std::uint16_t length;    // 1 for a literal
    std::uint16_t distance;  // 0 for a literal
};

// The parse of the items, then of the symbols of `rest` from its symbol
// `symbol` and its match `match` on.
Parse parse_of(std::span<const std::uint8_t> data, const std::vector<Item>& items, const Parse& rest,
               std::size_t symbol, std::size_t match)
{
    Parse parse;
    parse.symbols.reserve(items.size() + rest.symbols.size() - symbol);
    parse.distances.reserve(items.size() + rest.distances.size() - match);
    for (const Item& item : items) {
        if (item.distance == 0)
            add_literal(parse, data[item.pos]);
        else
            add_match(parse, item.length, item.distance);
    }
    for (std::size_t k = symbol; k < rest.symbols.size(); ++k) {
        const std::uint16_t code = rest.symbols[k];
        if (code < kFirstLengthSymbol)
            add_literal(parse, static_cast<std::uint8_t>(code));
        else
            add_match(parse, code - kLengthSymbolBias, rest.distances[match++] + 1u);
    }
    return parse;
}

// The nearest two distances at which the 3 bytes at each position repeat,
// positions asked for in increasing order: hash chains over the window,
// nearest first, each entry checked. A chain that goes on past too many
// entries of other keys (hash collisions) is given up for a plain look at
// every distance, so the answer is exact whatever the data.
struct NearestRepeats {
    std::span<const std::uint8_t> data;
    std::vector<std::int32_t> head;
    std::vector<std::int32_t> prev;  // by position % kWindowSize
    unsigned hash_shift = 0;
};

// Up to 2^16 chains, fewer for small inputs.
constexpr unsigned kMaxRepeatHashBits = 16;
constexpr unsigned kMinRepeatHashBits = 8;
constexpr std::uint32_t kMaxForeignEntries = 32;

NearestRepeats nearest_repeats_over(std::span<const std::uint8_t> data)
{
    NearestRepeats finder;
    finder.data = data;
    const unsigned bits = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(data.size())),
                                               kMinRepeatHashBits, kMaxRepeatHashBits);
    finder.head.assign(std::size_t{1} << bits, -1);
    finder.prev.assign(std::min<std::size_t>(kWindowSize, data.size()), -1);
    finder.hash_shift = 32 - bits;
    return finder;
}

std::uint32_t key3_at(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// The two nearest distances for p (p + 3 <= n), nearest first, 0 where there
// are fewer; then p joins the chains.
std::array<std::uint32_t, 2> nearest_repeats(NearestRepeats& finder, std::uint32_t p)
{
    const std::uint8_t* const data = finder.data.data();
    const std::uint32_t key = key3_at(data + p);
    std::int32_t& head = finder.head[(key * 2654435761u) >> finder.hash_shift];
    const std::int64_t oldest = std::int64_t{p} - kWindowSize;
    std::array<std::uint32_t, 2> found{};
    std::uint32_t count = 0;
    std::uint32_t foreign = 0;
    for (std::int32_t c = head; c >= 0 && c >= oldest && count < 2;
         c = finder.prev[static_cast<std::uint32_t>(c) % kWindowSize]) {
        if (key3_at(data + c) == key) {
            found[count++] = p - static_cast<std::uint32_t>(c);
        } else if (++foreign == kMaxForeignEntries) {
            found = {};
            count = 0;
            for (std::uint32_t d = 1; d <= std::min(p, kWindowSize) && count < 2; ++d)
                if (key3_at(data + p - d) == key)
                    found[count++] = d;
            break;
        }
    }
    finder.prev[p % kWindowSize] = head;
    head = static_cast<std::int32_t>(p);
    return found;
}

// A parse's items with what the repair asks of them: the sum of the prices
// of the items before each, modulo 2^32 (the sums over the few items a match
// covers, differences of two, stay exact), and how many are matches. The
// items are made as the repair's search goes (it mostly stops far before
// the end): on random data, whose parse is all literals, items for the whole
// parse took a third of the call's memory.
struct PricedItems {
    std::span<const std::uint8_t> data;
    const Prices* prices = nullptr;
    const Parse* parse = nullptr;
    std::vector<Item> items;                  // the parse's first items
    std::vector<std::uint32_t> price_before;  // items.size() + 1 entries
    std::uint32_t matches = 0;                // in the whole parse
    std::size_t next_symbol = 0;              // the parse's first symbol not in items
    std::size_t next_match = 0;
    std::uint32_t items_end = 0;              // the position after the items
};
// An item's price is at most two codes of 48 bits with their leaves (a
// code that deep needs more symbols than the largest input has), so the
// items a match covers sum to far less than 2^32.
constexpr std::uint64_t kMostItemPrice = 2 * ((48 + 12) << kCostShift);
static_assert(kMostItemPrice * (kMaxMatch + 2) < std::uint64_t{1} << 32);

std::uint64_t match_price(const Prices& prices, std::uint32_t length, std::uint32_t distance)
{
    return std::uint64_t{prices.litlen[length + kLengthSymbolBias]} + prices.distance[distance];
}

std::uint64_t item_price(const PricedItems& priced, const Item& item)
{
    return item.distance == 0 ? priced.prices->litlen[priced.data[item.pos]]
                              : match_price(*priced.prices, item.length, item.distance);
}

PricedItems priced_items(std::span<const std::uint8_t> data, const Prices& prices, const Parse& parse)
{
    PricedItems priced;
    priced.data = data;
    priced.prices = &prices;
    priced.parse = &parse;
    priced.price_before.push_back(0);
    priced.matches = static_cast<std::uint32_t>(parse.distances.size());
    return priced;
}

// Makes the items up to the one that holds byte x (or all of them).
void price_items_to(PricedItems& priced, std::uint32_t x)
{
    const Parse& parse = *priced.parse;
    while (priced.items_end <= x && priced.next_symbol < parse.symbols.size()) {
        const std::uint16_t symbol = parse.symbols[priced.next_symbol++];
        Item item{priced.items_end, 1, 0};
        if (symbol >= kFirstLengthSymbol) {
            item.length = static_cast<std::uint16_t>(symbol - kLengthSymbolBias);
            item.distance = static_cast<std::uint16_t>(parse.distances[priced.next_match++] + 1u);
        }
        priced.items.push_back(item);
        priced.price_before.push_back(priced.price_before.back() + static_cast<std::uint32_t>(item_price(priced, item)));
        priced.items_end += item.length;
    }
}

// The index of the item that holds byte x.
std::size_t item_at(const std::vector<Item>& items, std::uint32_t x)
{
    const auto after = std::upper_bound(items.begin(), items.end(), x,
                                        [](std::uint32_t pos, const Item& item) { return pos < item.pos; });
    return static_cast<std::size_t>(after - items.begin()) - 1;
}

// What is left of an item cut to the `length` bytes from `at`: the price,
// and whether it stays a match.
struct Piece {
    std::uint64_t price = 0;
    bool match = false;
};

Piece piece_of(const PricedItems& priced, const Item& item, std::uint32_t at, std::uint32_t length)
{
    Piece piece;
    if (length == 0)
        return piece;
    if (item.distance != 0 && length >= kMinMatch) {
        piece.price = match_price(*priced.prices, length, item.distance);
        piece.match = true;
        return piece;
    }
    for (std::uint32_t k = 0; k < length; ++k)
        piece.price += priced.prices->litlen[priced.data[at + k]];
    return piece;
}

// A match laid over the parse, and what it changes.
struct Overlay {
    std::uint32_t pos = 0;
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
    std::int64_t added = 0;            // bits (in price units) added to the parse
    std::uint32_t matches_left = 0;    // the parse's matches that stand after it
};

Overlay overlay_of(const PricedItems& priced, std::uint32_t pos, std::uint32_t length, std::uint32_t distance)
{
    const std::vector<Item>& items = priced.items;
    const std::uint32_t end = pos + length;
    const std::size_t first = item_at(items, pos);
    const std::size_t last = item_at(items, end - 1);
    const Item& cut_first = items[first];
    const Item& cut_last = items[last];
    const Piece head = piece_of(priced, cut_first, cut_first.pos, pos - cut_first.pos);
    const Piece tail = piece_of(priced, cut_last, end, cut_last.pos + cut_last.length - end);
    Overlay overlay{pos, length, distance, 0, 0};
    const std::uint32_t removed = priced.price_before[last + 1] - priced.price_before[first];
    const std::uint64_t added = match_price(*priced.prices, length, distance) + head.price + tail.price;
    overlay.added = static_cast<std::int64_t>(added) - static_cast<std::int64_t>(removed);
    // The matches left: more than the items covered leave one for sure.
    std::uint32_t covered = 0;
    if (priced.matches <= last + 1 - first)
        for (std::size_t i = first; i <= last; ++i)
            covered += items[i].distance != 0 ? 1 : 0;
    overlay.matches_left = priced.matches - std::min(covered, priced.matches) + (head.match ? 1 : 0) + (tail.match ? 1 : 0);
    if (priced.matches > last + 1 - first)
        overlay.matches_left = std::max(overlay.matches_left, 1u);
    return overlay;
}

// Lays the match over the items.
void lay_over(std::vector<Item>& items, const Overlay& overlay)
{
    const std::uint32_t end = overlay.pos + overlay.length;
    const std::size_t first = item_at(items, overlay.pos);
    const std::size_t last = item_at(items, end - 1);
    const Item cut_first = items[first];
    const Item cut_last = items[last];
    std::vector<Item> middle;
    auto add_piece = [&](const Item& item, std::uint32_t at, std::uint32_t length) {
        if (item.distance != 0 && length >= kMinMatch) {
            middle.push_back(Item{at, static_cast<std::uint16_t>(length), item.distance});
            return;
        }
        for (std::uint32_t k = 0; k < length; ++k)
            middle.push_back(Item{at + k, 1, 0});
    };
    add_piece(cut_first, cut_first.pos, overlay.pos - cut_first.pos);
    middle.push_back(Item{overlay.pos, static_cast<std::uint16_t>(overlay.length),
                          static_cast<std::uint16_t>(overlay.distance)});
    add_piece(cut_last, end, cut_last.pos + cut_last.length - end);
    const auto at = items.erase(items.begin() + static_cast<std::ptrdiff_t>(first),
                                items.begin() + static_cast<std::ptrdiff_t>(last + 1));
    items.insert(at, middle.begin(), middle.end());
}

// Where the repair stops looking once it has an answer: further on, a
// better one saves a few bits at most.
constexpr std::uint32_t kRepairLookahead = 1u << 14;

// Calls try_match(pos, length, distance) for the matches the repair tries,
// position by position; stops when it returns true (found, and looked far
// enough past it).
template <typename TryMatch>
void for_repair_matches(PricedItems& priced, TryMatch&& try_match)
{
    const std::span<const std::uint8_t> data = priced.data;
    const auto n = static_cast<std::uint32_t>(data.size());
    if (n < kMinMatch)
        return;
    NearestRepeats finder = nearest_repeats_over(data);
    for (std::uint32_t p = 0; p + kMinMatch <= n; ++p) {
        price_items_to(priced, p + kMaxMatch - 1);  // every match from p ends in them
        for (const std::uint32_t distance : nearest_repeats(finder, p)) {
            if (distance == 0)
                break;
            const std::uint32_t whole =
                extend_match(data.data() + p, data.data() + p - distance, kMinMatch, std::min(n - p, kMaxMatch));
            const Item& ends_in = priced.items[item_at(priced.items, p + kMinMatch - 1)];
            const std::uint32_t to_item_end = ends_in.pos + ends_in.length - p;
            bool done = try_match(p, kMinMatch, distance);
            if (whole > kMinMatch)
                done = try_match(p, whole, distance) || done;
            if (to_item_end > kMinMatch && to_item_end < whole)
                done = try_match(p, to_item_end, distance) || done;
            if (done)
                return;
        }
    }
}

// The cheapest single match at a distance other than the parse's only one
// that leaves one of its matches standing.
bool add_second_distance(PricedItems& priced, std::uint32_t used, Overlay& best)
{
    bool found = false;
    std::uint32_t stop = UINT32_MAX;
    for_repair_matches(priced, [&](std::uint32_t pos, std::uint32_t length, std::uint32_t distance) {
        if (pos >= stop)
            return true;
        if (distance == used)
            return false;
        const Overlay overlay = overlay_of(priced, pos, length, distance);
        if (overlay.matches_left == 0 || (found && overlay.added >= best.added))
            return false;
        if (!found)
            stop = pos + kRepairLookahead;
        found = true;
        best = overlay;
        return false;
    });
    return found;
}

// The cheapest two matches at different distances that do not overlap,
// each priced on its own against the parse.
bool add_two_distances(PricedItems& priced, Overlay& first, Overlay& second)
{
    // The cheapest matches that end at or before the position, the second
    // the cheapest at another distance than the first.
    struct Two {
        std::array<Overlay, 2> best{};
        std::uint32_t count = 0;
    };
    auto offer = [](Two& two, const Overlay& o) {
        auto cheaper = [](const Overlay& a, const Overlay& b) { return a.added < b.added; };
        if (two.count > 0 && two.best[0].distance == o.distance) {
            if (cheaper(o, two.best[0]))
                two.best[0] = o;
            return;
        }
        if (two.count > 1 && two.best[1].distance == o.distance) {
            if (cheaper(o, two.best[1]))
                two.best[1] = o;
        } else if (two.count < 2) {
            two.best[two.count++] = o;
        } else if (cheaper(o, two.best[1])) {
            two.best[1] = o;
        }
        if (two.count == 2 && cheaper(two.best[1], two.best[0]))
            std::swap(two.best[0], two.best[1]);
    };
    // By end position, in a ring (ends lie at most kMaxMatch apart).
    std::vector<Two> ending(std::min<std::size_t>(kCostRing, priced.data.size() + 1));
    Two before;                           // ending at or before the position
    std::uint32_t merged_to = 0;          // ends below this are in `before`
    bool found = false;
    std::uint32_t stop = UINT32_MAX;
    for_repair_matches(priced, [&](std::uint32_t pos, std::uint32_t length, std::uint32_t distance) {
        if (pos >= stop)
            return true;
        for (; merged_to <= pos; ++merged_to) {
            Two& slot = ending[merged_to % ending.size()];
            for (std::uint32_t k = 0; k < slot.count; ++k)
                offer(before, slot.best[k]);
            slot.count = 0;
        }
        const Overlay overlay = overlay_of(priced, pos, length, distance);
        for (std::uint32_t k = 0; k < before.count; ++k) {
            const Overlay& other = before.best[k];
            if (other.distance == distance)
                continue;
            if (!found || other.added + overlay.added < first.added + second.added) {
                if (!found)
                    stop = pos + kRepairLookahead;
                found = true;
                first = other;
                second = overlay;
            }
            break;
        }
        offer(ending[(pos + length) % ending.size()], overlay);
        return false;
    });
    return found;
}

// The parse itself if it has two codes in each tree or cannot be given
// them; else the parse with a match or two laid over it.
Parse repair_for_two_codes(std::span<const std::uint8_t> data, const Parse& parse, const Prices& prices)
{
    PricedItems priced = priced_items(data, prices, parse);
    std::uint32_t used = 0;
    std::uint32_t distances = 0;
    for (std::size_t s = 0; s < kDistanceSymbols && distances < 2; ++s)
        if (parse.distance_counts[s] != 0) {
            used = static_cast<std::uint32_t>(s) + 1;
            ++distances;
        }
    if (distances >= 2)
        return parse;
    Overlay first;
    Overlay second;
    if (distances == 1 && add_second_distance(priced, used, first)) {
        lay_over(priced.items, first);
        return parse_of(data, priced.items, parse, priced.next_symbol, priced.next_match);
    }
    if (add_two_distances(priced, first, second)) {
        lay_over(priced.items, second);  // the later one first: the earlier one's items stay where they were
        lay_over(priced.items, first);
        return parse_of(data, priced.items, parse, priced.next_symbol, priced.next_match);
    }
    return parse;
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

// A greedy block more than a quarter over a stream's capacity is beyond any
// pass's reach (passes gain a tenth at most over the greedy parse).
constexpr std::uint64_t kHopelessShare = 4;
// So is a greedy parse of more items than this (each takes a bit of stream
// 1 at least): it is not finished, nor held.
constexpr std::size_t kHopelessItems = kMaxBlockItems + kMaxBlockItems / kHopelessShare;

// The capacity error of a greedy block that no pass can bring within its
// streams, else Error::none.
Error hopeless(const BlockPlan& greedy)
{
    auto beyond = [](std::uint64_t bytes, std::uint64_t capacity) {
        return bytes > capacity + capacity / kHopelessShare;
    };
    if (beyond(greedy.stream1_bytes, kStreamCapacity))
        return Error::stream1_full;
    if (beyond(greedy.stream2_bytes, kStreamCapacity))
        return Error::stream2_full;
    return Error::none;
}

// The parse and plan of a block.
struct PlannedParse {
    Parse parse;
    BlockPlan plan;
};

// The counts of the stretches parsed, of the one being parsed and of the
// greedy parse after it.
void add_counts(Counts& sum, const Parse& done, const Parse* stretch, const Counts& ahead)
{
    for (std::size_t s = 0; s < kLitLenSymbols; ++s)
        sum.litlen[s] = done.litlen_counts[s] + (stretch ? stretch->litlen_counts[s] : 0) + ahead.litlen[s];
    for (std::size_t s = 0; s < kDistanceSymbols; ++s)
        sum.distance[s] = done.distance_counts[s] + (stretch ? stretch->distance_counts[s] : 0) + ahead.distance[s];
}

// The greedy parse's counts from a position on, as stretch after stretch
// is parsed: its items are taken out of the counts as their positions are
// passed.
struct GreedyAhead {
    const Parse* greedy = nullptr;
    Counts counts;
    std::size_t item = 0;
    std::size_t match = 0;
    std::uint32_t pos = 0;
};

GreedyAhead greedy_ahead_of(const Parse& greedy)
{
    GreedyAhead ahead;
    ahead.greedy = &greedy;
    ahead.counts.litlen = greedy.litlen_counts;
    ahead.counts.distance = greedy.distance_counts;
    return ahead;
}

// Takes out the items that start before `end`.
void pass_to(GreedyAhead& ahead, std::uint32_t end)
{
    const Parse& greedy = *ahead.greedy;
    for (; ahead.pos < end && ahead.item < greedy.symbols.size(); ++ahead.item) {
        const std::uint16_t symbol = greedy.symbols[ahead.item];
        --ahead.counts.litlen[symbol];
        if (symbol < kFirstLengthSymbol) {
            ahead.pos += 1;
            continue;
        }
        --ahead.counts.distance[greedy.distances[ahead.match++]];
        ahead.pos += symbol - kLengthSymbolBias;
    }
}

void append(Parse& to, const Parse& from)
{
    to.symbols.insert(to.symbols.end(), from.symbols.begin(), from.symbols.end());
    to.distances.insert(to.distances.end(), from.distances.begin(), from.distances.end());
    for (std::size_t s = 0; s < kLitLenSymbols; ++s)
        to.litlen_counts[s] += from.litlen_counts[s];
    for (std::size_t s = 0; s < kDistanceSymbols; ++s)
        to.distance_counts[s] += from.distance_counts[s];
}

// The passes over the stretch the source holds, into `best`: the smallest
// block of its passes whose trees respect the limits, one whose streams fit
// before one whose streams do not, each pass's block estimated from the
// counts of the stretches before it (`done`), of the pass and of the greedy
// parse after it (`ahead`); false when no pass's trees respect the limits.
// `prices` are those of the first pass. Passes stop when the block shrinks
// by less than 1/kSettledShare of the stretch's share of it, or after
// kMaxPasses.
bool passes_over_stretch(CandidateSource& source, Prices prices, const Parse& done, const Counts& ahead,
                         const TreeLimits& limits, Parse& best, BlockPlan& best_plan)
{
    const auto n = static_cast<std::uint64_t>(source.data.size());
    const std::uint64_t share = source.end - source.begin;
    Parse parse;
    Counts estimate;
    std::uint64_t best_bytes = UINT64_MAX;
    bool best_fits = false;
    std::uint64_t last_bytes = UINT64_MAX;
    for (unsigned pass = 0; pass < kMaxPasses; ++pass) {
        if (pass < kRoughPasses)
            shortest_parse<1>(source, prices, parse);
        else
            shortest_parse<kLengthsPerCandidate>(source, prices, parse);
        add_counts(estimate, done, &parse, ahead);
        BlockPlan plan = plan_counts(estimate.litlen, estimate.distance, limits);
        const std::uint64_t bytes = block_bytes(plan);
        const bool settled =
            last_bytes != UINT64_MAX && bytes + last_bytes * share / n / kSettledShare >= last_bytes;
        last_bytes = bytes;
        if (!settled && pass + 1 < kMaxPasses)
            prices = prices_for(estimate.litlen, estimate.distance, plan);
        const bool fits = writable(plan);
        if (plan.within_limits && (fits > best_fits || (fits == best_fits && bytes < best_bytes))) {
            std::swap(best, parse);
            best_plan = std::move(plan);
            best_bytes = bytes;
            best_fits = fits;
        }
        if (settled)
            break;
    }
    return best_bytes != UINT64_MAX;
}

// The passes, stretch by stretch, into `found`: for each stretch the
// smallest block among its passes whose trees respect the limits; false
// when a stretch has none, or the whole parse's trees break them. The
// candidates are gone when it returns, before any repair.
bool smallest_of_passes(PlannedParse& found, std::span<const std::uint8_t> data, const Parse& greedy,
                        const BlockPlan& greedy_plan, const TreeLimits& limits)
{
    const auto n = static_cast<std::uint32_t>(data.size());
    CandidateSource source = candidate_source_over(data, greedy, greedy_plan);
    start(source);
    GreedyAhead ahead = greedy_ahead_of(greedy);
    Parse& result = found.parse;
    Parse best;
    BlockPlan best_plan;
    for (std::uint32_t begin = 0; begin < n;) {
        // The first pass is priced by the stretches parsed and the greedy
        // parse from the stretch on.
        Prices prices = source.pruning;
        if (begin != 0) {
            Counts estimate;
            add_counts(estimate, result, nullptr, ahead.counts);
            prices = prices_for(estimate.litlen, estimate.distance,
                                plan_counts(estimate.litlen, estimate.distance, limits));
        }
        fill_from(source, begin);
        const std::uint32_t end = source.end;
        pass_to(ahead, end);
        if (!passes_over_stretch(source, prices, result, ahead.counts, limits, best, best_plan))
            return false;
        if (begin == 0 && end == n) {  // the whole input: the pass's plan is the block's
            std::swap(result, best);
            found.plan = std::move(best_plan);
            return true;
        }
        append(result, best);
        begin = end;
    }
    found.plan = plan_block(result, limits);
    return found.plan.within_limits;
}

// The smallest parse the passes find, given two codes in each tree where
// the data allows them; Error::code_too_long when no pass's trees respect
// the limits, or the capacity error of greedy input too large for any
// pass to bring within the streams.
Error find_optimal_block(PlannedParse& found, std::span<const std::uint8_t> data, const Parse& greedy,
                         const BlockPlan& greedy_plan, const TreeLimits& limits)
{
    if (const Error error = hopeless(greedy_plan); error != Error::none)
        return error;
    if (!smallest_of_passes(found, data, greedy, greedy_plan, limits))
        return Error::code_too_long;
    if (!has_two_codes_each(found.parse)) {
        const Prices prices = prices_for(found.parse.litlen_counts, found.parse.distance_counts, found.plan);
        Parse repaired = repair_for_two_codes(data, found.parse, prices);
        BlockPlan plan = plan_block(repaired, limits);
        if (has_two_codes_each(repaired) && plan.within_limits) {
            found.parse = std::move(repaired);
            found.plan = std::move(plan);
        }
    }
    return Error::none;
}

// The error of a block that cannot be written at all.
Error unwritable_error(const BlockPlan& plan)
{
    if (!plan.within_limits)
        return Error::code_too_long;
    return plan.stream1_bytes > kStreamCapacity ? Error::stream1_full : Error::stream2_full;
}

// Writes the first of the blocks, in order of preference, that can be
// written: a readable block before an unreadable one, a smaller before a
// larger, and the first given before the second of the same size. When the
// preferred block does not fit out, fails with Error::block_too_large and
// its length.
Result<std::uint32_t> write_preferred(std::span<std::uint8_t> out, std::span<const PlannedParse* const> blocks,
                                      std::uint32_t decoded_size)
{
    std::array<const PlannedParse*, 2> order{};
    std::size_t count = 0;
    for (const PlannedParse* block : blocks.first(std::min(blocks.size(), order.size())))
        if (block != nullptr && writable(block->plan))
            order[count++] = block;
    auto rank = [](const PlannedParse* block) {
        return std::pair{has_two_codes_each(block->parse) ? 0 : 1, block_bytes(block->plan)};
    };
    if (count == 2 && rank(order[1]) < rank(order[0]))  // the first given stays first on a tie
        std::swap(order[0], order[1]);
    if (count == 0) {
        for (const PlannedParse* block : blocks)
            if (block != nullptr)
                return failure<std::uint32_t>(unwritable_error(block->plan));
        return failure<std::uint32_t>(Error::code_too_long);
    }
    Result<std::uint32_t> written = failure<std::uint32_t>(Error::stream_size_mismatch);
    for (std::size_t i = 0; i < count; ++i) {
        written = write_gui_block(out, order[i]->parse, decoded_size);
        // A block too large for out is reported with its length; another
        // failure (not expected: the plan foretold the block) tries the
        // next block.
        if (written.ok() || written.error == Error::block_too_large)
            return written;
    }
    return written;
}

}  // namespace

Result<std::uint32_t> compress_optimal_parse(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                                             const TreeLimits& limits)
{
    if (data.size() > kMaxInputSize)
        return failure<std::uint32_t>(Error::input_too_large);
    Parse greedy;
    if (const Error error = greedy_parse(data, greedy, false, kHopelessItems); error != Error::none)
        return failure<std::uint32_t>(error);
    PlannedParse optimal;
    if (const Error error = find_optimal_block(optimal, data, greedy, plan_block(greedy, limits), limits);
        error != Error::none)
        return failure<std::uint32_t>(error);
    const PlannedParse* const blocks[] = {&optimal};
    return write_preferred(out, blocks, static_cast<std::uint32_t>(data.size()));
}

Result<std::uint32_t> compress_smallest_within(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                                               const TreeLimits& limits)
{
    try {
        if (data.size() > kMaxInputSize)
            return failure<std::uint32_t>(Error::input_too_large);
        // The exact compressor's parse prices the first pass, and its block
        // is written instead where it is no larger, or where the smallest
        // parse's cannot be written.
        PlannedParse greedy;
        if (const Error error = greedy_parse(data, greedy.parse, false, kHopelessItems); error != Error::none)
            return failure<std::uint32_t>(error);
        const TreeLimits format_limits;
        greedy.plan = plan_block(greedy.parse, format_limits);
        const bool format_only = limits.max_code_length == format_limits.max_code_length &&
                                 limits.max_pending == format_limits.max_pending;
        const BlockPlan limited = format_only ? BlockPlan{} : plan_block(greedy.parse, limits);
        PlannedParse optimal;
        const bool have_optimal =
            find_optimal_block(optimal, data, greedy.parse, format_only ? greedy.plan : limited, limits) ==
            Error::none;
        const PlannedParse* const blocks[] = {&greedy, have_optimal ? &optimal : nullptr};
        return write_preferred(out, blocks, static_cast<std::uint32_t>(data.size()));
    } catch (const std::bad_alloc&) {
        return failure<std::uint32_t>(Error::out_of_memory);
    }
}

Result<std::uint32_t> compress_gui_data_smallest(std::span<std::uint8_t> out, std::span<const std::uint8_t> data)
{
    return compress_smallest_within(out, data, TreeLimits{});
}

}  // namespace fwgui
