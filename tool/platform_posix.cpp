// Files, locks, standard streams and interrupts on POSIX systems:
// whole-file reading and crash-safe writing.
//
// A regular file is never rewritten in place: the new contents go to a
// temporary file beside it, which is flushed to disk, given the old file's
// permissions and renamed over the target. rename() is atomic within a
// directory, so a reader (or a power cut) sees either the old file or the new
// one, never a mixture. Where the file system offers O_TMPFILE (Linux) the
// temporary file has no name until it is complete, so that even a KILL or a
// power cut while it is written leaves nothing behind; it is linked under a
// temporary name only for the instant before the rename (file systems
// without O_TMPFILE, such as vfat and exFAT, get a named file from the
// start). INT, TERM, HUP, QUIT and PIPE remove a named temporary file before
// the process dies of them; only KILL or a power cut can leave one there.
//
// Before a file is replaced, the checks that an in-place write would have
// made stand in for it: the caller must be able to open the file for
// writing, and the file must have no other hard link (the rename would leave
// those names with the old contents). Symbolic links, in every component of the
// path, are followed only where the kernel's protected-symlinks rule would
// follow them, so that a link planted in a shared sticky directory cannot
// redirect the write. The replacement keeps the old file's permissions,
// owner (where allowed) and extended attributes (where the system allows).
//
// Paths that are not regular files (a FIFO, a terminal, /dev/stdout) cannot
// be renamed over and are written directly.
//
// A standard stream that the caller left closed is opened on /dev/null at
// start: otherwise the first file the tool opens would take its number, and
// output meant for the stream (or the check for "is this path standard
// output") would reach that file.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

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

// What a file is, from its status: the one rule behind FileKind.
FileKind kind_of(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return FileKind::regular;
    if (S_ISDIR(info.st_mode))
        return FileKind::directory;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return FileKind::stream;
    return FileKind::device;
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
    const FileKind kind = kind_of(info);
    if (kind == FileKind::directory) {
        result.error = "is a directory, not a file";
        return result;
    }
    if (kind != FileKind::regular) {
        result.error = read_stream(fd, max_size, result.bytes);
        return result;
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_size) {
        result.too_large = static_cast<std::uint64_t>(info.st_size);
        result.error = "file is too large (" + std::to_string(info.st_size) + " bytes, at most " +
                       std::to_string(max_size) + ")";
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(info.st_size));
    if (!read_fully(fd, result.bytes.data(), result.bytes.size()))
        result.error = system_error("cannot read");
    return result;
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

// The standard streams that the caller left closed and the tool opened on
// /dev/null itself: they are not the caller's, and no path names them.
bool g_stream_opened_here[3] = {false, false, false};

// The standard stream (1 or 2) that path names, if any: /dev/stdout, or
// the very file or pipe that standard output was redirected to. Writing there
// goes straight to the descriptor, so a redirection keeps its offset and
// append mode and the file is never swapped behind the shell's back.
bool stream_is(int fd, const struct stat& target)
{
    struct stat stream;
    return !g_stream_opened_here[fd] && ::fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev &&
           stream.st_ino == target.st_ino;
}

int standard_stream_of(const struct stat& target)
{
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (stream_is(fd, target))
            return fd;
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
bool may_follow(const std::string& dir_path, const struct stat& link)
{
    struct stat dir;
    if (::stat(dir_path.empty() ? "." : dir_path.c_str(), &dir) != 0)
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

// The names of a path, last first, without empty ones and ".".
void push_components(const std::string& path, std::vector<std::string>& pending)
{
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        std::string name = path.substr(begin, end - begin);
        if (!name.empty() && name != ".")
            pending.push_back(std::move(name));
        if (slash == std::string::npos)
            break;
        end = slash;
    }
}

std::string joined(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// The path of the file that `path` finally names, with every symbolic link
// in it followed, one component at a time, by the rule above. A path whose
// last component names nothing yet is its own target; a link to nothing is
// refused, unless the kernel follows it to a pipe or a socket (see above):
// that link is the target, and is opened as it is. A missing directory is
// left for the open to report.
std::string resolve_for_writing(const std::string& path, std::string& target)
{
    constexpr int kMaxLinks = 40;  // as the kernel's own limit
    int links = 0;
    std::string resolved = path.starts_with('/') ? "/" : "";  // holds no symbolic link
    std::vector<std::string> pending;                         // still to walk, next last
    push_components(path, pending);
    std::string final_link;  // the link that named the last component, if one did
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == "..") {
            const std::size_t slash = resolved.rfind('/');
            if (resolved.empty() || resolved.ends_with(".."))
                resolved = joined(resolved, "..");
            else if (resolved != "/")
                resolved = slash == std::string::npos ? "" : (slash == 0 ? "/" : resolved.substr(0, slash));
            continue;
        }
        const std::string next = joined(resolved, name);
        struct stat info;
        if (::lstat(next.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return system_error("cannot examine");
            if (!pending.empty() || final_link.empty()) {
                target = next;
                for (auto rest = pending.rbegin(); rest != pending.rend(); ++rest)
                    target = joined(target, *rest);
                return {};
            }
            if (leads_to_pathless_object(final_link)) {
                target = final_link;
                return {};
            }
            return "is a symbolic link to a missing file";
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = next;
            continue;
        }
        if (++links > kMaxLinks)
            return "has too many levels of symbolic links";
        if (!may_follow(resolved, info))
            return (pending.empty() ? std::string("is") : "goes through " + next + ",") +
                   " a symbolic link in a shared directory (sticky and world-writable) that belongs to someone "
                   "else; it is not followed, as anyone could have planted it there";
        char link[PATH_MAX];
        const ssize_t length = ::readlink(next.c_str(), link, sizeof link - 1);
        if (length < 0)
            return system_error("cannot read the symbolic link");
        const std::string destination(link, static_cast<std::size_t>(length));
        if (pending.empty())
            final_link = next;
        if (destination.starts_with('/'))
            resolved.assign(1, '/');
        push_components(destination, pending);
    }
    target = resolved.empty() ? "." : resolved;
    return {};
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

// Copies the extended attributes of the file at `from` (an access control
// list, a label, a user's tags) to the open file `to`, as far as the system
// lets this process set them; one it refuses is left out.
void keep_extended_attributes([[maybe_unused]] const std::string& from, [[maybe_unused]] int to)
{
#if defined(__linux__)
    std::vector<char> names(1024);
    ssize_t listed;
    while ((listed = ::listxattr(from.c_str(), names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(2 * names.size());
    std::vector<char> value(1024);
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        ssize_t length;
        while ((length = ::getxattr(from.c_str(), name, value.data(), value.size())) < 0 && errno == ERANGE)
            value.resize(2 * value.size());
        if (length >= 0)
            static_cast<void>(::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0));
    }
#endif
}

// What the replacement inherits from the file it replaces: its permissions
// and extended attributes and, where we may set them (running as root, say),
// its owner and group.
struct Inherited {
    mode_t mode;
    const struct stat* original;  // null for a new file
    const std::string* original_path;
};

struct TempFile {
    FileDescriptor file;
    std::string dir;   // where it lies
    std::string name;  // empty while it has none
};

// A short name, so that a target whose own name is near the system's limit
// still gets one.
std::string temp_name_for(const std::string& target, unsigned attempt)
{
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return dir + ".fwgui-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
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
    if (inherited.original != nullptr)
        keep_extended_attributes(*inherited.original_path, temp.file.fd);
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

// Takes the lock on fd, calling `waiting` once if another run holds it
// for longer than a moment.
bool lock_exclusive(int fd, const std::function<void()>& waiting)
{
    constexpr int kPolls = 20;         // a moment: a second, polled
    constexpr useconds_t kPoll = 50000;
    for (int poll = 0; poll < kPolls; ++poll) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        ::usleep(kPoll);
    }
    if (waiting)
        waiting();
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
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

FileRead read_file_for_update(const std::string& path, std::uint64_t max_size, FileLock& lock,
                              const std::function<void()>& waiting)
{
    bool told = false;  // the waiting note is given once, however often the run starts over
    const std::function<void()> wait_once = [&] {
        if (!told && waiting)
            waiting();
        told = true;
    };
    // A run that waited for the lock finds the file it locked renamed over
    // by the run before it; it then starts again on the new file.
    for (;;) {
        std::string target;
        if (std::string error = resolve_for_writing(path, target); !error.empty())
            return FileRead{{}, error};
        struct stat info;
        if (::stat(target.c_str(), &info) != 0)
            return FileRead{{}, system_error("cannot open")};
        const FileKind kind = kind_of(info);
        if (kind == FileKind::directory)
            return FileRead{{}, "is a directory, not a file"};
        if (kind != FileKind::regular)
            return FileRead{{}, "is not a file on disk (a pipe, a FIFO or a device): it cannot be replaced"};
        if (std::string error = check_single_name(info); !error.empty())
            return FileRead{{}, error};
        // Opening for writing is itself the check that an in-place write could be made.
        FileDescriptor file{::open(target.c_str(), O_RDWR | O_CLOEXEC)};
        if (file.fd < 0)
            return FileRead{{}, system_error("cannot open for writing")};
        if (!lock_exclusive(file.fd, wait_once))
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
        return write_through_rename(target, Inherited{default_file_mode(), nullptr, nullptr}, bytes);
    }
    const FileKind kind = kind_of(info);
    if (kind == FileKind::directory)
        return "is a directory, not a file";
    if (const int fd = standard_stream_of(info); fd >= 0)
        return write_fully(fd, bytes) ? std::string() : system_error("cannot write");
    if (kind != FileKind::regular)
        return write_directly(target, bytes);
    if (std::string error = check_replaceable(target, info); !error.empty())
        return error;
    return write_through_rename(target, Inherited{info.st_mode & 07777, &info, &target}, bytes);
}

FileFacts examine_file(const std::string& path)
{
    FileFacts facts;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        facts.kind = errno == ENOENT ? FileKind::missing : FileKind::unknown;
        return facts;
    }
    facts.kind = kind_of(info);
    facts.standard_output = stream_is(STDOUT_FILENO, info);
    facts.standard_error = stream_is(STDERR_FILENO, info);
    return facts;
}

std::string path_refusal(const std::string& path)
{
    // "name/" and "name/." name a directory: the system would not open a
    // file through them, and the tool must not replace "name" either.
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (path.empty() || !(last.empty() || last == "." || last == ".."))
        return {};
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "is a directory, not a file";
    if (last.empty())
        return "ends in a slash, which names a directory, not a file: leave the slash out to name a file";
    return "ends in \"" + last + "\", which names a directory, not a file";
}

std::vector<std::string> expand_wildcards(const std::string& word)
{
    return {word};  // the shell has expanded them
}

void open_missing_standard_streams()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is fd itself, as the ones below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            ::_exit(2);  // nowhere to say so; nothing has been touched
        g_stream_opened_here[fd] = true;
    }
}

bool write_text(std::FILE* stream, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat info_a;
    struct stat info_b;
    return ::stat(a.c_str(), &info_a) == 0 && ::stat(b.c_str(), &info_b) == 0 &&
           info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

}  // namespace fwgui
