// The smallest-block compressor's match search: binary trees of earlier
// positions, which give at every position the nearest match of each length.
// Not part of the public interface.
//
// Each tree holds the window's positions (those inserted: a caller may
// leave some out) whose first three bytes share a hash, sorted by the bytes
// that follow them (smaller strings to the left) and ordered by age from
// the root down: the newest position is the root.
// The search for a position walks down from the root, comparing as it goes,
// and makes the position the new root by splitting the tree along that walk,
// as libdeflate's bt_matchfinder does.
//
// Why the walk meets the nearest match of every length: the positions that
// share at least k bytes with the searched string form one run of the sorted
// order, and the searched string lies inside it. Every ancestor of the
// newest position q in that run is newer than q, so lies outside the run,
// wholly before it or wholly after it; the walk therefore turns at each of
// those ancestors the way it would for q, and reaches q. The walk's matches
// of increasing length thus include, for each length, its nearest inserted
// position.
// A depth limit keeps pathological data (trees that degrade into long
// lists) linear; it never binds on the GUI files.
//
// Positions whose first three bytes are one value (inside runs, zeros above
// all in tile data) are not in the trees: their matches follow from the runs
// alone, and walks among them were most of the search on the GUI files (a
// tree of such positions sorts them by the run's length, 30 nodes a walk).
// A position of a run of z that goes on for r bytes shares with an earlier
// one that goes on for r' bytes min(r, r') bytes, and more only where
// r' == r and the bytes after both runs agree. So the run search reports,
// nearest first, what the tree walk would: inside a run, distance 1 with r
// bytes, then the earlier runs of z followed by the same byte and at least
// r long (a chain of run ends keyed by the two bytes); at a run's start, the
// earlier runs of z nearest first, each giving the lengths up to its own
// (from its end backwards), until one reaches r, and then the chain of the
// two bytes; and as others the nearest earlier runs at least r long, where
// the walk would meet them, beside pos in the tree's order. Only positions
// with such a key share three bytes with one, so the trees lose nothing by
// their absence.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace fwgui {

struct TreeMatch {
    std::uint16_t length = 0;    // 3..258
    std::uint16_t distance = 0;  // 1..2048
};

// The most positions one search visits, so the most matches it reports.
inline constexpr std::uint32_t kTreeSearchDepth = 256;
// Besides each match longer than those before it, a search reports the first
// few others it meets (the nearest): they offer other distances, which may
// be cheaper to code. More of them cost time for little: all of them make
// the GUI files' blocks 0.05% smaller, for twice the time.
inline constexpr std::uint32_t kTreeOtherMatches = 4;

// What an earlier run of one byte offers every position of a later run of
// it: the distance from each position to the one as far from the earlier
// run's end as it is from its own (the same for all of them), and how far
// beyond both runs the bytes agree.
struct RunOffer {
    std::uint16_t distance = 0;
    std::uint16_t length = 0;  // the earlier run's, at most kMaxMatch + 1
    std::uint16_t after = 0;   // bytes after both runs that agree
};

// The runs of 3 bytes or more of one value that have ended, chained by
// their end (the position of the first byte after them), newest first; and
// what the earlier runs offer the run being searched.
struct RunEnds {
    std::vector<std::int32_t> by_byte;       // newest end per run byte, -1 for none
    std::vector<std::int32_t> by_pair;       // newest end per hash of the run byte and the byte after
    std::vector<std::int32_t> older_by_byte;  // by end % kWindowSize
    std::vector<std::int32_t> older_by_pair;
    std::vector<std::uint32_t> length;       // by end % kWindowSize
    std::uint32_t scanned = 0;               // bytes below this are looked at
    std::uint32_t run_begin = 0;             // where the run of the byte at scanned - 1 begins
    std::int64_t offers_for = -1;            // the end of the run the offers are for
    // Earlier runs followed by the same byte that no nearer one outdoes
    // (as long a run, as many bytes after), nearest first ...
    std::vector<RunOffer> through;
    // ... and those that can be among the nearest few as long as what is
    // left of the run.
    std::vector<RunOffer> others;
};

struct TreeMatchFinder {
    std::span<const std::uint8_t> data;
    std::vector<std::int32_t> roots;     // newest position per hash of 3 bytes, -1 for none
    std::vector<std::int32_t> children;  // left and right child of position p at 2 (p % kTreeSlots)
    unsigned hash_shift = 0;
    RunEnds runs;
};

// Bytes that a[] and b[] have in common, up to limit, given that they share
// the first `length`.
inline std::uint32_t extend_match(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t length,
                                  std::uint32_t limit)
{
    if constexpr (std::endian::native == std::endian::little) {
        while (length + 8 <= limit) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + length, 8);
            std::memcpy(&y, b + length, 8);
            if (x != y)
                return length + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 8;
            length += 8;
        }
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

TreeMatchFinder tree_match_finder_over(std::span<const std::uint8_t> data);

// Inserts pos (positions are inserted in increasing order, each at most
// once; a position left out is never reported) and stores in `matches` the
// positions the walk met that share at least 3 bytes with pos: first each
// one longer than those before it (`longer` of them, so of increasing
// length), then the first kTreeOtherMatches others;
// lengths capped at min(258, n - pos) and the walk ended early once one
// reaches `nice_length`. Returns how many it stored, at most
// kTreeSearchDepth.
std::uint32_t tree_find_matches(TreeMatchFinder& finder, std::uint32_t pos, std::uint32_t nice_length,
                                TreeMatch* matches, std::uint32_t& longer);

}  // namespace fwgui
