// The compressor's match search, apart so that the tests can hold it against
// an exhaustive search. Not part of the public interface.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fwgui {

struct Match {
    std::uint32_t distance = 0;  // 0: no match
    std::uint32_t length = 0;    // uncapped: may run to the end of the input
};

// The match search over the whole input: one Match per position at which the
// greedy parse starts an item, for positions visited in increasing order.
struct MatchFinder {
    std::span<const std::uint8_t> data;
    std::vector<std::int32_t> head;        // newest position per hash of 3 bytes
    unsigned hash_shift = 0;               // hash = (3 bytes * constant) >> hash_shift
    std::vector<std::int32_t> prev;        // older position with the same hash, by pos % 2048
    std::vector<std::uint32_t> known_end;  // per distance: where its last measured match ended
    std::vector<std::uint32_t> run_before;  // by pos % 2048: equal bytes before pos in its run
    // Ends of runs of three or more equal bytes (the position of the first
    // byte after the run), chained by the run's byte and the byte after it.
    std::vector<std::int32_t> run_end_head;  // newest end per hash of the two bytes
    std::vector<std::int32_t> run_end_prev;  // older end with the same hash, by end % 2048
    std::uint32_t inserted = 0;            // positions below this are in the chains
    std::uint32_t run_begin = 0;           // the last run measured from a search position:
    std::uint32_t run_end = 0;             // data[run_begin, run_end) are equal bytes
};

MatchFinder match_finder_over(std::span<const std::uint8_t> data);

// The longest match at pos; positions must be asked for in increasing order.
Match find_longest_match(MatchFinder& finder, std::uint32_t pos);

}  // namespace fwgui
