// The fwgui command-line tool: entry, the two modes, whole-file reading and
// writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace fwgui {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailure = 2;

// The image header field that, times 8, gives the block's byte offset, and
// the field that holds the block's CRC-16; both 16-bit little endian.
inline constexpr std::size_t kGuiOffsetField = 0x16;
inline constexpr std::size_t kGuiCrcField = 0x26;
inline constexpr std::size_t kHeaderFieldsEnd = kGuiCrcField + 2;

// CRC-16/MODBUS of bytes, continuing from start (0xFFFF for a fresh CRC).
std::uint16_t crc16(std::uint16_t start, std::span<const std::uint8_t> bytes);

struct FileRead {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty on success
};

// Reads a whole file; a file larger than max_size is refused unread.
FileRead read_whole_file(const std::string& path, std::uint64_t max_size);

// Replaces the file at path with bytes. A regular file (or a missing one) is
// written to a temporary file in the same directory, flushed and renamed over
// it, keeping its permissions (and owner, where allowed); a symbolic link
// keeps pointing at the updated file. Any other kind of file (FIFO, device), and whatever standard output
// or standard error is connected to, is written directly. Returns an
// empty string on success, else what went wrong; on failure a regular target
// is left as it was and no temporary file remains.
std::string write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Whether path names what standard output is connected to (/dev/stdout, say).
bool is_standard_output(const std::string& path);

// Whether both paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);

// Where a mode writes its result line and its failure messages.
struct Console {
    std::FILE* out;
    std::FILE* err;
};

// The usage text, on standard output.
void print_usage(const char* program_name);

// The modes; each returns the exit status.
int run_extract(const Console& console, const std::string& image_path, const std::string& gui_path);
int run_inject(const Console& console, const std::string& image_path, const std::string& gui_path);

// The entry: checks the argument count and runs the mode the second argument picks.
int run_fwgui(int argc, char** argv);

}  // namespace fwgui
