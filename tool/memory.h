// Buffers about to be filled whole, with their pages mapped in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fwgui {

// Resizes buffer to size bytes (new bytes are zero). Before the new bytes
// are written, the system is asked to map all their pages at once (on Linux,
// madvise MADV_POPULATE_WRITE) instead of taking one page fault per page as
// they are first touched. Only a hint: where the system lacks it or declines,
// the buffer is the same and merely slower to fill.
void resize_prefaulted(std::vector<std::uint8_t>& buffer, std::size_t size);

}  // namespace fwgui
