// Helpers shared by the test files: data files, temporary directories and
// running the fwgui executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fwgui::test {

using Bytes = std::vector<std::uint8_t>;

// The worked example: a 40-byte block that decodes to
// "abcabcXabcYbcabcXbcabcYabcX".
extern const Bytes kExampleBlock;

Bytes bytes_of(const std::string& text);
Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// One of the GUI-like data files in tests/data (gui1.bin ...). A missing file
// ends the test program with a message: a test never passes without its data.
Bytes gui_data_file(const std::string& name);

// Deterministic pseudo-random bytes drawn from an alphabet of `symbols` values.
Bytes random_bytes(std::size_t size, std::uint32_t seed, unsigned symbols = 256);

// A synthetic firmware image of `size` bytes whose GUI-data field points at
// `offset` (a multiple of 8) and that holds `block` there, with the block's
// CRC-16 in the header where the CRC field lies clear of the block.
Bytes make_image(std::size_t size, std::uint32_t offset, const Bytes& block);

// The names in a directory, sorted, and how many there are.
std::vector<std::string> names_in(const std::filesystem::path& dir);
std::size_t entries_in(const std::filesystem::path& dir);

// A fresh directory, removed with everything in it. dir / "name" gives the
// path of a file in it as a string, fit for the tool's command line.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs fwgui with the given arguments (no shell quoting is needed for the
// plain temporary paths the tests use).
RunResult run_fwgui(const std::vector<std::string>& args);

// Where output goes to be thrown away.
#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// The user id tests run fwgui as when they need a second user.
inline constexpr unsigned kOtherUser = 65534;  // nobody

// fwgui started in a child process of its own, standard output and error
// going to files in a scratch directory; as another user when `uid` is set
// (POSIX systems only).
struct Child {
    std::intptr_t process = -1;  // a process id, or a process HANDLE
    std::filesystem::path out;
    std::filesystem::path err;
};
Child spawn_fwgui(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                  std::optional<unsigned> uid = std::nullopt);

// Waits for the child: the raw wait status on POSIX systems, the exit code
// on Windows.
int wait_for(const Child& child);

// The exit code in a status from wait_for, or -1 when the child did not exit
// (killed by a signal).
int exit_code_of(int status);

// Ends the child at once, as KILL or the task manager would.
void kill_hard(const Child& child);

#ifndef _WIN32
// Runs fwgui with its standard output on a pipe and its standard error in
// the file `err`: what came through the pipe, and the exit code.
struct PipedRun {
    Bytes out;
    int status = -1;
};
PipedRun run_fwgui_into_pipe(const std::vector<std::string>& args, const std::filesystem::path& err);
#endif

// Runs fwgui with one standard stream (0, 1 or 2) set up otherwise: opened
// on `path` (for reading, for 0; for writing from its start, else), or
// closed when `path` is empty. The other streams are as for run_fwgui; a
// closed or redirected stream's text is not captured.
RunResult run_fwgui_with_stream(const std::vector<std::string>& args, int fd, const std::string& path);

#ifndef _WIN32
// Runs fwgui with `input` waiting on its standard input, a pipe whose other
// end is closed (at most 64 KiB, what a pipe holds).
RunResult run_fwgui_with_input(const std::vector<std::string>& args, const Bytes& input);
#endif

#ifndef _WIN32
// Runs fwgui as another user and waits for it.
RunResult run_fwgui_as(unsigned uid, const std::vector<std::string>& args);
#endif

}  // namespace fwgui::test
