// Faults planted into a run of the fwgui executable, loaded into it with
// LD_PRELOAD by the tests (POSIX systems, dynamically linked fwgui only).
// FWGUI_FAULTS lists what to plant, separated by commas:
//   fsync       every fsync fails with EIO (a disk that cannot flush)
//   rename      every rename fails with EIO
//   no-tmpfile  open with O_TMPFILE fails with EOPNOTSUPP, as on vfat or
//               exFAT, so that the new file has a name from the start
//   slow-fsync  every fsync first sleeps for FWGUI_FAULT_SLEEP_MS (default
//               2000) milliseconds, holding the run just before its rename
// Each planted fault, and the shim's own loading, is noted as one line in
// the file FWGUI_FAULT_LOG, so that a test knows the fault was met.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool planted(const char* fault)
{
    const char* faults = std::getenv("FWGUI_FAULTS");
    if (faults == nullptr)
        return false;
    const std::size_t length = std::strlen(fault);
    for (const char* at = faults; *at != '\0';) {
        const char* end = std::strchr(at, ',');
        const std::size_t size = end ? static_cast<std::size_t>(end - at) : std::strlen(at);
        if (size == length && std::strncmp(at, fault, length) == 0)
            return true;
        if (end == nullptr)
            break;
        at = end + 1;
    }
    return false;
}

// Appends one line to the log, with plain system calls (safe in any state).
void note(const char* what)
{
    const char* path = std::getenv("FWGUI_FAULT_LOG");
    if (path == nullptr)
        return;
    using Open = int (*)(const char*, int, ...);
    static const auto real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const ssize_t ignored = ::write(fd, what, std::strlen(what));
    static_cast<void>(ignored);
    const ssize_t newline = ::write(fd, "\n", 1);
    static_cast<void>(newline);
    ::close(fd);
}

__attribute__((constructor)) void loaded()
{
    note("loaded");
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int open_with(const char* name, const char* path, int flags, va_list rest)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        mode = static_cast<mode_t>(va_arg(rest, int));
    if ((flags & O_TMPFILE) == O_TMPFILE && planted("no-tmpfile")) {
        note("no-tmpfile");
        errno = EOPNOTSUPP;
        return -1;
    }
    using Open = int (*)(const char*, int, ...);
    return next<Open>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = open_with("open", path, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = open_with("open64", path, flags, rest);
    va_end(rest);
    return fd;
}

int fsync(int fd)
{
    if (planted("slow-fsync")) {
        note("slow-fsync");
        const char* ms_text = std::getenv("FWGUI_FAULT_SLEEP_MS");
        const long ms = ms_text ? std::atol(ms_text) : 2000;
        timespec pause{ms / 1000, (ms % 1000) * 1000000};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    if (planted("fsync")) {
        note("fsync");
        errno = EIO;
        return -1;
    }
    using Fsync = int (*)(int);
    return next<Fsync>("fsync")(fd);
}

int rename(const char* from, const char* to)
{
    if (planted("rename")) {
        note("rename");
        errno = EIO;
        return -1;
    }
    using Rename = int (*)(const char*, const char*);
    return next<Rename>("rename")(from, to);
}

}  // extern "C"
