// Files, locks and interrupts on Windows, with the same promises as on POSIX
// systems and the platform's own means.
//
// A disk file is never rewritten in place: the new contents go to a
// temporary file beside it, opened for deletion on close, so that however
// the run ends before it is complete (an error, Ctrl-C, Ctrl-Break, a closed
// console window, the task manager) the system removes it. Once it is
// written and flushed (FlushFileBuffers), the deletion is called off, the
// file takes the old one's attributes and MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH puts it in place in one
// step. A console event that arrives during that last step waits for it.
//
// Before a file is replaced, the checks that an in-place write would have
// made stand in for it: the caller must be able to open the file for
// writing (a read-only file is refused) and it must have no other hard link.
//
// Runs on one image take turns through a named mutex that belongs to the
// file (its volume serial number and file index): a byte-range lock would
// need a handle on the image, and an open handle keeps MoveFileExW from
// replacing it. A run that waited finds the image replaced by the run before
// it, and starts again on the new file.
//
// Paths arrive as UTF-8 and are opened with the wide APIs. Consoles, pipes
// and NUL are written directly. A name that Windows reserves for a device
// (AUX, COM1, lpt2.txt, nul.bin: the name before its first dot) is refused
// wherever it appears as the last component: Windows would open the device,
// not a file, and data written there is gone. Only the bare NUL and CON,
// given as the whole path, are taken for what they are.
//
// Text for a console goes out through WriteConsoleW, so that any letters in
// a file's name show as they are; text for a file or a pipe stays UTF-8.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <functional>

#include "platform.h"

namespace fwgui {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The texts of the errors a user meets most are those of the POSIX build, so
// that messages (and the tests that read them) are the same everywhere.
std::string error_text(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    case ERROR_WRITE_PROTECT:
        return "Read-only file system";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "the file is in use by another program";
    default:
        break;
    }
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string("error");
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

std::string system_error(const char* what, DWORD code = GetLastError())
{
    return std::string(what) + ": " + error_text(code);
}

// Closes the handle on every path out of a function.
struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE opened) : handle(opened) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    HANDLE release()
    {
        const HANDLE released = handle;
        handle = INVALID_HANDLE_VALUE;
        return released;
    }
};

constexpr DWORD kMaxChunk = 1u << 30;

bool read_fully(HANDLE file, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(file, data, static_cast<DWORD>(size < kMaxChunk ? size : kMaxChunk), &got, nullptr))
            return false;
        if (got == 0) {
            SetLastError(ERROR_HANDLE_EOF);  // the file shrank while we read it
            return false;
        }
        data += got;
        size -= got;
    }
    return true;
}

bool write_fully(HANDLE file, std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(size < kMaxChunk ? size : kMaxChunk), &put, nullptr))
            return false;
        data += put;
        size -= put;
    }
    return true;
}

// Pipes and consoles cannot tell their size: they are read until they end.
std::string read_stream(HANDLE file, std::uint64_t max_size, std::vector<std::uint8_t>& out)
{
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return {};
            return system_error("cannot read");
        }
        if (got == 0)
            return {};
        if (out.size() + got > max_size)
            return "file is too large (more than " + std::to_string(max_size) + " bytes)";
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
}

FileRead read_handle(HANDLE file, std::uint64_t max_size)
{
    FileRead result;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result.error = read_stream(file, max_size, result.bytes);
        return result;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        result.error = system_error("cannot read");
        return result;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > max_size) {
        result.too_large = static_cast<std::uint64_t>(size.QuadPart);
        result.error = "file is too large (" + std::to_string(size.QuadPart) + " bytes, at most " +
                       std::to_string(max_size) + ")";
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(size.QuadPart));
    if (!read_fully(file, result.bytes.data(), result.bytes.size()))
        result.error = system_error("cannot read");
    return result;
}

bool is_directory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct FileId {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    DWORD links = 0;
    DWORD attributes = 0;
    bool operator==(const FileId& other) const
    {
        return volume == other.volume && index_high == other.index_high && index_low == other.index_low;
    }
};

bool id_of(HANDLE file, FileId& id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.nNumberOfLinks,
                info.dwFileAttributes};
    return true;
}

bool id_of(const std::wstring& path, FileId& id)
{
    const Handle file{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    return file.valid() && GetFileType(file.handle) == FILE_TYPE_DISK && id_of(file.handle, id);
}

// A read-only file cannot be opened for writing; Windows says so for us
// everywhere but under an emulator that runs with a superuser's rights.
std::string read_only_refused()
{
    return "is read-only: clear its read-only attribute (in its Properties, or with attrib -r) and try again";
}

std::string in_use_refused()
{
    return "cannot replace it: the file is in use by another program; close that program and try again";
}

std::string hard_links_refused(DWORD links)
{
    return "has " + std::to_string(links) +
           " hard links; replacing it would leave the other names with the old contents "
           "(copy it to a file of its own first)";
}

// The device that a file name stands for on Windows, or empty: CON, PRN,
// AUX, NUL, COM0-9 and LPT0-9 (also with the superscript digits 1-3), in
// any case, alone or before a dot, with trailing spaces ignored.
std::string reserved_device_name(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::string upper;
    for (const char c : stem)
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (upper == device)
            return upper;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0))
        return {};
    const std::string digit = upper.substr(3);
    const bool plain = digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9';
    const bool superscript = digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
    return plain || superscript ? upper : std::string();
}

// ---- Interrupts -------------------------------------------------------------

// Held from calling off a temporary file's deletion to its rename: a console
// event (which Windows delivers on a thread of its own) waits for it, so the
// process never ends between the two.
SRWLOCK g_commit = SRWLOCK_INIT;

BOOL WINAPI on_console_event(DWORD)
{
    AcquireSRWLockExclusive(&g_commit);
    ReleaseSRWLockExclusive(&g_commit);
    return FALSE;  // on to the default handler, which ends the process
}

struct CommitHeld {
    CommitHeld() { AcquireSRWLockExclusive(&g_commit); }
    ~CommitHeld() { ReleaseSRWLockExclusive(&g_commit); }
    CommitHeld(const CommitHeld&) = delete;
    CommitHeld& operator=(const CommitHeld&) = delete;
};

// ---- The replacement file ---------------------------------------------------

bool delete_on_close(HANDLE file, bool on)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

std::wstring directory_prefix(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A new file beside the target that the system deletes when it is closed,
// whoever closes it.
// Its name is short, so that a target whose own name is near the system's
// limit still gets one.
std::string create_temp(const std::wstring& target, Handle& temp, std::wstring& name)
{
    const std::wstring dir = directory_prefix(target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = dir + L".fwgui-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
        temp.handle = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temp.valid()) {
            if (!delete_on_close(temp.handle, true)) {
                const DWORD code = GetLastError();
                CloseHandle(temp.release());
                DeleteFileW(name.c_str());
                return system_error("cannot create a temporary file beside it", code);
            }
            return {};
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return system_error("cannot create a temporary file beside it");
}

// A file that another program holds open (a virus scanner, an indexer, a
// second fwgui glancing at the image before it waits its turn) cannot be
// replaced; such a hold lasts moments, so the rename is tried again for up to
// a second before the run gives up.
bool move_over(const std::wstring& from, const std::wstring& to)
{
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 50)
            return false;
        Sleep(20);
    }
}

std::string write_through_rename(const std::wstring& target, DWORD attributes, std::span<const std::uint8_t> bytes)
{
    Handle temp;
    std::wstring name;
    if (std::string error = create_temp(target, temp, name); !error.empty())
        return error;
    if (!write_fully(temp.handle, bytes))
        return system_error("cannot write");
    if (!FlushFileBuffers(temp.handle))
        return system_error("cannot flush to disk");
    const CommitHeld held;
    if (!delete_on_close(temp.handle, false))
        return system_error("cannot write");
    CloseHandle(temp.release());
    // From here the file has a name and no automatic deletion: every way out
    // removes it or puts it in place.
    const DWORD kept = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY);
    if (!SetFileAttributesW(name.c_str(), kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept) || !move_over(name, target)) {
        const DWORD code = GetLastError();
        DeleteFileW(name.c_str());
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            // A read-only target was refused before; what still denies the
            // rename is a program that holds the file open.
            const DWORD now = GetFileAttributesW(target.c_str());
            if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_READONLY))
                return read_only_refused();
            return in_use_refused();
        }
        return system_error("cannot replace", code);
    }
    return {};
}

// Whether the path names what standard output is connected to: the console
// (CON, CONOUT$) when standard output is one, or the same disk file.
bool names_standard_output(const std::wstring& path)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(out);
    if (type == FILE_TYPE_CHAR)
        return _wcsicmp(path.c_str(), L"CON") == 0 || _wcsicmp(path.c_str(), L"CONOUT$") == 0;
    FileId a;
    FileId b;
    return type == FILE_TYPE_DISK && id_of(out, a) && id_of(path, b) && a == b;
}

}  // namespace

FileLock::~FileLock()
{
    if (handle != -1) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(handle);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

void install_interrupt_cleanup()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

FileRead read_whole_file(const std::string& path, std::uint64_t max_size)
{
    const std::wstring wide = widen(path);
    if (is_directory(wide))
        return FileRead{{}, "is a directory, not a file"};
    const Handle file{CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file.valid())
        return FileRead{{}, system_error("cannot open")};
    return read_handle(file.handle, max_size);
}

FileRead read_file_for_update(const std::string& path, std::uint64_t max_size, FileLock& lock,
                              const std::function<void()>& waiting)
{
    bool told = false;  // the waiting note is given once, however often the run starts over
    const std::wstring wide = widen(path);
    if (is_directory(wide))
        return FileRead{{}, "is a directory, not a file"};
    for (;;) {
        FileId before;
        {
            const Handle file{CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
            if (!file.valid()) {
                const DWORD code = GetLastError();
                return FileRead{{}, system_error(code == ERROR_ACCESS_DENIED ? "cannot open for writing"
                                                                               : "cannot open",
                                                 code)};
            }
            if (GetFileType(file.handle) != FILE_TYPE_DISK)
                return read_handle(file.handle, max_size);
            if (!id_of(file.handle, before))
                return FileRead{{}, system_error("cannot read")};
        }
        if (before.attributes & FILE_ATTRIBUTE_READONLY)
            return FileRead{{}, read_only_refused()};
        if (before.links > 1)
            return FileRead{{}, hard_links_refused(before.links)};
        const std::wstring name = L"Global\\fwgui-image-" + std::to_wstring(before.volume) + L"-" +
                                  std::to_wstring(before.index_high) + L"-" + std::to_wstring(before.index_low);
        Handle mutex{CreateMutexW(nullptr, FALSE, name.c_str())};
        if (!mutex.valid())
            return FileRead{{}, system_error("cannot lock")};
        constexpr DWORD kMoment = 1000;  // ms before saying that the run waits
        DWORD waited = WaitForSingleObject(mutex.handle, kMoment);
        if (waited == WAIT_TIMEOUT) {
            if (!told && waiting)
                waiting();
            told = true;
            waited = WaitForSingleObject(mutex.handle, INFINITE);
        }
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
            return FileRead{{}, system_error("cannot lock")};
        FileId now;
        if (!id_of(wide, now) || !(now == before)) {
            ReleaseMutex(mutex.handle);
            continue;
        }
        FileRead result = read_whole_file(path, max_size);
        if (!result.error.empty()) {
            ReleaseMutex(mutex.handle);
            return result;
        }
        lock.handle = reinterpret_cast<std::intptr_t>(mutex.release());
        return result;
    }
}

std::string write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes)
{
    const std::wstring wide = widen(path);
    if (is_directory(wide))
        return "is a directory, not a file";
    if (names_standard_output(wide))
        return write_fully(GetStdHandle(STD_OUTPUT_HANDLE), bytes) ? std::string() : system_error("cannot write");
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    {
        const Handle file{CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.valid()) {
            if (GetFileType(file.handle) != FILE_TYPE_DISK)  // a console, a pipe, NUL
                return write_fully(file.handle, bytes) ? std::string() : system_error("cannot write");
            FileId id;
            if (!id_of(file.handle, id))
                return system_error("cannot examine");
            if (id.links > 1)
                return hard_links_refused(id.links);
            if (id.attributes & FILE_ATTRIBUTE_READONLY)
                return read_only_refused();
            attributes = id.attributes;
        } else {
            const DWORD code = GetLastError();
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
                return system_error("cannot open for writing", code);
        }
    }
    return write_through_rename(wide, attributes, bytes);
}

bool is_standard_output(const std::string& path)
{
    return names_standard_output(widen(path));
}

bool is_existing_regular_file(const std::string& path)
{
    const std::wstring wide = widen(path);
    if (is_directory(wide))
        return false;
    const Handle file{CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
    return file.valid() && GetFileType(file.handle) == FILE_TYPE_DISK;
}

std::string path_refusal(const std::string& path)
{
    if (_stricmp(path.c_str(), "NUL") == 0 || _stricmp(path.c_str(), "CON") == 0)
        return {};
    const std::size_t slash = path.find_last_of("\\/:");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const std::string device = reserved_device_name(name); !device.empty())
        return "names the Windows device " + device + ", not a file: Windows would send the data there; "
               "choose another name";
    return {};
}

void open_missing_standard_streams()
{
    // A process started without a standard stream has none to write to;
    // the C runtime's stream is pointed at NUL so that writes to it fail
    // no more than they would on a console.
    const struct {
        DWORD id;
        std::FILE* stream;
        const char* mode;
    } streams[] = {{STD_INPUT_HANDLE, stdin, "rb"}, {STD_OUTPUT_HANDLE, stdout, "wb"}, {STD_ERROR_HANDLE, stderr, "wb"}};
    for (const auto& s : streams) {
        const HANDLE handle = GetStdHandle(s.id);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            static_cast<void>(std::freopen("NUL", s.mode, s.stream));
    }
}

bool write_text(std::FILE* stream, const std::string& text)
{
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if ((stream == stdout || stream == stderr) && handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = widen(text);
        DWORD written = 0;
        return wide.empty() ||
               (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
                written == wide.size());
    }
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0)
        return true;
    if (errno == 0)
        errno = EIO;
    return false;
}

bool same_file(const std::string& a, const std::string& b)
{
    FileId id_a;
    FileId id_b;
    return id_of(widen(a), id_a) && id_of(widen(b), id_b) && id_a == id_b;
}

}  // namespace fwgui
