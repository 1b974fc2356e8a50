// The exact compressor's parse on its own, for the smallest-block compressor,
// which prices its first pass and chooses its probe distances by it. Not part
// of the public interface.
#pragma once

#include <cstdint>
#include <span>

#include <fwgui/result.h>

#include "block_writer.h"

namespace fwgui {

// Parses data as the exact compressor does (at each position the longest
// match the search finds, cut to 258 bytes, or else a literal) into `parse`,
// which must be empty. With stop_when_full it returns Error::stream1_full or
// Error::stream2_full as soon as the counts prove a stream full, leaving the
// parse unfinished; without, it parses the whole input and returns
// Error::none. std::bad_alloc is left to the caller.
[[nodiscard]] Error greedy_parse(std::span<const std::uint8_t> data, Parse& parse, bool stop_when_full);

}  // namespace fwgui
