// Files, locks and interrupts: the little the modes need from the operating
// system, with one implementation per platform (platform_posix.cpp,
// platform_windows.cpp). Paths are UTF-8. Errors come back as text fit to
// follow "fwgui: FILE: ".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fwgui {

struct FileRead {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty on success
};

// Reads a whole file; a file larger than max_size is refused unread.
FileRead read_whole_file(const std::string& path, std::uint64_t max_size);

// A whole file's bytes, to be read and not changed. A regular file is mapped
// into memory where the system allows (POSIX): its pages then come straight
// from the system's file cache, where reading it would copy every byte into
// pages new to the process. Anything else (a FIFO, standard input, a system
// without mapping) is read whole into `copy`.
struct FileView {
    std::span<const std::uint8_t> bytes;
    std::vector<std::uint8_t> copy;  // the bytes, where they were read rather than mapped
    void* mapping = nullptr;  // where bytes were mapped, if they were
    FileView() = default;
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
};

// Opens path into view, empty before the call; a file larger than max_size
// is refused unread. Returns an empty string on success, else what went
// wrong. A mapped file that another program truncates while it is mapped
// cannot be read past its new end: the process then prints "fwgui: PATH:
// the file shrank while it was being read" on standard error, removes the
// temporary file of a replacement in progress, and exits with status 2.
std::string view_whole_file(const std::string& path, std::uint64_t max_size, FileView& view);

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
// the run before it wrote. Refuses what write_file_replacing would refuse.
// A path that is not a regular file is read as it is, without a lock.
FileRead read_file_for_update(const std::string& path, std::uint64_t max_size, FileLock& lock);

// Replaces the file at path with bytes. A regular file (or a missing one) is
// written to a temporary file in the same directory, flushed and renamed over
// it, keeping its permissions (and owner, where allowed); a symbolic link
// keeps pointing at the updated file. Refused: a file the caller could not
// open for writing, one with other hard links, and a symbolic link that the
// kernel's protected-symlinks rule would not follow. Any other kind of file
// (FIFO, device), and whatever standard output or standard error is
// connected to, is written directly. Returns an empty string on success, else
// what went wrong; on failure a regular target is left as it was and no
// temporary file remains.
std::string write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Whether path names what standard output is connected to (/dev/stdout, say).
bool is_standard_output(const std::string& path);

// Whether both paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);

// Makes INT, TERM, HUP and PIPE remove the temporary file of a replacement
// in progress before the process dies of them. Called once, by main.
void install_interrupt_cleanup();

}  // namespace fwgui
