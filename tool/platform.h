// Files, locks, standard streams and interrupts: the little the modes need
// from the operating system, with one implementation per platform
// (platform_posix.cpp, platform_windows.cpp). Paths are UTF-8. Errors come
// back as text fit to follow "fwgui: FILE: ".
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fwgui {

struct FileRead {
    std::vector<std::uint8_t> bytes;
    std::string error;          // empty on success
    std::uint64_t too_large = 0;  // the size of a file refused unread as too large
};

// What a path names, decided here once for every role: the image, the GUI
// data, the output. Symbolic links are followed.
enum class FileKind {
    missing,    // nothing there yet
    regular,    // a file on disk: read whole, and replaced through a temporary file
    directory,
    stream,     // a pipe, a FIFO or a socket: read until it ends, written as it is
    device,     // a terminal, the null device, a disk, a serial port: read and written as it is
    unknown,    // cannot be examined (a directory on the way cannot be searched): opening it says why
};

struct FileFacts {
    FileKind kind = FileKind::unknown;
    // Standard output or standard error was connected to this very file, pipe
    // or device when the run started (not a stream that the tool opened on
    // the null device itself).
    bool standard_output = false;
    bool standard_error = false;
};

FileFacts examine_file(const std::string& path);

// Reads a whole file with bounded reads; a file larger than max_size is
// refused unread, and a stream (a FIFO, standard input) that goes past it is
// refused as soon as it does.
FileRead read_whole_file(const std::string& path, std::uint64_t max_size);

// An exclusive lock on a file, held until the object goes.
struct FileLock {
    std::intptr_t handle = -1;  // a descriptor or a HANDLE
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
};

// Reads a file that is about to be replaced, holding an exclusive lock on it
// in `lock` so that concurrent runs take turns; a run that waited reads what
// the run before it wrote, and `waiting` is called once if another run has
// held the lock for a moment. Refuses what write_file_replacing would refuse,
// and anything that is not a regular file: it could not be replaced.
FileRead read_file_for_update(const std::string& path, std::uint64_t max_size, FileLock& lock,
                              const std::function<void()>& waiting);

// Replaces the file at path with bytes. A regular file (or a missing one) is
// written to a temporary file in the same directory, flushed and renamed over
// it, keeping its permissions (and owner and extended attributes, where
// allowed); a symbolic link keeps pointing at the updated file. Refused: a
// file the caller could not open for writing, one with other hard links, and
// a path through a symbolic link that the kernel's protected-symlinks rule
// would not follow. Any other kind of file (FIFO, device), and whatever
// standard output or standard error was connected to when the run started,
// is written directly. Returns an empty string on success, else what went
// wrong; on failure a regular target is left as it was and no temporary file
// remains.
std::string write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Why the platform refuses path for any use, or empty: a path that names a
// directory by its form (a trailing slash, a last part "." or ".."); on
// Windows also a name that Windows maps to a device (AUX, com1.txt, COM1:,
// aux.bin:x) and a name Windows cannot hold (out?.bin, a|b.bin).
std::string path_refusal(const std::string& path);

// Whether path names what standard output is connected to (/dev/stdout, say).
inline bool is_standard_output(const std::string& path)
{
    return examine_file(path).standard_output;
}

// Whether path names an existing regular file (following symbolic links).
inline bool is_existing_regular_file(const std::string& path)
{
    return examine_file(path).kind == FileKind::regular;
}

// The files a command-line word names where a list of files is expected
// (--check): on Windows, where the shell leaves wildcards to the program, *
// and ? in its last part are expanded as Windows console programs do (the
// word itself when nothing matches); elsewhere the word as it is.
std::vector<std::string> expand_wildcards(const std::string& word);

// Whether both paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);

// Called once, by main, before anything else: a standard stream (0, 1, 2)
// that the caller left closed is opened on the null device, so that no file
// the tool opens can take its number and be mistaken for it.
void open_missing_standard_streams();

// Makes INT, TERM, HUP, QUIT and PIPE (Ctrl-C, a closed console on Windows)
// remove the temporary file of a replacement in progress before the process
// dies of them. Called once, by main.
void install_interrupt_cleanup();

// Writes text to stream (stdout or stderr) as it is; a console on Windows
// gets it as UTF-16, so that any letters show. False if it could not be
// written whole.
bool write_text(std::FILE* stream, const std::string& text);

}  // namespace fwgui
