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
constexpr unsigned kMaxHashBits = 16;
constexpr unsigned kMinHashBits = 8;

std::uint32_t hash3(const std::uint8_t* p, unsigned shift)
{
    const std::uint32_t key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return (key * 2654435761u) >> shift;
}

}  // namespace

std::uint32_t tree_find_matches(TreeMatchFinder& finder, std::uint32_t pos, std::uint32_t nice_length,
                                TreeMatch* matches, std::uint32_t& longer)
{
    const std::uint8_t* const data = finder.data.data();
    const auto n = static_cast<std::uint32_t>(finder.data.size());
    if (n - pos < kMinMatch)  // no key: nothing later can match here either
        return 0;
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
    return finder;
}

}  // namespace fwgui
