// The tool's memory: large pages for the heap, and buffers about to be
// filled whole, with their pages mapped in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fwgui {

// Sets the process's heap up for one short run, before anything large is
// allocated: large buffers come from the heap (not from mappings of their
// own) and stay there once freed, and the next `bytes` of it are backed by
// 2 MiB pages where the system offers them. Only hints: where the C library
// or the system lacks them, allocation is the same and merely slower.
void prepare_heap(std::size_t bytes);

// Resizes buffer to size bytes (new bytes are zero). Before the new bytes
// are written, the system is asked to map all their pages at once (on Linux,
// madvise MADV_POPULATE_WRITE) instead of taking one page fault per page as
// they are first touched. Only a hint: where the system lacks it or declines,
// the buffer is the same and merely slower to fill.
void resize_prefaulted(std::vector<std::uint8_t>& buffer, std::size_t size);

}  // namespace fwgui
