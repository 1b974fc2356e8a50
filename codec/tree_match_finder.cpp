// The binary-tree match search (see tree_match_finder.h).
//
// Each walk keeps two open ends: the last node found smaller than pos, whose
// right child is still to be settled, and the last one found larger, whose
// left child is. A node found smaller hangs on the smaller end, and the walk
// goes on into its right subtree (everything there is larger than the node);
// likewise for larger. Bytes both ends share with pos are shared by every
// node between them, so each comparison starts past the lesser of the two
// lengths. A node that matches pos to the end of the comparable bytes takes
// pos's place: its subtrees become pos's and the walk stops.
#include "tree_match_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <fwgui/gui_block.h>

namespace fwgui {
namespace {

// Positions of the window plus the one being inserted need their own slots:
// a power of two above kWindowSize.
constexpr std::uint32_t kTreeSlots = 2 * kWindowSize;
constexpr std::uint32_t kSlotMask = kTreeSlots - 1;
static_assert(kTreeSlots > kWindowSize && (kTreeSlots & kSlotMask) == 0);
// Roots: up to 2^13, fewer for small inputs. The trees only ever hold the
// window's 2048 positions, and a position of another key in a tree costs a
// walk little (its string sorts outside the run of those sharing pos's
// three bytes): on the GUI files the walks take as many instructions as
// with 2^16 roots, whose table missed the cache at every search. With 2^12,
// searches on random data, which find nothing, meet other keys' positions
// often enough to take a quarter longer.
constexpr unsigned kMaxHashBits = 13;
constexpr unsigned kMinHashBits = 8;
constexpr unsigned kRunPairHashBits = 12;

std::uint32_t hash3(const std::uint8_t* p, unsigned shift)
{
    const std::uint32_t key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return (key * 2654435761u) >> shift;
}

std::uint32_t pair_hash(std::uint8_t run_byte, std::uint8_t next_byte)
{
    return ((std::uint32_t{run_byte} << 8 | next_byte) * 2654435761u) >> (32 - kRunPairHashBits);
}

// Chains the runs that end at or before pos.
void scan_runs_to(RunEnds& runs, const std::uint8_t* data, std::uint32_t pos)
{
    for (std::uint32_t x = std::max(runs.scanned, 1u); x <= pos; ++x) {
        if (data[x] == data[x - 1])
            continue;
        if (x - runs.run_begin >= kMinMatch) {
            const std::uint32_t slot = x % kWindowSize;
            std::int32_t& by_byte = runs.by_byte[data[x - 1]];
            std::int32_t& by_pair = runs.by_pair[pair_hash(data[x - 1], data[x])];
            runs.older_by_byte[slot] = by_byte;
            runs.older_by_pair[slot] = by_pair;
            runs.length[slot] = x - runs.run_begin;
            by_byte = by_pair = static_cast<std::int32_t>(x);
        }
        runs.run_begin = x;
    }
    runs.scanned = std::max(runs.scanned, pos + 1);
}

// What the earlier runs of z offer the run of z that ends at `end` (before
// n), gathered once for all its positions, none of which asks for more than
// `most` bytes of run.
void gather_offers(RunEnds& runs, const std::uint8_t* data, std::uint32_t n, std::uint32_t end, std::uint32_t most)
{
    runs.offers_for = end;
    runs.through.clear();
    runs.others.clear();
    const std::uint8_t z = data[end - 1];
    const std::uint8_t next = data[end];
    auto offer_at = [&](std::int64_t earlier) {
        return RunOffer{static_cast<std::uint16_t>(end - earlier),
                        static_cast<std::uint16_t>(std::min<std::uint32_t>(
                            runs.length[static_cast<std::uint32_t>(earlier) % kWindowSize], kMaxMatch + 1)),
                        0};
    };
    std::int64_t earlier = runs.by_pair[pair_hash(z, next)];
    for (std::uint32_t step = 0; earlier >= 0 && end - earlier <= kWindowSize && step < kTreeSearchDepth;
         ++step, earlier = runs.older_by_pair[static_cast<std::uint32_t>(earlier) % kWindowSize]) {
        if (data[earlier - 1] != z || data[earlier] != next)
            continue;
        RunOffer offer = offer_at(earlier);
        offer.after = static_cast<std::uint16_t>(
            extend_match(data + end, data + earlier, 0, std::min(n - end, kMaxMatch)));
        const bool outdone = std::any_of(runs.through.begin(), runs.through.end(), [&](const RunOffer& nearer) {
            return nearer.length >= offer.length && nearer.after >= offer.after;
        });
        if (!outdone)
            runs.through.push_back(offer);
    }
    // The longest runs nearer than each: a run is among the first kOthers
    // at least r long only while fewer nearer ones are.
    constexpr std::uint32_t kOthers = 2 * kTreeOtherMatches;  // room for those also reported as longer
    std::array<std::uint16_t, kOthers> longest{};
    earlier = runs.by_byte[z];
    for (std::uint32_t step = 0; earlier >= 0 && end - earlier <= kWindowSize && step < kTreeSearchDepth &&
                                 longest.back() < most;
         ++step, earlier = runs.older_by_byte[static_cast<std::uint32_t>(earlier) % kWindowSize]) {
        const RunOffer offer = offer_at(earlier);
        if (offer.length <= longest.back())
            continue;
        runs.others.push_back(offer);
        std::uint32_t at = kOthers - 1;
        for (; at > 0 && longest[at - 1] < offer.length; --at)
            longest[at] = longest[at - 1];
        longest[at] = offer.length;
    }
}

// The search at a position whose 3 bytes are one value (see
// tree_match_finder.h), with the same results as a walk of a tree of such
// positions.
std::uint32_t run_find_matches(TreeMatchFinder& finder, std::uint32_t pos, std::uint32_t nice_length,
                               TreeMatch* matches, std::uint32_t& longer)
{
    const std::uint8_t* const data = finder.data.data();
    const auto n = static_cast<std::uint32_t>(finder.data.size());
    RunEnds& runs = finder.runs;
    scan_runs_to(runs, data, pos);
    const std::uint8_t* const here = data + pos;
    const std::uint8_t z = here[0];
    const std::uint32_t limit = std::min(n - pos, kMaxMatch);
    nice_length = std::min(nice_length, limit);
    // The run from pos on, as far as a match can reach; where it ends
    // before that, what earlier runs offer it.
    const std::uint32_t run = 1 + extend_match(here + 1, here, 0, limit - 1);
    const bool ends = run < limit;
    if (ends && runs.offers_for != pos + run)
        gather_offers(runs, data, n, pos + run, run);
    // The farthest position a match may use.
    const std::int64_t oldest = std::int64_t{pos} - kWindowSize;
    std::uint32_t found = 0;
    std::uint32_t best = 0;
    auto report = [&](std::uint32_t distance, std::uint32_t length) {
        matches[found++] = TreeMatch{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
        best = length;
    };
    // The earlier runs at least as long followed by the byte after pos's
    // run, nearest first: each gives its bytes after too.
    auto through_runs = [&] {
        if (!ends)
            return;
        for (const RunOffer& offer : runs.through) {
            if (best >= nice_length)
                return;
            if (offer.length < run)
                continue;
            const std::uint32_t length = std::min(run + offer.after, limit);
            if (length > best)
                report(offer.distance, length);
        }
    };
    // Others, as the walk would meet them near pos in the tree's order: the
    // nearest earlier runs of z at least as long, pos's run from their
    // ends back, where they gave no longer match.
    auto add_others = [&] {
        longer = found;
        std::uint32_t others = 0;
        auto add = [&](std::uint32_t distance) {
            for (std::uint32_t j = 0; j < longer; ++j)
                if (matches[j].distance == distance)
                    return;
            matches[found++] = TreeMatch{static_cast<std::uint16_t>(run), static_cast<std::uint16_t>(distance)};
            ++others;
        };
        if (ends) {
            for (std::size_t k = 0; k < runs.others.size() && others < kTreeOtherMatches && found < kTreeSearchDepth;
                 ++k)
                if (runs.others[k].length >= run)
                    add(runs.others[k].distance);
            return found;
        }
        std::int64_t other = runs.by_byte[z];
        for (std::uint32_t step = 0; other >= 0 && other - run >= oldest && step < kTreeSearchDepth &&
                                     others < kTreeOtherMatches && found < kTreeSearchDepth;
             ++step, other = runs.older_by_byte[static_cast<std::uint32_t>(other) % kWindowSize])
            if (runs.length[static_cast<std::uint32_t>(other) % kWindowSize] >= run)
                add(static_cast<std::uint32_t>(pos - (other - run)));
        return found;
    };
    const bool inside = pos > 0 && data[pos - 1] == z;
    if (inside) {
        report(1, run);
        through_runs();
        return add_others();
    }
    // A run's first position: the earlier runs of z, nearest first, each
    // giving from its end backwards the lengths up to its own, until one
    // reaches pos's run; then the runs as long that the bytes after extend.
    std::int64_t end = runs.by_byte[z];
    for (std::uint32_t step = 0; end >= 0 && end - kMinMatch >= oldest && step < kTreeSearchDepth;
         ++step, end = runs.older_by_byte[static_cast<std::uint32_t>(end) % kWindowSize]) {
        const std::uint32_t reach = static_cast<std::uint32_t>(
            std::min<std::int64_t>(runs.length[static_cast<std::uint32_t>(end) % kWindowSize], end - oldest));
        for (std::uint32_t length = std::max(best + 1, kMinMatch); length <= std::min(reach, run); ++length)
            report(static_cast<std::uint32_t>(pos - (end - length)),
                   length < run ? length : run + extend_match(here + run, data + end, 0, limit - run));
        if (best >= nice_length)
            break;
        if (best >= run) {
            through_runs();
            break;
        }
    }
    return add_others();
}

}  // namespace

std::uint32_t tree_find_matches(TreeMatchFinder& finder, std::uint32_t pos, std::uint32_t nice_length,
                                TreeMatch* matches, std::uint32_t& longer)
{
    const std::uint8_t* const data = finder.data.data();
    const auto n = static_cast<std::uint32_t>(finder.data.size());
    if (n - pos < kMinMatch)  // no key: nothing later can match here either
        return 0;
    if (data[pos] == data[pos + 1] && data[pos + 1] == data[pos + 2])
        return run_find_matches(finder, pos, nice_length, matches, longer);
    const std::uint32_t limit = std::min(n - pos, kMaxMatch);
    nice_length = std::min(nice_length, limit);
    // The farthest position a match may use; -1 (no node) lies below it.
    const std::int64_t oldest = std::max<std::int64_t>(std::int64_t{pos} - kWindowSize, 0);
    std::int32_t* const children = finder.children.data();
    std::int32_t& root = finder.roots[hash3(data + pos, finder.hash_shift)];
    std::int32_t node = root;
    root = static_cast<std::int32_t>(pos);
    std::int32_t* smaller_end = &children[2 * (pos & kSlotMask)];    // pos's left child
    std::int32_t* larger_end = &children[2 * (pos & kSlotMask) + 1];  // pos's right child
    const std::uint8_t* const here = data + pos;
    std::uint32_t smaller_length = 0;
    std::uint32_t larger_length = 0;
    std::uint32_t length = 0;
    std::uint32_t found = 0;
    std::uint32_t longest = 0;
    std::uint32_t others = 0;
    std::array<TreeMatch, kTreeOtherMatches> other_matches;
    // The longer matches, then the others after them.
    auto reported = [&] {
        longer = found;
        std::copy_n(other_matches.begin(), std::min(others, kTreeOtherMatches), matches + found);
        return found + std::min(others, kTreeOtherMatches);
    };
    for (std::uint32_t depth = 0;; ++depth) {
        if (node < oldest || depth == kTreeSearchDepth) {
            *smaller_end = -1;
            *larger_end = -1;
            return reported();
        }
        const auto candidate = static_cast<std::uint32_t>(node);
        const std::uint8_t* const there = data + candidate;
        length = extend_match(here, there, length, limit);
        if (length >= kMinMatch) {
            const TreeMatch match{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - candidate)};
            if (length > longest) {
                longest = length;
                matches[found++] = match;
            } else if (others < kTreeOtherMatches) {
                other_matches[others++] = match;
            }
        }
        if (length >= nice_length) {
            *smaller_end = children[2 * (candidate & kSlotMask)];
            *larger_end = children[2 * (candidate & kSlotMask) + 1];
            return reported();
        }
        if (there[length] < here[length]) {
            *smaller_end = node;
            smaller_end = &children[2 * (candidate & kSlotMask) + 1];
            node = *smaller_end;
            smaller_length = length;
        } else {
            *larger_end = node;
            larger_end = &children[2 * (candidate & kSlotMask)];
            node = *larger_end;
            larger_length = length;
        }
        length = std::min(smaller_length, larger_length);
    }
}

TreeMatchFinder tree_match_finder_over(std::span<const std::uint8_t> data)
{
    TreeMatchFinder finder;
    finder.data = data;
    const unsigned bits = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(data.size())), kMinHashBits,
                                               kMaxHashBits);
    finder.hash_shift = 32 - bits;
    finder.roots.assign(std::size_t{1} << bits, -1);
    // A position's slot is p % kTreeSlots, p itself in input shorter than that.
    finder.children.assign(2 * std::min<std::size_t>(kTreeSlots, data.size()), -1);
    RunEnds& runs = finder.runs;
    runs.by_byte.assign(256, -1);
    runs.by_pair.assign(std::size_t{1} << kRunPairHashBits, -1);
    const std::size_t slots = std::min<std::size_t>(kWindowSize, data.size() + 1);
    runs.older_by_byte.assign(slots, -1);
    runs.older_by_pair.assign(slots, -1);
    runs.length.assign(slots, 0);
    return finder;
}

}  // namespace fwgui
