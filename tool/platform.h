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
// held the lock for a moment. Refuses what write_file_replacing would refuse.
// A path that is not a regular file is read as it is, without a lock.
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

// Why the platform refuses path for any use (on Windows: a reserved device
// name such as AUX or com1.txt), or empty.
std::string path_refusal(const std::string& path);

// Whether path names what standard output is connected to (/dev/stdout, say).
bool is_standard_output(const std::string& path);

// Whether path names an existing regular file (following symbolic links).
bool is_existing_regular_file(const std::string& path);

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
