// The compressor's match search: at each position, the longest match in the
// window, exactly as an exhaustive search of all 2048 distances finds it (see
// match_finder.cpp). Apart from the parse so that the tests can hold it
// against the exhaustive search, and so that another parse can use it. Not
// part of the public interface.
//
// The search's first steps (linking the positions passed over into the hash
// chains, and the look at the chain head, which settles most searches that
// find nothing) are inline here, so that they are compiled into the parse
// loop; the walks along the chains are in match_finder.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_order.h"
#include "format.h"

namespace fwgui {

struct Match {
    std::uint32_t length = 0;    // uncapped: may run to the end of the input
    std::uint32_t distance = 0;  // 0: no match
};

// The match search over the whole input. Positions are searched in
// increasing order; every position of the window before the one searched is
// linked into the chains first, whether or not it was searched.
struct MatchFinder {
    std::span<const std::uint8_t> data;
    std::vector<std::int32_t> head;        // newest position per hash of 3 bytes
    unsigned hash_shift = 0;               // hash = (3 bytes * constant) >> hash_shift
    std::vector<std::int32_t> prev;        // older position with the same hash, by pos % 2048
    std::vector<std::uint32_t> known_end;  // per distance: where its last measured match ended
    std::vector<std::uint32_t> run_before;  // by pos % 2048: equal bytes before pos in its run,
                                            // back to the window of the search at least
    // Ends of runs of three or more equal bytes (the position of the first
    // byte after the run), chained by the run's byte and the byte after it.
    std::vector<std::int32_t> run_end_head;  // newest end per hash of the two bytes
    std::vector<std::int32_t> run_end_prev;  // older end with the same hash, by end % 2048
    std::uint32_t inserted = 0;            // positions below this are in the chains
    std::uint32_t run_begin = 0;           // the last run measured from a search position:
    std::uint32_t run_end = 0;             // data[run_begin, run_end) are equal bytes
    // The last match longer than kMaxMatch that a search found (at a
    // position a window or more into the input), which the searches inside
    // it may follow: at every x in
    // [follow_start, follow_end), data[x] == data[x - follow_distance], and
    // not at follow_end (or that is the end of the input).
    std::uint32_t follow_from = 0;      // where the search found it
    std::uint32_t follow_start = 0;     // how far back it is known to reach (at most follow_from)
    std::uint32_t follow_end = 0;
    std::uint32_t follow_distance = 0;
    bool follow_start_final = false;    // follow_start is as far back as it goes, or far enough
};

MatchFinder match_finder_over(std::span<const std::uint8_t> data);

// The longest match at pos < n (the nearest among equally long ones), or
// none.
inline Match find_longest_match(MatchFinder& finder, std::uint32_t pos);

// Links pos, where the parse takes a literal, so that the search after it
// finds nothing left to link.
inline void link_literal(MatchFinder& finder, std::uint32_t pos);

// ---- The inline first steps ----

inline constexpr std::uint32_t kWindowMask = kWindowSize - 1;
inline constexpr unsigned kRunEndHashBits = 12;

// The chains are keyed by the three bytes at a position, first byte lowest.
inline std::uint32_t hash_of(std::uint32_t key, unsigned shift)
{
    return (key * 2654435761u) >> shift;
}

inline std::uint32_t key3(const std::uint8_t* p)
{
    return load_le24(p);
}

inline std::uint32_t hash3(const std::uint8_t* p, unsigned shift)
{
    return hash_of(key3(p), shift);
}

inline std::uint32_t run_end_hash(std::uint8_t run_byte, std::uint8_t next_byte)
{
    return hash_of(std::uint32_t{run_byte} << 8 | next_byte, 32 - kRunEndHashBits);
}

// Puts position p, whose three bytes make `key`, at the head of its chain.
inline void add_to_chain(MatchFinder& finder, std::uint32_t p, std::uint32_t key)
{
    std::int32_t& head = finder.head[hash_of(key, finder.hash_shift)];
    finder.prev[p & kWindowMask] = head;
    head = static_cast<std::int32_t>(p);
}

// Links position p (0 < p < n - 2) into the chains, given the count of equal
// bytes before p - 1 in its run; returns the count before p.
inline std::uint32_t link_position(MatchFinder& finder, std::uint32_t p, std::uint32_t run_before)
{
    // The byte before p and the three of its key: one load, inside the input
    // as p - 1 >= 0 and p + 2 < n.
    const std::uint32_t window = load_le32(finder.data.data() + p - 1);
    add_to_chain(finder, p, window >> 8);
    // Run boundaries follow the data and defeat a branch predictor, so the
    // run goes on or restarts by a mask, not a branch.
    const auto before = static_cast<std::uint8_t>(window);
    const auto here = static_cast<std::uint8_t>(window >> 8);
    const std::uint32_t run_ended = run_before + 1;  // the length of the run through p - 1
    run_before = run_ended & (0u - static_cast<std::uint32_t>(before == here));
    finder.run_before[p & kWindowMask] = run_before;
    // A run of 3 or more ends at p: run_before is 0 then, and equals
    // run_ended while the run goes on (one compare, one branch).
    if (run_ended - run_before >= kMinMatch) [[unlikely]] {
        std::int32_t& end_head = finder.run_end_head[run_end_hash(before, here)];
        finder.run_end_prev[p & kWindowMask] = end_head;
        end_head = static_cast<std::int32_t>(p);
    }
    return run_before;
}

// Links every position below pos (that has three bytes) not yet linked.
void link_range(MatchFinder& finder, std::uint32_t pos);

inline void link_up_to(MatchFinder& finder, std::uint32_t pos)
{
    if (finder.inserted < pos)
        link_range(finder, pos);
}

// Literals are most items, and linking theirs here spares them the loop of
// link_range, whose exit a predictor misses whenever the item lengths change.
inline void link_literal(MatchFinder& finder, std::uint32_t pos)
{
    if (finder.inserted == pos && pos != 0 && std::size_t{pos} + 2 < finder.data.size()) [[likely]] {
        link_position(finder, pos, finder.run_before[(pos - 1) & kWindowMask]);
        finder.inserted = pos + 1;
    } else {
        link_up_to(finder, pos + 1);
    }
}

// Searches inside the followed match (match_finder.cpp). follow: takes
// the match found at pos as the one to follow. follow_whole: the
// answer, when the followed match settles it with no search; none
// otherwise. follow_part, after it: the followed match, which only
// candidates past its reach can beat, with c moved on to the first of them;
// none (and c as it was) where that does not apply.
void follow(MatchFinder& finder, std::uint32_t pos, Match found);
Match follow_whole(MatchFinder& finder, std::uint32_t pos);
Match follow_part(MatchFinder& finder, std::uint32_t pos, std::int32_t& c, std::uint32_t window_start,
                  std::uint32_t limit);

// The walks along the chain from c (its head, in the window, or where
// follow_part moved it); known, if any, is the match to beat.
Match search_chain(MatchFinder& finder, std::uint32_t pos, std::int32_t c, std::uint32_t window_start,
                   std::uint32_t limit, Match known);

inline Match find_longest_match(MatchFinder& finder, std::uint32_t pos)
{
    // Inside the followed match the answer may come with no search, and then
    // nothing is linked: a long repeat links only its last window. The parse
    // comes there only by a match, never by a literal, which links its
    // position: positions all linked mean no look at the followed match.
    if (finder.inserted < pos) {
        if (pos > finder.follow_from && pos < finder.follow_end) [[unlikely]] {
            if (const Match followed = follow_whole(finder, pos); followed.distance != 0)
                return followed;
        }
        link_range(finder, pos);
    }
    const auto n = static_cast<std::uint32_t>(finder.data.size());
    if (n - pos < kMinMatch)
        return {};
    const std::uint32_t limit = n - pos;
    const std::uint32_t window_start = pos > kWindowSize ? pos - kWindowSize : 0;
    // Most searches that find nothing end here: no position in the window
    // has the key's hash, so none has the key (an earlier run that could
    // continue pos's has positions with pos's key too).
    const std::int32_t c = finder.head[hash3(finder.data.data() + pos, finder.hash_shift)];
    if (c < static_cast<std::int64_t>(window_start))
        return {};
    std::int32_t from = c;
    Match known;
    if (pos < finder.follow_end && pos > finder.follow_from) [[unlikely]]
        known = follow_part(finder, pos, from, window_start, limit);
    const Match found = search_chain(finder, pos, from, window_start, limit, known);
    // Only a match longer than the parse takes has a later search inside it.
    if (found.length > kMaxMatch) [[unlikely]]
        follow(finder, pos, found);
    return found;
}

}  // namespace fwgui
