// Files, locks and interrupts on POSIX systems: whole-file reading and
// crash-safe writing.
//
// A regular file is never rewritten in place: the new contents go to a
// temporary file beside it, which is flushed to disk, given the old file's
// permissions and renamed over the target. rename() is atomic within a
// directory, so a reader (or a power cut) sees either the old file or the new
// one, never a mixture. Where the file system offers O_TMPFILE (Linux) the
// temporary file has no name until it is complete, so that even a KILL or a
// power cut while it is written leaves nothing behind; it is linked under a
// temporary name only for the instant before the rename. INT, TERM, HUP and
// PIPE remove a named temporary file before the process dies of them.
//
// Before a file is replaced, the checks that an in-place write would have
// made stand in for it: the caller must be able to open the file for
// writing, and the file must have no other hard link (the rename would leave
// those names with the old contents). Symbolic links are followed only where
// the kernel's protected-symlinks rule would follow them, so that a link
// planted in a shared sticky directory cannot redirect the write.
//
// Paths that are not regular files (a FIFO, a terminal, /dev/stdout) cannot
// be renamed over and are written directly.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory.h"
#include "platform.h"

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
    FileDescriptor() = default;
    explicit FileDescriptor(int opened) : fd(opened) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
};

// ---- Interrupts -------------------------------------------------------------

// The one named temporary file that exists at any moment, for the signal
// handler to remove. It is set and cleared only while the signals are held,
// so the handler never sees it half-written.
char g_temp_path[PATH_MAX];
volatile std::sig_atomic_t g_temp_named = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void remove_temp_and_die(int signal)
{
    if (g_temp_named)
        ::unlink(g_temp_path);
    // Die of the same signal, so that the parent sees the usual 128+signal.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Defers the cleanup signals for the life of the object.
struct SignalsHeld {
    sigset_t previous;
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kCleanupSignals)
            sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// Only names that the system took (so shorter than PATH_MAX) come here.
void set_named_temp(const std::string& path)
{
    if (path.size() >= sizeof g_temp_path)
        return;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_named = 1;
}

// ---- Mapped files that shrink ---------------------------------------------
//
// Reading a mapped page that a truncation has cut off raises SIGBUS. The one
// file mapped at a time is recorded here with its message, written before
// the handler can see it, so that such a fault ends the run as a failure to
// read that file instead of a crash. Any other SIGBUS is no business of this
// handler: it restores the default action and raises the signal again, and
// the process dies of it as it would have.
constexpr char kShrunkFile[] = ": the file shrank while it was being read\n";
char g_view_message[PATH_MAX + 64];
std::size_t g_view_message_length = 0;
volatile std::sig_atomic_t g_view_guarded = 0;
std::uintptr_t g_view_begin = 0;
std::uintptr_t g_view_end = 0;

extern "C" void report_shrunk_file(int signal, siginfo_t* info, void*)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (g_view_guarded && address >= g_view_begin && address < g_view_end) {
        if (g_temp_named)
            ::unlink(g_temp_path);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_view_message, g_view_message_length);
        ::_exit(2);  // the tool's status for a failure
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Records the mapping for the handler; false (and nothing recorded) if
// another mapping holds the record, or the message would not fit.
bool guard_view(const std::string& path, const void* data, std::size_t size)
{
    if (g_view_guarded)
        return false;
    const int length = std::snprintf(g_view_message, sizeof g_view_message, "fwgui: %s%s", path.c_str(), kShrunkFile);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof g_view_message)
        return false;
    g_view_message_length = static_cast<std::size_t>(length);
    g_view_begin = reinterpret_cast<std::uintptr_t>(data);
    g_view_end = g_view_begin + size;
    struct sigaction action {};
    action.sa_sigaction = report_shrunk_file;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, nullptr) != 0)
        return false;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the record is whole before it counts
    g_view_guarded = 1;
    return true;
}

// ---- Reading and writing descriptors ----------------------------------------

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

// Reads the open file whole: a regular file in one piece, anything else as a stream.
FileRead read_descriptor(int fd, std::uint64_t max_size)
{
    FileRead result;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        result.error = system_error("cannot read");
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.error = "is a directory, not a file";
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = read_stream(fd, max_size, result.bytes);
        return result;
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_size) {
        result.error = "file is too large (" + std::to_string(info.st_size) + " bytes, at most " +
                       std::to_string(max_size) + ")";
        return result;
    }
    resize_prefaulted(result.bytes, static_cast<std::size_t>(info.st_size));
    if (!read_fully(fd, result.bytes.data(), result.bytes.size()))
        result.error = system_error("cannot read");
    return result;
}

// Maps a regular file of `size` bytes (more than 0) into view, read-only and
// guarded as above; false if the system declines, and view is then as it was.
bool map_file(const std::string& path, int fd, std::size_t size, FileView& view)
{
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;  // all page-table entries in one call, not a fault per page
#endif
    void* const mapping = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    if (mapping == MAP_FAILED)
        return false;
    if (!guard_view(path, mapping, size)) {
        ::munmap(mapping, size);
        return false;
    }
    view.mapping = mapping;
    view.bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapping), size);
    return true;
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

// ---- Which file a path lets us replace --------------------------------------

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's protected-symlinks rule: in a sticky, world-writable
// directory (/tmp, say) a link is followed only when it belongs to the
// caller or to the directory's owner.
bool may_follow(const std::string& link_path, const struct stat& link)
{
    struct stat dir;
    if (::stat(directory_of(link_path).c_str(), &dir) != 0)
        return false;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// Whether the link at `path` is one the kernel follows to an object that
// has no path of its own: /proc/self/fd/1 reads "pipe:[1234]" when standard
// output is a pipe, and /dev/stdout and /dev/fd/N lead there.
bool leads_to_pathless_object(const std::string& path)
{
    struct stat followed;
    return ::stat(path.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode) && !S_ISDIR(followed.st_mode);
}

// The path of the file that `path` finally names, following symbolic links
// one at a time by the rule above. A path that names nothing yet is its own
// target; a link to nothing is refused, unless the kernel follows it to a
// pipe or a socket (see above): that link is the target, and is opened as
// it is.
std::string resolve_for_writing(const std::string& path, std::string& target)
{
    constexpr int kMaxLinks = 40;  // as the kernel's own limit
    target = path;
    std::string link_path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0) {
            if (errno == ENOENT && hop == 0)
                return {};
            if (errno == ENOENT && leads_to_pathless_object(link_path)) {
                target = link_path;
                return {};
            }
            if (errno == ENOENT)
                return "is a symbolic link to a missing file";
            return system_error("cannot examine");
        }
        if (!S_ISLNK(info.st_mode))
            return {};
        if (!may_follow(target, info))
            return "is a symbolic link in a shared directory (sticky and world-writable) that belongs to "
                   "someone else; it is not followed, as anyone could have planted it there";
        char link[PATH_MAX];
        const ssize_t length = ::readlink(target.c_str(), link, sizeof link - 1);
        if (length < 0)
            return system_error("cannot read the symbolic link");
        const std::string destination(link, static_cast<std::size_t>(length));
        link_path = target;
        target = destination.starts_with('/') ? destination : directory_of(target) + "/" + destination;
    }
    return "has too many levels of symbolic links";
}

// Refuses a file whose other names the rename would leave behind.
std::string check_single_name(const struct stat& info)
{
    if (info.st_nlink > 1)
        return "has " + std::to_string(info.st_nlink) +
               " hard links; replacing it would leave the other names with the old contents "
               "(copy it to a file of its own first)";
    return {};
}

// Refuses to replace what an in-place write could not have written, and a
// file whose other names the rename would leave behind.
std::string check_replaceable(const std::string& target, const struct stat& info)
{
    if (std::string error = check_single_name(info); !error.empty())
        return error;
    FileDescriptor probe{::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)};
    if (probe.fd < 0)
        return system_error("cannot open for writing");
    return {};
}

// ---- The replacement file ---------------------------------------------------

mode_t default_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Only a privileged process (fwgui run with sudo to reach a flash device,
// say) may give a file away; anyone else keeps at least the group where they
// belong to it, and the new file otherwise belongs to whoever runs the tool,
// as any rewritten file would.
void keep_owner(int fd, const struct stat& original)
{
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
        const int ignored = ::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
        static_cast<void>(ignored);
    }
}

// What the replacement inherits from the file it replaces: its permissions
// and, where we may set them (running as root, say), its owner and group.
struct Inherited {
    mode_t mode;
    const struct stat* original;  // null for a new file
};

struct TempFile {
    FileDescriptor file;
    std::string dir;   // where it lies
    std::string name;  // empty while it has none
};

std::string temp_name_for(const std::string& target, unsigned attempt)
{
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return dir + "." + base + ".fwgui-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// A named temporary file beside the target, known to the signal handler
// from the moment it exists.
std::string create_named_temp(const std::string& target, TempFile& temp)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temp_name_for(target, attempt);
        const SignalsHeld held;
        temp.file.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (temp.file.fd >= 0) {
            temp.name = name;
            set_named_temp(name);
            return {};
        }
        if (errno != EEXIST)
            break;
    }
    return system_error("cannot create a temporary file beside it");
}

std::string create_temp(const std::string& target, TempFile& temp)
{
    temp.dir = directory_of(target);
#ifdef O_TMPFILE
    temp.file.fd = ::open(temp.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (temp.file.fd >= 0)
        return {};
    // ENOENT here can only be the directory; other errors mean the file
    // system has no O_TMPFILE, and a named file may still work.
    if (errno == ENOENT)
        return system_error("cannot create a temporary file beside it");
#endif
    return create_named_temp(target, temp);
}

void discard_temp(TempFile& temp)
{
    const SignalsHeld held;
    if (!temp.name.empty())
        ::unlink(temp.name.c_str());
    g_temp_named = 0;
}

// Gives a nameless temporary file a name, for the rename. /proc names the
// open file; where /proc is missing the link fails and the caller starts over
// with a named file.
bool name_temp(const std::string& target, TempFile& temp)
{
    const std::string self = "/proc/self/fd/" + std::to_string(temp.file.fd);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temp_name_for(target, attempt);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp.name = name;
            set_named_temp(name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

std::string fill_temp(TempFile& temp, Inherited inherited, std::span<const std::uint8_t> bytes)
{
    if (inherited.original != nullptr)
        keep_owner(temp.file.fd, *inherited.original);
    if (!write_fully(temp.file.fd, bytes))
        return system_error("cannot write");
    if (::fchmod(temp.file.fd, inherited.mode) != 0)
        return system_error("cannot set permissions");
    if (::fsync(temp.file.fd) != 0)
        return system_error("cannot flush to disk");
    return {};
}

std::string write_through_rename(const std::string& target, Inherited inherited,
                                 std::span<const std::uint8_t> bytes, bool nameless_allowed = true)
{
    TempFile temp;
    std::string error = nameless_allowed ? create_temp(target, temp) : create_named_temp(target, temp);
    if (!error.empty())
        return error;
    error = fill_temp(temp, inherited, bytes);
    bool unnamable = false;
    if (error.empty()) {
        // From naming the file to renaming it, an interrupt waits: the old
        // file is replaced whole or not at all, and no name is left behind.
        const SignalsHeld held;
        if (temp.name.empty() && !name_temp(target, temp))
            unnamable = true;
        else if (::close(temp.file.release()) != 0)
            error = system_error("cannot write");
        else if (::rename(temp.name.c_str(), target.c_str()) != 0)
            error = system_error("cannot replace");
        else
            g_temp_named = 0;
    }
    if (unnamable) {
        ::close(temp.file.release());
        return write_through_rename(target, inherited, bytes, false);
    }
    if (!error.empty()) {
        discard_temp(temp);
        return error;
    }
    // Make the rename itself durable.
    FileDescriptor directory{::open(temp.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0)
        ::fsync(directory.fd);
    return {};
}

}  // namespace

FileLock::~FileLock()
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

void install_interrupt_cleanup()
{
    struct sigaction action {};
    action.sa_handler = remove_temp_and_die;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCleanupSignals) {
        // A signal the caller ignores (HUP under nohup, say) stays ignored.
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

FileRead read_whole_file(const std::string& path, std::uint64_t max_size)
{
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return FileRead{{}, system_error("cannot open")};
    return read_descriptor(file.fd, max_size);
}

FileView::~FileView()
{
    if (mapping == nullptr)
        return;
    g_view_guarded = 0;
    ::munmap(mapping, bytes.size());
}

std::string view_whole_file(const std::string& path, std::uint64_t max_size, FileView& view)
{
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return system_error("cannot open");
    struct stat info;
    if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) <= max_size &&
        map_file(path, file.fd, static_cast<std::size_t>(info.st_size), view))
        return {};
    FileRead read = read_descriptor(file.fd, max_size);
    if (!read.error.empty())
        return read.error;
    view.copy = std::move(read.bytes);
    view.bytes = view.copy;
    return {};
}

FileRead read_file_for_update(const std::string& path, std::uint64_t max_size, FileLock& lock)
{
    // A run that waited for the lock finds the file it locked renamed over
    // by the run before it; it then starts again on the new file.
    for (;;) {
        std::string target;
        if (std::string error = resolve_for_writing(path, target); !error.empty())
            return FileRead{{}, error};
        struct stat info;
        if (::stat(target.c_str(), &info) != 0)
            return FileRead{{}, system_error("cannot open")};
        if (S_ISDIR(info.st_mode))
            return FileRead{{}, "is a directory, not a file"};
        if (!S_ISREG(info.st_mode))
            return read_whole_file(path, max_size);
        if (std::string error = check_single_name(info); !error.empty())
            return FileRead{{}, error};
        // Opening for writing is itself the check that an in-place write could be made.
        FileDescriptor file{::open(target.c_str(), O_RDWR | O_CLOEXEC)};
        if (file.fd < 0)
            return FileRead{{}, system_error("cannot open for writing")};
        while (::flock(file.fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return FileRead{{}, system_error("cannot lock")};
        struct stat locked;
        struct stat now;
        if (::fstat(file.fd, &locked) != 0)
            return FileRead{{}, system_error("cannot read")};
        if (::stat(target.c_str(), &now) != 0 || now.st_dev != locked.st_dev || now.st_ino != locked.st_ino)
            continue;
        FileRead result = read_descriptor(file.fd, max_size);
        if (result.error.empty())
            lock.handle = file.release();
        return result;
    }
}

std::string write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::string target;
    if (std::string error = resolve_for_writing(path, target); !error.empty())
        return error;
    struct stat info;
    if (::stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return system_error("cannot examine");
        return write_through_rename(target, Inherited{default_file_mode(), nullptr}, bytes);
    }
    if (S_ISDIR(info.st_mode))
        return "is a directory, not a file";
    if (const int fd = standard_stream_of(info); fd >= 0)
        return write_fully(fd, bytes) ? std::string() : system_error("cannot write");
    if (!S_ISREG(info.st_mode))
        return write_directly(target, bytes);
    if (std::string error = check_replaceable(target, info); !error.empty())
        return error;
    return write_through_rename(target, Inherited{info.st_mode & 07777, &info}, bytes);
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
