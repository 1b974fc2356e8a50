// Files, locks and interrupts on Windows, with the same promises as on POSIX
// systems and the platform's own means.
//
// A disk file is never rewritten in place: the new contents go to a
// temporary file beside it, opened for deletion on close, so that however
// the run ends before the file is in place (an error, Ctrl-C, Ctrl-Break, a
// closed console window, the task manager) the system removes it. Once it is
// written and flushed (FlushFileBuffers), it takes the old file's attributes
// and is renamed over the old file through its own handle. The deletion is
// called off only for the instant of each rename attempt: a file that
// another program holds open (a virus scanner, an indexer) is tried again for
// up to a second, and a run ended while it waits still leaves nothing. A
// console event that arrives during an attempt waits for it.
//
// A symbolic link, as image or output, leads to the file that is replaced,
// as on POSIX systems: the replacement goes to the link's final target.
//
// Before a file is replaced, the checks that an in-place write would have
// made stand in for it: the caller must be able to open the file for
// writing (a read-only file is refused with how to clear the attribute, a
// file held open by another program with how to go on) and it must have no
// other hard link.
//
// Runs on one image take turns through a named mutex that belongs to the
// file (its volume serial number and file index): a byte-range lock would
// need a handle on the image, and an open handle keeps the rename from
// replacing it. A run that waited finds the image replaced by the run before
// it, and starts again on the new file.
//
// Paths arrive as UTF-8 and are opened with the wide APIs; one longer than
// the system's usual limit (MAX_PATH) is opened in its \\?\ form, which
// reaches past it (the program also declares itself long-path aware in its
// manifest). Consoles, pipes and NUL are written directly. A name that
// Windows maps to a device (AUX, com1.txt, COM1:, aux.bin:x: the last part
// of the path up to its first dot or colon, trailing spaces ignored) is
// refused: Windows would open the device, not a file, and data written there
// is gone. Only the bare NUL and CON, given as the whole path, are taken for
// what they are. A name Windows cannot hold (out?.bin, a|b.bin) is refused
// with its own message.
//
// Text for a console goes out through WriteConsoleW, so that any letters in
// a file's name show as they are whatever the console's code page, which is
// left alone; text for a file or a pipe stays UTF-8.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>

#include "platform.h"

namespace fwgui {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Another program's hold on a file (a virus scanner, an indexer, a second
// fwgui glancing at the image before it waits its turn) lasts moments: an
// open or a rename that meets one is tried again for up to a second.
constexpr int kHeldRetries = 50;
constexpr DWORD kHeldPause = 20;  // ms

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The texts of the errors a user meets most are those of the POSIX build, so
// that messages (and the tests that read them) are the same everywhere.
std::string error_text(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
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
    case ERROR_INVALID_NAME:
        return "the name is not valid on Windows";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the name is too long";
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

// ---- Paths ------------------------------------------------------------------

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool starts_with(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

std::wstring full_path(const std::wstring& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return full.empty() ? path : full;
}

// Room for the temporary file's name beside a file: ".fwgui-PID-N.tmp".
constexpr std::size_t kTempNameRoom = 32;

// The form of a path that the system is given: as typed, unless the path is
// too long for the usual limit of MAX_PATH characters (with room for the
// temporary file beside it); then its full path in the \\?\ form, which
// reaches past the limit where the program is long-path aware and where it
// is not.
std::wstring system_path(const std::string& path)
{
    const std::wstring wide = widen(path);
    if (wide.size() + kTempNameRoom < MAX_PATH && GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr) +
                                                          kTempNameRoom < MAX_PATH)
        return wide;
    if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\"))
        return wide;
    const std::wstring full = full_path(wide);
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
        return full;
    if (full.size() > 2 && is_separator(full[0]) && is_separator(full[1]))
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    return L"\\\\?\\" + full;
}

// The native (NT) form of a full path, as a rename through a handle takes it.
std::wstring native_path(const std::wstring& full)
{
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
        return L"\\??\\" + full.substr(4);
    if (full.size() > 2 && is_separator(full[0]) && is_separator(full[1]))
        return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

std::wstring directory_prefix(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// ---- Reading ----------------------------------------------------------------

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

// What an open handle is: the one rule behind FileKind.
FileKind kind_of(HANDLE file)
{
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return FileKind::directory;
        return FileKind::regular;
    }
    case FILE_TYPE_PIPE:
        return FileKind::stream;
    default:
        return FileKind::device;  // a console, NUL, a serial port
    }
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
    if (kind_of(file) != FileKind::regular) {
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

// The final full path of an open file, past every symbolic link (\\?\C:\...).
std::wstring final_path(HANDLE file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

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

// Opens a file, trying again while another program holds it without sharing.
HANDLE open_waiting_out_holds(const std::wstring& path, DWORD access, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    for (int attempt = 0;; ++attempt) {
        const HANDLE file = CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kHeldRetries)
            return file;
        Sleep(kHeldPause);
    }
}

// Why an existing file could not be opened for writing, in the words that
// say what to do: a read-only file (which Windows refuses to open for
// writing to anyone but an administrator), one that another program holds.
std::string open_for_writing_refused(const std::wstring& path, DWORD code)
{
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return in_use_refused();
    if (code == ERROR_ACCESS_DENIED) {
        FileId id;
        if (id_of(path, id) && (id.attributes & FILE_ATTRIBUTE_READONLY))
            return read_only_refused();
    }
    return system_error("cannot open for writing", code);
}

// The device that a file name stands for on Windows, or empty: CON, PRN,
// AUX, NUL, COM0-9 and LPT0-9 (also with the superscript digits 1-3), in
// any case, alone or before a dot or a colon (an extension, a stream, or
// nothing: "COM1:"), with trailing spaces ignored.
std::string reserved_device_name(const std::string& name)
{
    std::string stem = name.substr(0, name.find_first_of(".:"));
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

std::string device_refused(const std::string& device)
{
    return "names the Windows device " + device + ", not a file: Windows would send the data there; choose another name";
}

bool is_path_separator(char c)
{
    return c == '\\' || c == '/';
}

bool equal_ignoring_case(const std::string& a, const char* b)
{
    return _stricmp(a.c_str(), b) == 0;
}

// Where the names of a path begin after its root: a drive ("C:", "C:\"), a
// share (\\server\share\), or the system's own prefixes (\\?\C:\, \\.\C:\,
// \\?\UNC\server\share\). `literal` is set for \\?\ paths, which Windows
// takes as they are, without mapping device names. A \\.\ or \\?\ path to
// anything but a drive, a share, a volume or a pipe names a device: its name
// goes to `device`.
std::size_t names_start(const std::string& path, bool& literal, std::string& device)
{
    const auto component_end = [&](std::size_t from) {
        std::size_t end = from;
        while (end < path.size() && !is_path_separator(path[end]))
            ++end;
        return end;
    };
    const auto skip_share = [&](std::size_t from) {  // server\share
        const std::size_t server_end = component_end(from);
        return server_end < path.size() ? component_end(server_end + 1) : server_end;
    };
    if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_path_separator(path[3])) {
            literal = path[2] == '?';
            const std::size_t end = component_end(4);
            const std::string first = path.substr(4, end - 4);
            if (first.size() == 2 && first[1] == ':')
                return end;
            if (equal_ignoring_case(first, "UNC"))
                return end < path.size() ? skip_share(end + 1) : end;
            if (equal_ignoring_case(first, "pipe") || _strnicmp(first.c_str(), "Volume{", 7) == 0)
                return end;
            device = first;
            return end;
        }
        return skip_share(2);
    }
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
    return 0;
}

// ---- Interrupts -------------------------------------------------------------

// Held for each attempt to put a temporary file in place: a console event
// (which Windows delivers on a thread of its own) waits for it, so the
// process never ends while the file's deletion is called off.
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

// A new file beside the target that the system deletes when it is closed,
// whoever closes it. Its name is short, so that a target whose own name is
// near the system's limit still gets one.
std::string create_temp(const std::wstring& target, Handle& temp)
{
    const std::wstring dir = directory_prefix(target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name =
            dir + L".fwgui-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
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

// Whether another program holds the file at path so that it cannot be
// renamed over (opened without delete sharing): asked by opening it for
// deletion, which touches nothing.
bool held_against_rename(const std::wstring& path, DWORD& code)
{
    const Handle probe{CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    code = probe.valid() ? ERROR_SUCCESS : GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// Renames the open temporary file over the target (`target`, and the same
// in its native form). The file's deletion on close is called off for the
// instant of an attempt alone, and only once nothing holds the target
// against it, and set again when the attempt fails: a run ended at any other
// moment (while it waits for another program to let go of the target, say)
// leaves no file behind.
bool rename_over(HANDLE temp, const std::wstring& target, const std::wstring& target_native)
{
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target_native.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target_native.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target_native.data(), target_native.size() * sizeof(wchar_t));
    for (int attempt = 0;; ++attempt) {
        DWORD code = 0;
        if (!held_against_rename(target, code)) {
            const CommitHeld held;
            if (!delete_on_close(temp, false))
                return false;
            if (SetFileInformationByHandle(temp, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
                return true;
            code = GetLastError();
            delete_on_close(temp, true);
        }
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == kHeldRetries) {
            SetLastError(code);
            return false;
        }
        Sleep(kHeldPause);
    }
}

// Writes bytes to a new file beside `target` (a full path) and puts it in
// place, with `attributes` of the file it replaces.
std::string write_through_rename(const std::wstring& target, DWORD attributes, std::span<const std::uint8_t> bytes)
{
    Handle temp;
    if (std::string error = create_temp(target, temp); !error.empty())
        return error;
    if (!write_fully(temp.handle, bytes))
        return system_error("cannot write");
    FILE_BASIC_INFO basic{};  // times left as they are
    const DWORD kept = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_REPARSE_POINT);
    basic.FileAttributes = kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
    if (!SetFileInformationByHandle(temp.handle, FileBasicInfo, &basic, sizeof basic))
        return system_error("cannot set its attributes");
    if (!FlushFileBuffers(temp.handle))
        return system_error("cannot flush to disk");
    if (!rename_over(temp.handle, target, native_path(target))) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            // A read-only target was refused before; what still denies the
            // rename is a program that holds the file open.
            FileId now;
            if (id_of(target, now) && (now.attributes & FILE_ATTRIBUTE_READONLY))
                return read_only_refused();
            return in_use_refused();
        }
        return system_error("cannot replace", code);
    }
    FlushFileBuffers(temp.handle);  // the rename, too, reaches the disk
    return {};
}

// Whether handle `stream` (standard output or error) is connected to the
// open file `file`, or to the console that `path` names.
bool stream_is(HANDLE stream, HANDLE file, const std::wstring& path)
{
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(stream);
    DWORD mode = 0;
    if (type == FILE_TYPE_CHAR)
        return GetConsoleMode(stream, &mode) &&
               (_wcsicmp(path.c_str(), L"CON") == 0 || _wcsicmp(path.c_str(), L"CONOUT$") == 0);
    FileId a;
    FileId b;
    return type == FILE_TYPE_DISK && file != INVALID_HANDLE_VALUE && id_of(stream, a) && id_of(file, b) && a == b;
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

FileFacts examine_file(const std::string& path)
{
    FileFacts facts;
    const std::wstring wide = system_path(path);
    const bool console = _wcsicmp(wide.c_str(), L"CON") == 0 || _wcsicmp(wide.c_str(), L"CONOUT$") == 0 ||
                         _wcsicmp(wide.c_str(), L"CONIN$") == 0;
    const Handle file{console ? INVALID_HANDLE_VALUE
                              : CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (console) {
        facts.kind = FileKind::device;
    } else if (!file.valid()) {
        const DWORD code = GetLastError();
        facts.kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileKind::missing
                                                                                   : FileKind::unknown;
        return facts;
    } else {
        facts.kind = kind_of(file.handle);
    }
    facts.standard_output = stream_is(GetStdHandle(STD_OUTPUT_HANDLE), file.handle, wide);
    facts.standard_error = stream_is(GetStdHandle(STD_ERROR_HANDLE), file.handle, wide);
    return facts;
}

FileRead read_whole_file(const std::string& path, std::uint64_t max_size)
{
    const std::wstring wide = system_path(path);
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
    const std::wstring wide = system_path(path);
    if (is_directory(wide))
        return FileRead{{}, "is a directory, not a file"};
    for (;;) {
        FileId before;
        {
            // Attributes first: Windows refuses to open a read-only file
            // for writing, and the message should say why.
            const Handle look{CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr)};
            if (look.valid() && kind_of(look.handle) != FileKind::regular)
                return FileRead{{}, "is not a file on disk (a pipe, a console or a device): it cannot be replaced"};
            if (look.valid() && id_of(look.handle, before) && (before.attributes & FILE_ATTRIBUTE_READONLY))
                return FileRead{{}, read_only_refused()};
        }
        {
            const Handle file{open_waiting_out_holds(wide, GENERIC_READ | GENERIC_WRITE)};
            if (!file.valid()) {
                const DWORD code = GetLastError();
                if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                    return FileRead{{}, system_error("cannot open", code)};
                return FileRead{{}, open_for_writing_refused(wide, code)};
            }
            if (kind_of(file.handle) != FileKind::regular)
                return FileRead{{}, "is not a file on disk (a pipe, a console or a device): it cannot be replaced"};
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
    const std::wstring wide = system_path(path);
    if (is_directory(wide))
        return "is a directory, not a file";
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    std::wstring target;  // the full path of the file replaced
    {
        const Handle look{CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        if (stream_is(out, look.handle, wide))
            return write_fully(out, bytes) ? std::string() : system_error("cannot write");
        if (look.valid() && kind_of(look.handle) == FileKind::regular) {
            // A symbolic link leads to the file it names, which is replaced.
            target = final_path(look.handle);
            if (target.empty())  // a file system that cannot tell
                target = full_path(wide);
            FileId id;
            if (!id_of(look.handle, id))
                return system_error("cannot examine");
            if (id.links > 1)
                return hard_links_refused(id.links);
            if (id.attributes & FILE_ATTRIBUTE_READONLY)
                return read_only_refused();
            attributes = id.attributes;
        }
    }
    {
        // Opening for writing is itself the check that an in-place write
        // could be made; the handle is gone before the rename.
        const Handle file{open_waiting_out_holds(wide, GENERIC_WRITE)};
        if (file.valid()) {
            if (kind_of(file.handle) != FileKind::regular)  // a console, a pipe, NUL
                return write_fully(file.handle, bytes) ? std::string() : system_error("cannot write");
        } else {
            const DWORD code = GetLastError();
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
                return open_for_writing_refused(wide, code);
            target = full_path(wide);  // a new file
        }
    }
    return write_through_rename(target, attributes, bytes);
}

std::string path_refusal(const std::string& path)
{
    if (path.empty() || _stricmp(path.c_str(), "NUL") == 0 || _stricmp(path.c_str(), "CON") == 0)
        return {};
    bool literal = false;
    std::string device;
    const std::size_t start = names_start(path, literal, device);
    if (!device.empty())
        return device_refused(device);
    const std::string names = path.substr(start);
    std::size_t slash = names.size();
    while (slash > 0 && !is_path_separator(names[slash - 1]))
        --slash;
    const std::string last = names.substr(slash);
    if (last.empty() || last == "." || last == "..") {
        if (is_directory(system_path(path)))
            return "is a directory, not a file";
        if (last.empty())
            return "ends in a slash, which names a directory, not a file: leave the slash out to name a file";
        return "ends in \"" + last + "\", which names a directory, not a file";
    }
    if (!literal)
        if (const std::string name = reserved_device_name(last); !name.empty())
            return device_refused(name);
    if (names.find_first_of("*?") != std::string::npos)
        return "holds a wildcard (* or ?): no file matches it, and no file name can hold one (fwgui expands "
               "wildcards after --check only)";
    for (const char c : names)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|", c) != nullptr)
            return "is not a valid file name on Windows: a name cannot hold any of < > : \" | or control "
                   "characters; choose another name";
    return {};
}

std::vector<std::string> expand_wildcards(const std::string& word)
{
    const std::size_t name_at = word.find_last_of("\\/:") + 1;  // 0 when there is none
    if (word.find_first_of("*?", name_at) == std::string::npos || word.find_first_of("*?") < name_at)
        return {word};
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(system_path(word).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return {word};
    std::vector<std::string> names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(word.substr(0, name_at) + narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (names.empty())
        return {word};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) < 0; });
    return names;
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
    return id_of(system_path(a), id_a) && id_of(system_path(b), id_b) && id_a == id_b;
}

}  // namespace fwgui
