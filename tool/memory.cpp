// Page prefaulting for the tool's large buffers.
//
// A short run of fwgui spends much of its time in page faults: each page of
// the image, the GUI data and the decoded output is new to the process, and
// the first write to it traps into the kernel. One madvise call that maps the
// whole range costs a fraction of that (about half on the VM we measure on,
// where a fault is dearer than on bare metal). Only whole pages inside the
// buffer are named, so no byte outside it is touched, and a refusal (an
// older kernel, memory pressure) changes nothing but the speed: the writes
// that follow fault the pages in as before.
#include "memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fwgui {
namespace {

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

void resize_prefaulted(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    if (size > buffer.size()) {
        buffer.reserve(size);
        prefault_for_writing(buffer.data() + buffer.size(), size - buffer.size());
    }
    buffer.resize(size);
}

}  // namespace fwgui
