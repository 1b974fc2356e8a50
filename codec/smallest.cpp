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
// symbols in each tree: a parse with fewer is repaired where the data allows
// (see repair_for_two_codes).
//
// The candidates are held whole while they fit a budget; otherwise the
// input is searched again in each pass, a stretch at a time (each stretch's
// path ending at its end), so that memory stays bounded for the largest
// inputs.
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
// Candidates held at once: 4 bytes each. The GUI files have fewer than 2 a
// position.
constexpr std::size_t kCandidateBudget = std::size_t{1} << 22;
// Positions held at once: 2 words each.
constexpr std::size_t kStretchPositions = std::size_t{1} << 20;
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

// ---------------------------------------------------------------------------
// Prices.

struct Prices {
    std::array<std::uint32_t, kLitLenSymbols> litlen{};
    std::array<std::uint32_t, kDistanceSymbols + 1> distance{};  // by distance; [0] unused
    // For each length, the next shorter length whose code is cheaper (0 for
    // none): the lengths tried below a candidate's own.
    std::array<std::uint16_t, kMaxMatch + 1> cheaper_below{};
};

void price_alphabet(const HuffTree& tree, std::span<const std::uint32_t> counts, std::uint32_t leaf_bits,
                    std::span<std::uint32_t> prices)
{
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

// The prices for a pass, from the counts of the parse before and the trees
// planned for them.
Prices prices_for(const Parse& parse, const BlockPlan& plan)
{
    Prices prices;
    price_alphabet(plan.litlen_tree, parse.litlen_counts, kLitLenLeafBits, prices.litlen);
    price_alphabet(plan.distance_tree, parse.distance_counts, kDistanceLeafBits, std::span(prices.distance).subspan(1));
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
// fit the budget (the whole input, for all but the largest).
//
// Everything a stretch needs lives in one vector of words, `held`: per
// position the first of its candidates (and one more entry, their end) and
// the pass's choice, then the lists. One allocation that outweighs all
// others of the call lets the allocator hand the same memory back call
// after call, where several would each be fetched anew and cost a page
// fault every 4 KiB.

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
    bool whole = false;                 // the stretch is the whole input, kept for every pass
    std::vector<std::uint32_t> held;
    std::size_t positions = 0;          // room for this many positions
    std::size_t lists = 0;              // where the lists begin
    std::size_t used = 0;               // the words in use
    // The distances measured at every position (those the exact
    // compressor's parse uses most, cheapest first), and the prices that
    // prune.
    std::array<std::uint16_t, kProbeDistances> probes{};
    std::array<std::uint32_t, kProbeDistances> probe_prices{};
    std::uint32_t probe_count = 0;
    Prices pruning;
    ProbeBlock probe_block;
    std::array<std::uint32_t, kDistanceSymbols + 1> reported_at{};  // the position + 1 the search last reported each distance at
};

// Per position of the stretch: the first of its candidates (and one more
// entry, their end) ...
std::uint32_t* first_candidate(CandidateSource& source)
{
    return source.held.data();
}

// ... and the item each pass chooses there.
std::uint32_t* choices(CandidateSource& source)
{
    return source.held.data() + source.positions + 1;
}

// Makes room for `words` more in the lists.
void make_room(CandidateSource& source, std::size_t words)
{
    if (source.used + words > source.held.size())
        source.held.resize(std::max(source.used + words, source.held.size() * 3 / 2));
}

// A source over data whose candidates are pruned by the prices of `greedy`
// (the exact compressor's parse and its plan) and probed at the distances it
// uses most.
CandidateSource candidate_source_over(std::span<const std::uint8_t> data, const Parse& greedy,
                                      const BlockPlan& greedy_plan)
{
    CandidateSource source;
    source.data = data;
    std::array<std::uint16_t, kDistanceSymbols> order;
    for (std::uint32_t s = 0; s < kDistanceSymbols; ++s)
        order[s] = static_cast<std::uint16_t>(s);
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
        return greedy.distance_counts[a] > greedy.distance_counts[b];
    });
    for (const std::uint16_t s : order) {
        if (source.probe_count == kProbeDistances || greedy.distance_counts[s] == 0)
            break;
        source.probes[source.probe_count++] = static_cast<std::uint16_t>(s + 1);
    }
    source.pruning = prices_for(greedy, greedy_plan);
    std::stable_sort(source.probes.begin(), source.probes.begin() + source.probe_count,
                     [&](std::uint16_t a, std::uint16_t b) { return source.pruning.distance[a] < source.pruning.distance[b]; });
    for (std::uint32_t k = 0; k < source.probe_count; ++k)
        source.probe_prices[k] = source.pruning.distance[source.probes[k]];
    return source;
}

// Starts a scan of the input from position 0.
void start(CandidateSource& source)
{
    source.finder = tree_match_finder_over(source.data);
    source.begin = source.end = 0;
    source.skip_until = 0;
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
// the cheapest of them; returns how many. `cheapest[i]`, when given, is set
// to the cheapest price among the first i + 1 kept.
std::uint32_t prune(const CandidateSource& source, TreeMatch* found, std::uint32_t count, std::uint32_t* cheapest)
{
    std::uint32_t kept = 0;
    std::uint64_t best_price = UINT32_MAX;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t price = source.pruning.distance[found[i].distance];
        found[kept] = found[i];
        best_price = std::min<std::uint64_t>(best_price, price);
        if (cheapest != nullptr)
            cheapest[kept] = static_cast<std::uint32_t>(best_price);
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

// Joins to the `count` pruned search matches at p in found[] (longest
// first; cheapest[j] the cheapest price among the first j) the matches at
// the probe distances in `probes` (a bit for each) that the search did not
// report and that pruning keeps; returns how many there are then.
std::uint32_t add_probes(CandidateSource& source, std::uint32_t p, std::uint64_t probes, TreeMatch* found,
                         std::uint32_t count, const std::uint32_t* cheapest)
{
    const ProbeBlock& probed = source.probe_block;
    const std::uint32_t i = p - probed.block;
    // A probe's match is kept if it costs less (by the margin) than every
    // longer match of the search. Those are counted without a loop when
    // there are four at most, as there nearly always are.
    const std::uint32_t from_search = count;
    constexpr std::uint32_t kFew = 4;
    std::array<std::uint32_t, kFew> search_lengths{};
    for (std::uint32_t j = 0; j < std::min(from_search, kFew); ++j)
        search_lengths[j] = found[j].length;
    // The probes are in order of price: those not cheaper (by the margin)
    // than the longest match cannot be kept.
    std::uint32_t affordable = 0;
    for (std::uint32_t k = 0; k < source.probe_count; ++k)
        affordable += source.probe_prices[k] < cheapest[1] + kPruneMargin ? 1 : 0;
    for (std::uint64_t bits = probes & ((std::uint64_t{1} << affordable) - 1); bits != 0; bits &= bits - 1) {
        const auto k = static_cast<std::uint32_t>(std::countr_zero(bits));
        const std::uint32_t distance = source.probes[k];
        if (source.reported_at[distance] == p + 1)
            continue;
        const auto run = static_cast<std::uint32_t>(std::countr_one(probed.repeating[k] >> i));
        const std::uint32_t length = std::min(run == 64 - i ? run + probed.after[k] : run, kMaxMatch);
        std::uint32_t longer = 0;
        if (from_search <= kFew) {
            for (std::uint32_t j = 0; j < kFew; ++j)
                longer += search_lengths[j] >= length ? 1 : 0;
        } else {
            for (std::uint32_t j = 0; j < from_search; ++j)
                longer += found[j].length >= length ? 1 : 0;
        }
        found[count] = TreeMatch{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
        count += source.probe_prices[k] < cheapest[longer] + kPruneMargin ? 1 : 0;
    }
    if (count != from_search) {
        // The probes' matches into place, after the search's as long, and
        // the whole list pruned again.
        for (std::uint32_t j = from_search; j < count; ++j) {
            const TreeMatch m = found[j];
            std::uint32_t to = j;
            for (; to > 0 && found[to - 1].length < m.length; --to)
                found[to] = found[to - 1];
            found[to] = m;
        }
        count = prune(source, found, count, nullptr);
    }
    return count;
}

// Puts p's candidates at the end of the lists: the search's `count`
// matches in found[] (longest first), pruned, with the probes' matches.
void add_candidates(CandidateSource& source, std::uint32_t p, TreeMatch* found, std::uint32_t count)
{
    if (p >= source.probe_block.end)
        probe_block_at(source, p);
    const std::uint64_t probes = source.probe_block.matching[p - source.probe_block.block];
    if (probes == 0) {
        count = prune(source, found, count, nullptr);
    } else {
        std::array<std::uint32_t, kTreeSearchDepth + 1> cheapest;
        for (std::uint32_t j = 0; j < count; ++j)
            source.reported_at[found[j].distance] = p + 1;
        count = prune(source, found, count, cheapest.data() + 1);
        cheapest[0] = UINT32_MAX - kPruneMargin;  // nothing is longer than the longest
        count = add_probes(source, p, probes, found, count, cheapest.data());
    }
    make_room(source, count + 1);
    for (std::uint32_t j = 0; j < count; ++j)  // a handful: a call to copy them costs more
        source.held[source.used++] = pack(found[j]);
}

// Holds the stretch from pos on: searches it and makes its candidates.
void fill_from(CandidateSource& source, std::uint32_t pos)
{
    const auto n = static_cast<std::uint32_t>(source.data.size());
    source.begin = pos;
    source.positions = std::min<std::size_t>(n - pos, kStretchPositions);
    source.lists = 2 * (source.positions + 1);
    source.used = source.lists;
    // The GUI files need fewer than 2 words a position.
    if (source.held.empty())
        source.held.resize(source.lists + 3 * source.positions + kTreeSearchDepth + kProbeDistances);
    std::array<TreeMatch, kTreeSearchDepth + kProbeDistances> found;
    std::uint32_t p = pos;
    for (; p < pos + source.positions && source.used - source.lists < kCandidateBudget; ++p) {
        first_candidate(source)[p - pos] = static_cast<std::uint32_t>(source.used - source.lists);
        if (p < source.skip_until)
            continue;
        std::uint32_t longer = 0;
        const std::uint32_t count = tree_find_matches(source.finder, p, kNiceLength, found.data(), longer);
        if (count == 0)
            continue;
        sort_longest_first(found.data(), count, longer);
        if (found[0].length >= std::min(kNiceLength, n - p))
            source.skip_until = p + found[0].length;
        add_candidates(source, p, found.data(), count);
    }
    first_candidate(source)[p - pos] = static_cast<std::uint32_t>(source.used - source.lists);
    make_room(source, 1);
    source.held[source.used] = 0;  // the passes read one past a list
    source.end = p;
    source.whole = pos == 0 && p == n;
}

// Holds the stretch that pos lies in; positions are asked for in increasing
// order. Stretches follow one another.
void hold(CandidateSource& source, std::uint32_t pos)
{
    while (pos >= source.end)
        fill_from(source, source.end);
}

// Starts a pass: the next position asked for is 0.
void rewind(CandidateSource& source)
{
    if (!source.whole)
        start(source);
}

// ---------------------------------------------------------------------------
// The shortest path.

// One pass: the cheapest parse under these prices, stretch by stretch of
// the source (the whole input when it is held whole), into `parse` (whose
// vectors keep their room), trying at most kLengthsTried lengths for each
// candidate (a constant, so that the rough passes' one length costs no
// loop). Within a stretch the path is found backwards, as
// libdeflate does: the cost from each position to the stretch's end is the
// cheapest of its items plus the cost from where each ends, so every item
// is priced with reads alone.
template <std::uint32_t kLengthsTried>
void shortest_parse(CandidateSource& source, const Prices& prices, Parse& parse)
{
    const std::span<const std::uint8_t> data = source.data;
    const auto n = static_cast<std::uint32_t>(data.size());
    const std::uint32_t* const length_price = prices.litlen.data() + kLengthSymbolBias;
    std::array<std::uint64_t, kCostRing> to_end;
    parse.symbols.clear();
    parse.distances.clear();
    std::fill(parse.litlen_counts.begin(), parse.litlen_counts.end(), 0);
    std::fill(parse.distance_counts.begin(), parse.distance_counts.end(), 0);
    rewind(source);
    for (std::uint32_t begin = 0; begin < n;) {
        hold(source, begin);
        const std::uint32_t end = source.end;
        const std::uint32_t* const first = first_candidate(source);
        const std::uint32_t* const lists = source.held.data() + source.lists;
        std::uint32_t* const choice = choices(source);
        to_end[end % kCostRing] = 0;
        for (std::uint32_t k = 0; k < end - begin; ++k) {
            const std::uint32_t p = end - 1 - k;
            // Items that would reach past the stretch's end are cut there.
            const std::uint32_t room = end - p;
            // The matches first: the literal's cost depends on the position
            // just done, and comes last so the chain through it stays short.
            std::uint64_t best = kUnreached;
            std::uint32_t best_item = 0;
            // Longest first: each candidate's length, and below it each
            // length cheaper than all tried since (a few), down to the next
            // candidate's, take the cheapest distance met so far.
            std::uint32_t best_price = UINT32_MAX;
            std::uint32_t best_distance = 0;
            const std::uint32_t* const found = lists + first[p - begin];
            const std::uint32_t count = first[p - begin + 1] - first[p - begin];
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t distance = found[i] >> 16;
                const std::uint32_t price = prices.distance[distance];
                const bool cheaper = price < best_price;
                best_price = cheaper ? price : best_price;
                best_distance = cheaper ? distance - 1 : best_distance;
                // found[count] is readable, whatever it holds.
                const std::uint32_t next_mask = 0u - static_cast<std::uint32_t>(i + 1 < count);
                const std::uint32_t shorter =
                    std::min(std::max<std::uint32_t>(found[i + 1] & 0xFFFF & next_mask, kMinMatch - 1), room);
                std::uint32_t length = std::min(found[i] & 0xFFFF, room);
                for (std::uint32_t tried = 0; length > shorter && tried < kLengthsTried;
                     length = prices.cheaper_below[length], ++tried) {
                    const std::uint64_t total = best_price + length_price[length] + to_end[(p + length) % kCostRing];
                    const bool better = total < best;
                    best = better ? total : best;
                    best_item = better ? length << kChoiceLengthShift | best_distance : best_item;
                }
            }
            const std::uint64_t literal = prices.litlen[data[p]] + to_end[(p + 1) % kCostRing];
            const bool literal_wins = literal <= best;
            to_end[p % kCostRing] = literal_wins ? literal : best;
            choice[p - begin] = literal_wins ? 0 : best_item;
        }
        for (std::uint32_t p = begin; p < end;) {
            const std::uint32_t item = choice[p - begin];
            if (item == 0) {
                add_literal(parse, data[p++]);
                continue;
            }
            const std::uint32_t length = item >> kChoiceLengthShift;
            add_match(parse, length, (item & (kDistanceSymbols - 1)) + 1);
            p += length;
        }
        begin = end;
    }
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
    // Room for the one item a repair may add, so that adding it never
    // holds two copies of the list at once.
    items.reserve(parse.symbols.size() + 1);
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
// from a split point on. A match is moved whole only when another one keeps
// `used`: moving the only match would trade one distance for another, and
// the parse would still have a single one.
bool vary_a_match(std::span<const std::uint8_t> data, std::vector<Item>& items, std::uint32_t used)
{
    const bool others_keep_used =
        std::count_if(items.begin(), items.end(), [](const Item& item) { return item.distance != 0; }) >= 2;
    std::uint32_t tried = 0;
    for (std::size_t i = 0; i < items.size() && tried < kRepairMatches; ++i) {
        Item& item = items[i];
        if (item.distance == 0)
            continue;
        ++tried;
        if (const std::uint32_t d = others_keep_used ? other_distance(data, item.pos, item.length, used) : 0; d != 0) {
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
        std::uint32_t longer = 0;
        const std::uint32_t count = tree_find_matches(finder, p, kNiceLength, found.data(), longer);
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
// Each step adds a distance to those the parse uses, or gives up: two steps
// at most reach two distances.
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

namespace {

// The parse and plan of the smallest block found, or why there is none.
struct OptimalBlock {
    Parse parse;
    BlockPlan plan;
};

// The passes, into `found`: the smallest block among them whose trees
// respect the limits; false when none does. Their candidates are gone when
// it returns, before any repair.
bool smallest_of_passes(OptimalBlock& found, std::span<const std::uint8_t> data, const Parse& greedy,
                        const BlockPlan& greedy_plan, const TreeLimits& limits)
{
    CandidateSource source = candidate_source_over(data, greedy, greedy_plan);
    Prices prices = source.pruning;
    Parse& best = found.parse;
    BlockPlan& best_plan = found.plan;
    Parse parse;
    std::uint64_t best_bytes = UINT64_MAX;
    std::uint64_t last_bytes = UINT64_MAX;
    for (unsigned pass = 0; pass < kMaxPasses; ++pass) {
        if (pass < kRoughPasses)
            shortest_parse<1>(source, prices, parse);
        else
            shortest_parse<kLengthsPerCandidate>(source, prices, parse);
        BlockPlan plan = plan_block(parse, limits);
        const std::uint64_t bytes = block_bytes(plan);
        const bool settled = last_bytes != UINT64_MAX && bytes + last_bytes / kSettledShare >= last_bytes;
        last_bytes = bytes;
        if (!settled && pass + 1 < kMaxPasses)
            prices = prices_for(parse, plan);
        if (plan.within_limits && bytes < best_bytes) {
            std::swap(best, parse);
            best_plan = std::move(plan);
            best_bytes = bytes;
        }
        if (settled)
            break;
    }
    return best_bytes != UINT64_MAX;
}

// `greedy` is the exact compressor's parse of data, and `greedy_plan` its
// plan under the same limits.
Error find_optimal_block(OptimalBlock& found, std::span<const std::uint8_t> data, const Parse& greedy,
                         const BlockPlan& greedy_plan, const TreeLimits& limits, std::size_t out_size)
{
    // Passes gain a tenth at most over the greedy parse: input that is
    // further from fitting is refused without them.
    if (const Error error = hopeless(greedy_plan, out_size); error != Error::none)
        return error;
    if (!smallest_of_passes(found, data, greedy, greedy_plan, limits))
        return Error::code_too_long;
    if (!has_two_codes_each(found.parse)) {
        Parse repaired = repair_for_two_codes(data, found.parse);
        BlockPlan plan = plan_block(repaired, limits);
        if (plan.within_limits) {
            found.parse = std::move(repaired);
            found.plan = std::move(plan);
        }
    }
    return Error::none;
}

}  // namespace

Result<std::uint32_t> compress_optimal_parse(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                                             const TreeLimits& limits)
{
    if (data.size() > kMaxInputSize)
        return failure<std::uint32_t>(Error::input_too_large);
    Parse greedy;
    (void)greedy_parse(data, greedy, false);  // a whole parse: no error
    OptimalBlock optimal;
    if (const Error error = find_optimal_block(optimal, data, greedy, plan_block(greedy, limits), limits, out.size());
        error != Error::none)
        return failure<std::uint32_t>(error);
    return write_gui_block(out, optimal.parse, static_cast<std::uint32_t>(data.size()));
}

namespace {

Result<std::uint32_t> compress_smallest(std::span<std::uint8_t> out, std::span<const std::uint8_t> data)
{
    if (data.size() > kMaxInputSize)
        return failure<std::uint32_t>(Error::input_too_large);
    // The exact compressor's parse prices the first pass, and its block is
    // written instead where it is no larger (or only it is readable).
    Parse greedy;
    (void)greedy_parse(data, greedy, false);  // a whole parse: no error
    const auto size = static_cast<std::uint32_t>(data.size());
    const TreeLimits limits;
    const BlockPlan greedy_plan = plan_block(greedy, limits);
    OptimalBlock optimal;
    if (const Error error = find_optimal_block(optimal, data, greedy, greedy_plan, limits, out.size());
        error != Error::none) {
        const Result<std::uint32_t> exact = write_gui_block(out, greedy, size);
        return exact.ok() ? exact : failure<std::uint32_t>(error);
    }
    const bool readable = has_two_codes_each(optimal.parse);
    const bool exact_readable = has_two_codes_each(greedy);
    const bool exact_smaller = block_bytes(greedy_plan) <= block_bytes(optimal.plan);
    if (readable < exact_readable || (readable == exact_readable && exact_smaller)) {
        const Result<std::uint32_t> exact = write_gui_block(out, greedy, size);
        if (exact.ok())
            return exact;
    }
    return write_gui_block(out, optimal.parse, size);
}

}  // namespace

Result<std::uint32_t> compress_gui_data_smallest(std::span<std::uint8_t> out, std::span<const std::uint8_t> data)
{
    try {
        return compress_smallest(out, data);
    } catch (const std::bad_alloc&) {
        return failure<std::uint32_t>(Error::out_of_memory);
    }
}

}  // namespace fwgui
