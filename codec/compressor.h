// The compressor: raw GUI data in, one compressed GUI-data block out.
//
// The parse is greedy: at each position the longest match of at least 3 bytes
// in the last 2048 bytes is taken (lengths compared before the cut to 258;
// the smallest distance among equally long ones), else a literal. Symbols
// are counted, one Huffman code per alphabet is built, and the same parse is
// coded into the two streams, each padded with zero bits to a multiple of 4
// bytes. The output is byte for byte determined by the input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "result.h"

namespace fwgui {

inline constexpr std::uint32_t kStreamCapacity = 0x40000;
inline constexpr std::uint32_t kMaxInputSize = (1u << 24) - 1;

struct Match {
    std::uint32_t distance = 0;  // 0: no match
    std::uint32_t length = 0;    // uncapped: may run to the end of the input
};

// Compresses data into out and returns the block length. Fails, with nothing
// promised about out, when the data is 2^24 bytes or more, a stream would
// exceed 0x40000 bytes, the block would not fit out, or a code would exceed
// 32 bits.
Result<std::uint32_t> compress_gui_data(std::span<std::uint8_t> out,
                                        std::span<const std::uint8_t> data);

// The match search over the whole input: one Match per position at which the
// greedy parse starts an item, for positions visited in increasing order.
struct MatchFinder {
    std::span<const std::uint8_t> data;
    std::vector<std::int32_t> head;        // newest position per hash of 3 bytes
    unsigned hash_shift = 0;               // hash = (3 bytes * constant) >> hash_shift
    std::vector<std::int32_t> prev;        // older position with the same hash, by pos % 2048
    std::vector<std::uint32_t> known_end;  // per distance: where its last measured match ended
    std::vector<std::uint32_t> run_start;  // by pos % 2048: first byte of the run of equal bytes holding pos
    std::uint32_t inserted = 0;            // positions below this are in the chains
    std::uint32_t run_begin = 0;           // the last run measured from a search position:
    std::uint32_t run_end = 0;             // data[run_begin, run_end) are equal bytes
};

MatchFinder match_finder_over(std::span<const std::uint8_t> data);

// The longest match at pos; positions must be asked for in increasing order.
Match find_longest_match(MatchFinder& finder, std::uint32_t pos);

}  // namespace fwgui
