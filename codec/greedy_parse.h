// The exact compressor's parse on its own, for the smallest-block compressor,
// which prices its first pass and chooses its probe distances by it. Not part
// of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <fwgui/result.h>

#include "block_writer.h"

namespace fwgui {

// The most items a block can hold: each takes a code of at least one bit in
// stream 1 (the first item is a literal and the parse of more than three
// bytes has another symbol besides, so the literal/length tree has two
// leaves or more).
inline constexpr std::size_t kMaxBlockItems = std::size_t{8} * kStreamCapacity;

// Parses data as the exact compressor does (at each position the longest
// match the search finds, cut to 258 bytes, or else a literal) into `parse`,
// which must be empty. With stop_when_full it returns Error::stream1_full or
// Error::stream2_full as soon as the counts prove a stream full (among them
// past kMaxBlockItems items), leaving the parse unfinished; without, it
// parses the whole input and returns Error::none. Either way it stops with
// Error::stream1_full when the parse has most_items items and input is left.
// std::bad_alloc is left to the caller.
[[nodiscard]] Error greedy_parse(std::span<const std::uint8_t> data, Parse& parse, bool stop_when_full,
                                 std::size_t most_items = SIZE_MAX);

}  // namespace fwgui
