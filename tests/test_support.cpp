/*
 * Builds test inputs and runs the fwgui executable: byte and file helpers, synthetic firmware
 * images holding a GUI-data block at a chosen offset, self-removing temporary directories, and
 * child processes, with Windows and POSIX branches. A run creates a TempDir for the child's out
 * and err files and starts the child with its standard handles redirected to them. It then waits
 * for the child and passes the raw result of wait_for through exit_code_of. Both files are read
 * back before the TempDir removes them on return.
 */
#include "test_support.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <fwgui/image.h>

namespace fwgui::test {

// make_image places these 40 bytes whole, so an image of offset + 40 bytes ends exactly where the
// block ends; the truncation tests cut into it from there.
const Bytes kExampleBlock = {0xA0, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x1B, 0x00, 0x00,
                             0x00, 0x20, 0xE3, 0x18, 0xC5, 0x40, 0x90, 0x1C, 0x59, 0x40,
                             0xE8, 0x04, 0x58, 0x18, 0x7C, 0x8D, 0xDA, 0x55, 0x18, 0x00,
                             0x00, 0x00, 0xC0, 0x08, 0x00, 0xE0, 0x0A, 0x01, 0x23, 0xD8};

// Each char becomes one byte, with no terminating zero; bytes above 0x7F keep their bit pattern
// through the conversion.
Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened leaves the stream failed, the two iterators then meet at once,
    // and the result is empty, the same as for an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes)
{
    // trunc discards earlier content, so a shorter write leaves no old tail behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes gui_data_file(const std::string& name)
{
    // FWGUI_TEST_DATA gives the data directory, and the name is appended to it as a relative
    // component.
    const std::filesystem::path path = std::filesystem::path(FWGUI_TEST_DATA) / name;
    Bytes bytes = read_file(path);
    // Because read_file returns an empty vector both for a missing file and for an empty one, both
    // cases stop the program here.
    if (bytes.empty()) {
        std::fprintf(stderr, "test data missing or empty: %s\n", path.string().c_str());
        std::abort();
    }
    return bytes;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed, unsigned symbols)
{
    // The standard fixes std::mt19937's sequence, so a given seed yields the same bytes on every
    // platform and every run.
    std::mt19937 rng(seed);
    Bytes bytes(size);
    // rng() % symbols maps each draw into 0..symbols-1: with 16 symbols every byte is 0..15, and
    // the default of 256 keeps the draw's low byte.
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(rng() % symbols);
    return bytes;
}

Bytes make_image(std::size_t size, std::uint32_t offset, const Bytes& block)
{
    // The filler's seed is the offset XORed with a constant, so images with different offsets get
    // different filler, and each image stays reproducible; the filler uses all 256 byte values.
    Bytes image = random_bytes(size, offset ^ 0x5eed);
    // The 16-bit field at 0x16-0x17 holds offset / 8, low byte first: offset 24 stores 3 and 0,
    // and offset 0x8000 stores 0x00 and 0x10. An offset that is no multiple of 8 loses its
    // remainder, and the image must be longer than 0x17 bytes.
    image[0x16] = static_cast<std::uint8_t>(offset / 8);
    image[0x17] = static_cast<std::uint8_t>(offset / 8 >> 8);
    // The block overwrites the filler from offset onward, so offset + block.size() must not exceed
    // size; a low offset such as 0x20 lets the block cover header bytes.
    std::copy(block.begin(), block.end(), image.begin() + offset);
    // Where the CRC field lies clear of the block, it holds the block's CRC,
    // as in a sound image.
    if (size >= kHeaderFieldsEnd && offset >= kHeaderFieldsEnd) {
        // crc16 starts from 0xFFFF and covers exactly the block's bytes; when the condition fails,
        // the CRC bytes keep whatever filler or block bytes lie there.
        const std::uint16_t crc = crc16(0xFFFF, block);
        // Stored low byte first.
        image[kGuiCrcField] = static_cast<std::uint8_t>(crc);
        image[kGuiCrcField + 1] = static_cast<std::uint8_t>(crc >> 8);
    }
    return image;
}

std::vector<std::string> names_in(const std::filesystem::path& dir)
{
    // directory_iterator lists only the directory's own entries, never '.', '..' or the contents
    // of subdirectories, and it throws if dir cannot be opened.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory order varies between file systems, so the names are sorted before a test compares
    // them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t entries_in(const std::filesystem::path& dir)
{
    // Counts the same top-level entries, so a leftover temporary file or a file created by mistake
    // changes the count.
    return names_in(dir).size();
}

// ---- Temporary directories and child processes, per platform ----

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing; a directory that cannot be
    // removed is left in place without a report.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

namespace {

// Runs fwgui to its end in a scratch directory of its own.
RunResult run_to_end(const std::vector<std::string>& args, std::optional<unsigned> uid)
{
    // scratch outlives the child's run and the two reads below, and removes the captured out and
    // err files on return.
    TempDir scratch;
#ifndef _WIN32
    if (uid)  // the other user writes its output there
        ::chmod(scratch.path.c_str(), 0777);
#endif
    const Child child = spawn_fwgui(args, scratch.path, uid);
    RunResult result;
    // On POSIX systems wait_for returns a raw status, so the value only means an exit code after
    // exit_code_of; a child ended by a signal gives -1.
    result.status = exit_code_of(wait_for(child));
    // The files are read after the wait, once the child has finished writing them; each byte
    // becomes one char of the result strings.
    const Bytes out = read_file(child.out);
    const Bytes err = read_file(child.err);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

}  // namespace

RunResult run_fwgui(const std::vector<std::string>& args)
{
    // With no uid, the child runs as the test program's own user.
    return run_to_end(args, std::nullopt);
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& text)
{
    // An empty input returns early, because MultiByteToWideChar treats a zero length as an error.
    if (text.empty())
        return {};
    // The first call has no output buffer and returns the number of wide characters needed; the
    // second converts into a string of exactly that size.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// One argument as the C runtime's parser reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring quoted(const std::wstring& argument)
{
    // Every argument is quoted, even one without spaces, so an empty argument reaches the child as
    // an empty string instead of vanishing. Backslashes are counted and held back until the next
    // character shows whether they precede a quote.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1, so the quote stays literal and a\"b is
        // written as a\\\"b; before any other character they stay as they were, so a\b stays a\b.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition)
{
    // bInheritHandle TRUE lets a child created with inheritance on receive the handle. The sharing
    // flags let it coexist with other opens of the same file. On failure CreateFileW returns
    // INVALID_HANDLE_VALUE, which spawn_with skips when it closes handles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TempDir::TempDir()
{
    // create_directory returns false when the name already exists, so the loop draws another
    // number until it makes a new directory; other errors throw out of the constructor.
    std::random_device random;
    for (;;) {
        path = std::filesystem::temp_directory_path() / ("fwgui-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(path))
            return;
    }
}

namespace {

// fwgui started with the three standard handles given (each closed here).
Child spawn_with(const std::vector<std::string>& args, const Child& files, HANDLE in, HANDLE out, HANDLE err)
{
    // The out and err paths are copied; process stays -1 when CreateProcessW fails, and wait_for
    // then reports -1.
    Child child = files;
    std::wstring command = quoted(widen(FWGUI_EXE));
    for (const std::string& arg : args)
        command += L" " + quoted(widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessW needs a writable command buffer, hence command.data(); inheritance is on so
    // that the three standard handles reach fwgui.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        // Only the process handle is kept, and the thread handle is closed at once.
        CloseHandle(process.hThread);
        child.process = reinterpret_cast<std::intptr_t>(process.hProcess);
    }
    // The parent closes its copies whether or not the process started, so the child is left as
    // their only holder; a null handle stands for a stream the child starts without.
    for (const HANDLE handle : {in, out, err})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    return child;
}

}  // namespace

Child spawn_fwgui(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                  std::optional<unsigned> uid)
{
    if (uid)
        std::abort();  // no second user here: the tests that need one skip first
    // CREATE_ALWAYS truncates out and err, and NUL serves as an empty standard input.
    const Child files{-1, scratch / "out", scratch / "err"};
    return spawn_with(args, files, inheritable("NUL", GENERIC_READ, OPEN_EXISTING),
                      inheritable(files.out, GENERIC_WRITE, CREATE_ALWAYS),
                      inheritable(files.err, GENERIC_WRITE, CREATE_ALWAYS));
}

RunResult run_fwgui_with_stream(const std::vector<std::string>& args, int fd, const std::string& path)
{
    TempDir scratch;
    const Child files{-1, scratch.path / "out", scratch.path / "err"};
    // All three default handles are opened first; then the one at index fd, which must be 0, 1 or
    // 2, is closed and replaced.
    HANDLE streams[3] = {inheritable("NUL", GENERIC_READ, OPEN_EXISTING),
                         inheritable(files.out, GENERIC_WRITE, CREATE_ALWAYS),
                         inheritable(files.err, GENERIC_WRITE, CREATE_ALWAYS)};
    CloseHandle(streams[fd]);
    // An empty path leaves that stream with no handle at all. Otherwise the path is read as UTF-8
    // and opened with OPEN_EXISTING, so the file must already exist. With fd 1 and an empty path,
    // the out file is still created but stays empty.
    streams[fd] = path.empty() ? nullptr
                               : inheritable(std::filesystem::path(std::u8string(path.begin(), path.end())),
                                             fd == 0 ? GENERIC_READ : GENERIC_WRITE, OPEN_EXISTING);
    const Child child = spawn_with(args, files, streams[0], streams[1], streams[2]);
    RunResult result;
    // As in run_to_end, the result is taken after the wait, and scratch removes the files on
    // return.
    result.status = exit_code_of(wait_for(child));
    const Bytes out = read_file(files.out);
    const Bytes err = read_file(files.err);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

int wait_for(const Child& child)
{
    // -1 marks a child whose process was never created.
    if (child.process == -1)
        return -1;
    const HANDLE process = reinterpret_cast<HANDLE>(child.process);
    // Blocks with no timeout; the handle is closed afterwards, so each Child is waited for once.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

int exit_code_of(int status)
{
    // On Windows wait_for already returns the exit code, so it passes through unchanged.
    return status;
}

void kill_hard(const Child& child)
{
    // TerminateProcess ends the child without letting it run any cleanup, and wait_for then
    // returns 137.
    TerminateProcess(reinterpret_cast<HANDLE>(child.process), 137);
}

#else

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place and creates a directory of that unique name
    // with mode 0700; data() gives it the writable buffer it needs.
    std::string pattern = (std::filesystem::temp_directory_path() / "fwgui-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
}

namespace {

// fwgui's argument vector, made before a fork (a child of a process with
// threads should not allocate); `words` holds the strings it points to.
std::vector<char*> fwgui_argv(const std::vector<std::string>& args, std::vector<std::string>& words)
{
    // argv[0] is the executable's path, which execv also uses as the program to run.
    words = {FWGUI_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into the strings of words, so words must outlive argv and must not change
    // after this.
    for (std::string& word : words)
        argv.push_back(word.data());
    // execv needs the vector to end with a null pointer.
    argv.push_back(nullptr);
    return argv;
}

// A standard stream of the child set up otherwise: stream `fd` opened on
// `path`, or closed when path is empty, or made a copy of the descriptor
// `source` when that is set. No stream is changed for fd -1.
struct StreamChange {
    int fd = -1;
    const char* path = nullptr;
    int source = -1;
};

// In a forked child: fwgui, reading /dev/null, writing to `out` and `err`,
// as another user when `uid` is set.
[[noreturn]] void exec_fwgui(std::vector<char*>& argv, int out, int err, std::optional<unsigned> uid,
                             StreamChange change = {})
{
    // /dev/null is opened in the child after the fork, so the parent's descriptors stay as they
    // were.
    const int in = ::open("/dev/null", O_RDONLY);
    // out and err are the results of open calls made in the child, so a failed open arrives here
    // as -1; any failure ends the child with 126 before fwgui starts.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        ::_exit(126);
    // After dup2 the original numbers are no longer needed; numbers 0 to 2 are left open because
    // such a descriptor is now itself a standard stream.
    for (const int opened : {in, out, err})
        if (opened > 2)
            ::close(opened);
    // In the descriptor-copy case the source, such as a pipe's read end, becomes stream fd, and
    // its original number is closed.
    if (change.fd >= 0 && change.source >= 0) {
        if (::dup2(change.source, change.fd) < 0)
            ::_exit(126);
        ::close(change.source);
    } else if (change.fd >= 0) {
        ::close(change.fd);
        // The stream was closed first, so the open below usually gets that lowest free number and
        // needs no dup2. An empty path leaves the stream closed, and fwgui's writes to it then
        // fail with EBADF.
        if (*change.path != '\0') {
            // Without O_CREAT the file must already exist, and without O_TRUNC writing starts at
            // offset 0 over any bytes already there.
            const int opened = ::open(change.path, change.fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened < 0 || (opened != change.fd && (::dup2(opened, change.fd) < 0 || ::close(opened) != 0)))
                ::_exit(126);
        }
    }
    // setgroups must come first and setuid last, because after setuid the process can no longer
    // change its groups or group id; the group id is set to the same number as the user id. 126
    // marks a setup failure and 127 a failed execv, so the two can be told apart.
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0))
        ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

Child spawn_fwgui(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                  std::optional<unsigned> uid)
{
    // process starts at -1 and later takes the pid.
    Child child{-1, scratch / "out", scratch / "err"};
    std::vector<std::string> words;
    // The argument vector is built before the fork, so the child only calls open, dup2, close and
    // exec.
    std::vector<char*> argv = fwgui_argv(args, words);
    const pid_t pid = ::fork();
    // The child opens out and err before exec_fwgui switches users, so both files are created as
    // the test program's user, with the umask applied to 0666.
    if (pid == 0)
        exec_fwgui(argv, ::open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
                   ::open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), uid);
    child.process = pid;
    return child;
}

PipedRun run_fwgui_into_pipe(const std::vector<std::string>& args, const std::filesystem::path& err)
{
    int ends[2];
    // If pipe fails, the run returns empty output and status -1 without starting fwgui.
    if (::pipe(ends) != 0)
        return {};
    std::vector<std::string> words;
    std::vector<char*> argv = fwgui_argv(args, words);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        // The child drops the read end before exec, and the write end becomes fwgui's standard
        // output.
        exec_fwgui(argv, ends[1], ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), std::nullopt);
    }
    ::close(ends[1]);
    // Once the parent's own write end is closed, read returns 0 as soon as fwgui no longer holds
    // the pipe. Reading to the end before waiting keeps fwgui from blocking on a full pipe.
    PipedRun run;
    std::uint8_t chunk[4096];
    // Reads until end of file, retries a read that a signal interrupted, and stops on any other
    // error.
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) != 0;)
        if (got > 0)
            run.out.insert(run.out.end(), chunk, chunk + got);
        else if (errno != EINTR)
            break;
    ::close(ends[0]);
    run.status = exit_code_of(wait_for(Child{pid, {}, {}}));
    return run;
}

int wait_for(const Child& child)
{
    int status = 0;
    // waitpid is retried when a signal interrupts it, and the raw status goes back for
    // exit_code_of.
    while (::waitpid(static_cast<pid_t>(child.process), &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int exit_code_of(int status)
{
    // exit(2) gives a status whose WEXITSTATUS is 2; a child ended by SIGKILL is not WIFEXITED and
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL cannot be caught or ignored, so the child gets no chance to finish a write or remove a
// temporary file.
void kill_hard(const Child& child)
{
    ::kill(static_cast<pid_t>(child.process), SIGKILL);
}

RunResult run_fwgui_with_stream(const std::vector<std::string>& args, int fd, const std::string& path)
{
    // Follows the same flow as run_to_end, except that the chosen stream is changed in the child
    // after out and err are in place, so the change overrides them.
    TempDir scratch;
    const std::filesystem::path out = scratch.path / "out";
    const std::filesystem::path err = scratch.path / "err";
    std::vector<std::string> words;
    std::vector<char*> argv = fwgui_argv(args, words);
    const pid_t pid = ::fork();
    // path.c_str() stays valid in the child, which has a copy of the parent's memory; source is
    // left at -1, so the path case applies.
    if (pid == 0)
        exec_fwgui(argv, ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
                   ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), std::nullopt,
                   StreamChange{fd, path.c_str()});
    RunResult result;
    result.status = exit_code_of(wait_for(Child{pid, out, err}));
    const Bytes out_bytes = read_file(out);
    const Bytes err_bytes = read_file(err);
    result.out.assign(out_bytes.begin(), out_bytes.end());
    result.err.assign(err_bytes.begin(), err_bytes.end());
    return result;
}

RunResult run_fwgui_with_input(const std::vector<std::string>& args, const Bytes& input)
{
    int ends[2];
    if (input.size() > 65536 || ::pipe(ends) != 0)
        std::abort();  // more than a pipe holds would block this writer
    // The whole input goes into the pipe before fwgui starts, and a short write aborts. Closing
    // the write end next means fwgui sees end of file right after the input.
    if (::write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::abort();
    ::close(ends[1]);
    TempDir scratch;
    const std::filesystem::path out = scratch.path / "out";
    const std::filesystem::path err = scratch.path / "err";
    std::vector<std::string> words;
    std::vector<char*> argv = fwgui_argv(args, words);
    const pid_t pid = ::fork();
    // Passing the read end as source makes the pipe fwgui's standard input in place of /dev/null.
    if (pid == 0)
        exec_fwgui(argv, ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
                   ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), std::nullopt,
                   StreamChange{0, nullptr, ends[0]});
    ::close(ends[0]);
    // The parent has closed its read end by this point, so the child's copy is the pipe's only
    // reader.
    RunResult result;
    result.status = exit_code_of(wait_for(Child{pid, out, err}));
    const Bytes out_bytes = read_file(out);
    const Bytes err_bytes = read_file(err);
    result.out.assign(out_bytes.begin(), out_bytes.end());
    result.err.assign(err_bytes.begin(), err_bytes.end());
    return result;
}

RunResult run_fwgui_as(unsigned uid, const std::vector<std::string>& args)
{
    // run_to_end opens the scratch directory to every user before starting the child under this
    // uid.
    return run_to_end(args, uid);
}

#endif

}  // namespace fwgui::test
