// Whole-file reading and crash-safe writing.
//
// A regular file is never rewritten in place: the new contents go to a
// temporary file beside it, which is flushed to disk, given the old file's
// permissions and renamed over the target. rename() is atomic within a
// directory, so a reader (or a power cut) sees either the old file or the new
// one, never a mixture. Paths that are not regular files (a FIFO, a terminal,
// /dev/stdout) cannot be renamed over and are written directly.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tool.h"

namespace fwgui {
namespace {

std::string system_error(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Closes the descriptor on every path out of a function.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
};

bool read_fully(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;  // the file shrank while we read it
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_fully(int fd, std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Streams that cannot tell their size (a FIFO, standard input) are read in
// chunks until end of file.
std::string read_stream(int fd, std::uint64_t max_size, std::vector<std::uint8_t>& out)
{
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return system_error("cannot read");
        if (got == 0)
            return {};
        if (out.size() + static_cast<std::size_t>(got) > max_size)
            return "file is too large (more than " + std::to_string(max_size) + " bytes)";
        out.insert(out.end(), chunk, chunk + got);
    }
}

std::string write_directly(const std::string& path, std::span<const std::uint8_t> bytes)
{
    FileDescriptor file{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return system_error("cannot open for writing");
    if (!write_fully(file.fd, bytes))
        return system_error("cannot write");
    if (::close(file.release()) != 0)
        return system_error("cannot write");
    return {};
}

// The standard stream (1 or 2) that path names, if any: /dev/stdout, or
// the very file or pipe that standard output was redirected to. Writing there
// goes straight to the descriptor, so a redirection keeps its offset and
// append mode and the file is never swapped behind the shell's back.
int standard_stream_of(const struct stat& target)
{
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev && stream.st_ino == target.st_ino)
            return fd;
    }
    return -1;
}

mode_t default_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Only a privileged process (fwgui run with sudo to reach a flash device,
// say) may give a file away; for anyone else the new file belongs to whoever
// runs the tool, as any rewritten file would, and the failure is no error.
void keep_owner(int fd, const struct stat& original)
{
    const int ignored = ::fchown(fd, original.st_uid, original.st_gid);
    static_cast<void>(ignored);
}

// What the replacement inherits from the file it replaces: its permissions
// and, where we may set them (running as root, say), its owner and group.
struct Inherited {
    mode_t mode;
    const struct stat* original;  // null for a new file
};

std::string write_through_rename(const std::string& target, Inherited inherited,
                                 std::span<const std::uint8_t> bytes)
{
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".fwgui-XXXXXX";

    FileDescriptor file{::mkstemp(temp.data())};
    if (file.fd < 0)
        return system_error("cannot create a temporary file beside it");
    std::string error;
    if (inherited.original != nullptr)
        keep_owner(file.fd, *inherited.original);
    if (!write_fully(file.fd, bytes))
        error = system_error("cannot write");
    else if (::fchmod(file.fd, inherited.mode) != 0)
        error = system_error("cannot set permissions");
    else if (::fsync(file.fd) != 0)
        error = system_error("cannot flush to disk");
    else if (::close(file.release()) != 0)
        error = system_error("cannot write");
    else if (::rename(temp.c_str(), target.c_str()) != 0)
        error = system_error("cannot replace");
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable.
    FileDescriptor directory{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0)
        ::fsync(directory.fd);
    return {};
}

}  // namespace

FileRead read_whole_file(const std::string& path, std::uint64_t max_size)
{
    FileRead result;
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info;
    if (file.fd < 0) {
        result.error = system_error("cannot open");
        return result;
    }
    if (::fstat(file.fd, &info) != 0) {
        result.error = system_error("cannot read");
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.error = "is a directory, not a file";
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = read_stream(file.fd, max_size, result.bytes);
        return result;
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_size) {
        result.error = "file is too large (" + std::to_string(info.st_size) + " bytes, at most " +
                       std::to_string(max_size) + ")";
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(info.st_size));
    if (!read_fully(file.fd, result.bytes.data(), result.bytes.size()))
        result.error = system_error("cannot read");
    return result;
}

std::string write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return system_error("cannot examine");
        struct stat link;
        if (::lstat(path.c_str(), &link) == 0)
            return "is a symbolic link to a missing file";
        return write_through_rename(path, Inherited{default_file_mode(), nullptr}, bytes);
    }
    if (S_ISDIR(info.st_mode))
        return "is a directory, not a file";
    if (const int fd = standard_stream_of(info); fd >= 0)
        return write_fully(fd, bytes) ? std::string() : system_error("cannot write");
    if (!S_ISREG(info.st_mode))
        return write_directly(path, bytes);

    // Replace the file a symbolic link points at, not the link.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return system_error("cannot resolve");
    return write_through_rename(resolved, Inherited{info.st_mode & 07777, &info}, bytes);
}

bool is_standard_output(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && standard_stream_of(info) == STDOUT_FILENO;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat info_a;
    struct stat info_b;
    return ::stat(a.c_str(), &info_a) == 0 && ::stat(b.c_str(), &info_b) == 0 &&
           info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

}  // namespace fwgui
