// Page hints for the tool's memory.
//
// A short run of fwgui spends much of its time in page faults: each page of
// the image, the GUI data, the parse and the decoded output is new to the
// process, and the first write to it traps into the kernel. Two hints cut
// that down, and neither changes what the memory holds:
//
// Large pages. The heap is grown once at start, and the part of it that the
// run's allocations will use next is advised to be backed by 2 MiB pages
// (MADV_HUGEPAGE): one fault and one clearing of 2 MiB instead of 512
// faults. Where page tables are virtualised, each first touch of a 4 KiB
// page costs 5-10 us however it was mapped (measured: 1 MiB in 256 pages
// 1.3-2.7 ms, in half a large page 0.13-0.23 ms). The part of the grown heap
// below the first 2 MiB boundary stays allocated, untouched, so that the
// allocations that follow start at the boundary; its address space is all
// it costs. For this, large blocks must come from the heap, not from
// mappings of their own, and freed memory must stay in the heap
// (M_MMAP_THRESHOLD, M_TRIM_THRESHOLD); that also lets inject's check of the
// new block decode into the memory the parse has just released.
//
// Prefaulting. One madvise(MADV_POPULATE_WRITE) maps a buffer's pages before
// it is filled, instead of a fault per page. Only whole pages inside the
// buffer are named, so no byte outside it is touched.
//
// A refusal (an older kernel, large pages turned off, memory pressure, a C
// library other than glibc) changes nothing but the speed.
#include "memory.h"

#include <algorithm>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fwgui {
namespace {

#if defined(__GLIBC__)
// glibc's ceiling for M_MMAP_THRESHOLD on 64-bit systems: blocks below it
// come from the heap.
constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;
constexpr std::size_t kTrimThreshold = std::size_t{64} << 20;
#endif

#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE)
// The large page that goes with 4 KiB pages on x86-64 and 64-bit Arm.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Room at the start of a block for glibc's chunk headers.
constexpr std::size_t kChunkHeaderRoom = 64;
static_assert(kLargePage + kChunkHeaderRoom < kMmapThreshold);

// The heap below the first large page: allocated for the whole run and
// never touched, so that it is not handed out.
void* g_below_large_pages = nullptr;

void reserve_large_pages(std::size_t bytes)
{
    if (::sysconf(_SC_PAGESIZE) != 4096)
        return;
    const std::size_t span = std::min((bytes + kLargePage - 1) & ~(kLargePage - 1),
                                      kMmapThreshold - 2 * kLargePage);
    if (span == 0)
        return;
    void* const block = std::malloc(span + kLargePage);
    if (block == nullptr)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (begin + kLargePage - 1) & ~(kLargePage - 1);
    ::madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
    // Shrinking in place returns the rest of the block to the heap's top, so
    // the next allocation starts just below `aligned`.
    const std::size_t below = aligned - begin;
    if (below < 2 * kChunkHeaderRoom) {
        std::free(block);
        return;
    }
    void* const kept = std::realloc(block, below - kChunkHeaderRoom);
    g_below_large_pages = kept != nullptr ? kept : block;
}
#endif

void prefault_for_writing([[maybe_unused]] std::uint8_t* data, [[maybe_unused]] std::size_t size)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0)
        return;
    const std::uintptr_t mask = static_cast<std::uintptr_t>(page_size) - 1;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + mask) & ~mask;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~mask;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

void prepare_heap([[maybe_unused]] std::size_t bytes)
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
#endif
#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE)
    if (g_below_large_pages == nullptr)
        reserve_large_pages(bytes);
#endif
}

void resize_prefaulted(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    if (size > buffer.size()) {
        buffer.reserve(size);
        prefault_for_writing(buffer.data() + buffer.size(), size - buffer.size());
    }
    buffer.resize(size);
}

}  // namespace fwgui
