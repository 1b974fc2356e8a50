// What fwgui.exe promises on Windows with Windows' own means: Unicode paths,
// long paths, device and invalid names, wildcards, read-only and held files,
// symbolic links, binary standard output, the console left as it was, and no
// temporary file left by a run that is ended at any moment.
//
// What Wine cannot show, and these tests therefore cannot either: a
// read-only file that Windows itself refuses to open for writing (Wine runs
// with a superuser's rights and opens it; the attribute is checked first
// either way), symbolic links made by Windows (Wine's CreateSymbolicLinkW
// makes none: the link used here is the host's, made by the build, which
// Wine follows), and the MAX_PATH limit (Wine opens long paths without the
// \\?\ form, so the long-path test passes there with or without it).
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "block_builder.h"
#include "platform.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;
using test::image_holding;

const Bytes kGui = test::random_bytes(20000, 43, 6);

std::string utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

TEST(Windows, PathsWithSpacesAndNonAsciiLettersWork)
{
    test::TempDir dir;
    const std::filesystem::path folder = dir.path / std::filesystem::path(u8"Firmware \u00fc");
    std::filesystem::create_directory(folder);
    const Bytes image = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    ASSERT_EQ(image.size(), 256u * 1024);
    test::write_file(folder / "fw.bin", image);
    const std::string image_path = utf8(folder / "fw.bin");
    const std::string gui_path = utf8(dir.path / std::filesystem::path(u8"GUI \u00fc.bin"));

    const test::RunResult extract = test::run_fwgui({image_path, "-e", gui_path});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(test::read_file(std::filesystem::path(std::u8string(gui_path.begin(), gui_path.end()))),
              test::gui_data_file("gui1.bin"));
    const test::RunResult inject = test::run_fwgui({image_path, "-i", gui_path});
    EXPECT_EQ(inject.status, 0) << inject.err;
    EXPECT_EQ(test::read_file(folder / "fw.bin"), image);  // the same bytes as on every platform

    // Messages name the file as it was typed.
    const std::string missing = utf8(dir.path / std::filesystem::path(u8"n\u00e4 \u00e9.bin"));
    const test::RunResult failed = test::run_fwgui({missing, "-e", gui_path});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "fwgui: " + missing + ": cannot open: No such file or directory\n");
}

TEST(Windows, ReadOnlyFilesAreNotReplaced)
{
    test::TempDir dir;
    const Bytes image = image_holding(kGui);
    test::write_file(dir / "image.bin", image);
    test::write_file(dir / "gui.bin", kGui);
    test::write_file(dir / "out.bin", test::bytes_of("keep"));
    for (const char* name : {"image.bin", "out.bin"})
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                     std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    const test::RunResult inject = test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"});
    EXPECT_EQ(inject.status, 2);
    const std::string read_only = ": is read-only: clear its read-only attribute (in its Properties, or with attrib -r)";
    EXPECT_NE(inject.err.find("image.bin" + read_only), std::string::npos) << inject.err;
    const test::RunResult extract = test::run_fwgui({dir / "image.bin", "-e", dir / "out.bin"});
    EXPECT_EQ(extract.status, 2);
    EXPECT_NE(extract.err.find("out.bin" + read_only), std::string::npos) << extract.err;
    EXPECT_EQ(test::read_file(dir / "image.bin"), image);
    EXPECT_EQ(test::read_file(dir / "out.bin"), test::bytes_of("keep"));
    EXPECT_EQ(test::entries_in(dir.path), 3u);
    for (const char* name : {"image.bin", "out.bin"})  // so that the directory can go
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

TEST(Windows, AFileHeldOpenByAnotherProgramIsReportedInUse)
{
    test::TempDir dir;
    const Bytes image = image_holding(kGui);
    test::write_file(dir / "image.bin", image);
    test::write_file(dir / "gui.bin", kGui);
    // Held as an editor or a scanner would: readable and writable by
    // others, but not to be deleted or renamed over.
    const HANDLE held = CreateFileW((dir.path / "image.bin").wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const test::RunResult inject = test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"});
    CloseHandle(held);
    EXPECT_EQ(inject.status, 2);
    EXPECT_NE(inject.err.find("image.bin: cannot replace it: the file is in use by another program; close that "
                              "program and try again"),
              std::string::npos)
        << inject.err;
    EXPECT_EQ(test::read_file(dir / "image.bin"), image);
    EXPECT_EQ(test::entries_in(dir.path), 2u);
}

TEST(Windows, AFileHeldWithoutWriteSharingIsWaitedForThenReportedInUse)
{
    // Held as a program that reads a file and lets nobody write it meanwhile
    // would: a hold of a moment is waited out, a longer one is reported with
    // what to do, for the image and for an output alike.
    struct Case {
        const char* name;
        const char* mode;
        DWORD hold_ms;  // 0: for the whole run
    };
    const Case cases[] = {
        {"image held", "-i", 0},
        {"output held", "-e", 0},
        {"image held for a moment", "-i", 200},
        {"output held for a moment", "-e", 200},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const Bytes image = image_holding(kGui);
        test::write_file(dir / "image.bin", image);
        test::write_file(dir / "gui.bin", test::random_bytes(4000, 7, 8));
        const bool inject = std::string(c.mode) == "-i";
        const std::filesystem::path held_path = dir.path / (inject ? "image.bin" : "gui.bin");
        const Bytes held_before = test::read_file(held_path);
        HANDLE held = CreateFileW(held_path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
        std::thread release;
        if (c.hold_ms != 0)
            release = std::thread([&] {
                Sleep(c.hold_ms);
                CloseHandle(held);
            });
        const test::RunResult run = test::run_fwgui({dir / "image.bin", c.mode, dir / "gui.bin"});
        if (release.joinable())
            release.join();
        else
            CloseHandle(held);
        if (c.hold_ms != 0) {
            EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
            EXPECT_NE(test::read_file(held_path), held_before) << c.name;
        } else {
            EXPECT_EQ(run.status, 2) << c.name;
            EXPECT_EQ(run.err, "fwgui: " + held_path.string() +
                                   ": cannot replace it: the file is in use by another program; close that program "
                                   "and try again\n")
                << c.name;
            EXPECT_EQ(run.out, "") << c.name;
            EXPECT_EQ(test::read_file(held_path), held_before) << c.name;
        }
        EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin"})) << c.name;
    }
}

TEST(Windows, ARunEndedWhileItWaitsToReplaceAHeldFileLeavesNoTemporaryFile)
{
    // The image is held open without delete sharing, so the rename is tried
    // again for a second; the run is ended while it waits. Its new file must
    // go with it.
    test::TempDir dir;
    const Bytes image = image_holding(kGui);
    test::write_file(dir / "image.bin", image);
    test::write_file(dir / "gui.bin", test::random_bytes(4000, 7, 8));
    const HANDLE held = CreateFileW((dir.path / "image.bin").wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    test::TempDir scratch;
    const test::Child child = test::spawn_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}, scratch.path);
    bool waiting = false;  // its new file is there: it writes it, then waits
    for (int tries = 0; tries < 1000 && !waiting; ++tries) {
        Sleep(2);
        waiting = test::entries_in(dir.path) == 3;
    }
    Sleep(300);  // well into the second of retries
    test::kill_hard(child);
    const int code = test::wait_for(child);
    CloseHandle(held);
    ASSERT_TRUE(waiting) << "the run never made its new file";
    EXPECT_EQ(code, 137) << "the run ended by itself before it was ended";
    EXPECT_EQ(test::read_file(dir / "image.bin"), image);
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin"}));
}

// A symbolic link "link.bin" to "real.bin" in a directory of its own: made
// here where Windows lets this user make one, else the build's on the host
// (under Wine). Empty when there is neither.
std::filesystem::path directory_with_a_link(const test::TempDir& dir)
{
    test::write_file(dir.path / "real.bin", {});
    if (CreateSymbolicLinkW((dir.path / "link.bin").wstring().c_str(), L"real.bin",
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        const DWORD attributes = GetFileAttributesW((dir.path / "link.bin").wstring().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return dir.path;
    }
    std::filesystem::remove(dir.path / "link.bin");
    std::filesystem::remove(dir.path / "real.bin");
#ifdef FWGUI_HOST_LINKS
    return FWGUI_HOST_LINKS;
#else
    return {};
#endif
}

TEST(Windows, SymbolicLinksAreFollowedToTheFileTheyName)
{
    test::TempDir own;
    const std::filesystem::path links = directory_with_a_link(own);
    if (links.empty())
        GTEST_SKIP() << "no symbolic link can be made here";
    test::TempDir dir;
    const Bytes new_gui = test::bytes_of("hello hello, hi hi hi");
    test::write_file(dir / "image.bin", image_holding(kGui));
    test::write_file(dir / "gui.bin", new_gui);
    const std::string link = (links / "link.bin").string();

    // An output through the link: the file it names gets the GUI data.
    test::write_file(links / "real.bin", test::bytes_of("old"));
    const test::RunResult extract = test::run_fwgui({dir / "image.bin", "-e", link});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(test::read_file(links / "real.bin"), kGui);

    // The image through the link: the file it names is injected into.
    test::write_file(links / "real.bin", image_holding(kGui));
    const test::RunResult inject = test::run_fwgui({link, "-i", dir / "gui.bin"});
    EXPECT_EQ(inject.status, 0) << inject.err;
    ASSERT_EQ(test::run_fwgui({(links / "real.bin").string(), "-e", dir / "back.bin"}).status, 0);
    EXPECT_EQ(test::read_file(dir / "back.bin"), new_gui);

    EXPECT_EQ(test::names_in(links), (std::vector<std::string>{"link.bin", "real.bin"}));
    test::write_file(links / "real.bin", {});
}

TEST(Windows, PathsLongerThanMaxPathWork)
{
    // The manifest says fwgui.exe is long-path aware...
    const HMODULE exe = LoadLibraryExW(std::filesystem::path(FWGUI_EXE).wstring().c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr);
    const HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // the manifest
    ASSERT_NE(found, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(exe, found)));
    const std::string manifest(text, SizeofResource(exe, found));
    FreeLibrary(exe);
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
              std::string::npos)
        << manifest;

    // ...and paths past MAX_PATH (260) are opened in the form that reaches
    // past it, the temporary file's beside them too.
    test::TempDir dir;
    std::wstring deep = L"\\\\?\\" + dir.path.wstring();
    std::string typed = dir.path.string();
    for (int level = 0; level < 5; ++level) {
        const std::string name(60, static_cast<char>('a' + level));
        deep += L"\\" + std::wstring(name.begin(), name.end());
        typed += "\\" + name;
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    ASSERT_GT(typed.size() + 12, 320u);
    const Bytes image = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    test::write_file(std::filesystem::path(deep + L"\\fw.bin"), image);
    const test::RunResult extract = test::run_fwgui({typed + "\\fw.bin", "-e", typed + "\\gui.bin"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(test::read_file(std::filesystem::path(deep + L"\\gui.bin")), test::gui_data_file("gui1.bin"));
    const test::RunResult inject = test::run_fwgui({typed + "\\fw.bin", "-i", typed + "\\gui.bin"});
    EXPECT_EQ(inject.status, 0) << inject.err;
    EXPECT_EQ(test::read_file(std::filesystem::path(deep + L"\\fw.bin")), image);
    const test::RunResult check = test::run_fwgui({"--check", typed + "\\fw.bin"});
    EXPECT_EQ(check.status, 0) << check.err;
    // Cleared here: the test's own removal takes short paths.
    for (const wchar_t* name : {L"\\fw.bin", L"\\gui.bin"})
        DeleteFileW((deep + name).c_str());
    for (int level = 0; level < 5; ++level) {
        EXPECT_TRUE(RemoveDirectoryW(deep.c_str())) << GetLastError();
        deep.resize(deep.rfind(L'\\'));
    }
}

TEST(Windows, ReservedDeviceNamesAreRefused)
{
    struct Case {
        const char* path;
        const char* device;  // empty: an ordinary name
    };
    const Case cases[] = {
        {"AUX", "AUX"}, {"aux.bin", "AUX"}, {"com1.bin", "COM1"}, {"COM9", "COM9"}, {"LPT0.txt", "LPT0"},
        {"nul.bin", "NUL"}, {"con .txt", "CON"}, {"PRN.tar.gz", "PRN"}, {"dir\\aux.bin", "AUX"},
        {"C:aux", "AUX"}, {"c:/dir/Com3.x", "COM3"}, {"COM\xC2\xB9.bin", "COM\xC2\xB9"},
        // With a colon: nothing after it, an extension after it, a stream.
        {"com1:", "COM1"}, {"COM1:", "COM1"}, {"aux:", "AUX"}, {"AUX:.bin", "AUX"}, {"aux.bin:x", "AUX"},
        {"com1 :", "COM1"}, {"prn:", "PRN"}, {"lpt1:", "LPT1"}, {"dir\\nul:", "NUL"}, {"C:\\x\\Con  .txt", "CON"},
        // The system's own namespace: anything but a drive, a share, a
        // volume or a pipe is a device.
        {"\\\\.\\COM1", "COM1"}, {"//./aux", "aux"}, {"\\\\.\\PhysicalDrive0", "PhysicalDrive0"},
        {"\\\\?\\GLOBALROOT\\Device\\Serial0", "GLOBALROOT"},
        {"\\\\.\\C:\\fw.bin", ""}, {"\\\\?\\C:\\fw.bin", ""}, {"\\\\?\\UNC\\server\\share\\fw.bin", ""},
        {"\\\\.\\pipe\\fw", ""}, {"\\\\server\\share\\fw.bin", ""},
        // \\?\ takes a name as it is: there, aux.bin is a file.
        {"\\\\?\\C:\\dir\\aux.bin", ""},
        // Given as the whole path, NUL and CON are what the user means.
        {"NUL", ""}, {"con", ""},
        {"auxiliary.bin", ""}, {"com10.bin", ""}, {"console.bin", ""}, {"aux\\gui.bin", ""}, {"lpt.bin", ""},
        {"com.bin:", ""},
    };
    for (const Case& c : cases) {
        const std::string refusal = path_refusal(c.path);
        if (*c.device == '\0') {
            // Not a device (an ordinary name, or one Windows cannot hold).
            EXPECT_EQ(refusal.find("names the Windows device"), std::string::npos) << c.path << ": " << refusal;
        } else {
            EXPECT_EQ(refusal, std::string("names the Windows device ") + c.device +
                                   ", not a file: Windows would send the data there; choose another name")
                << c.path;
        }
    }
    // Through the tool: nothing is written, and the status says so. (NUL is
    // the one device that is harmless should the refusal ever fail.)
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    test::write_file(dir / "gui.bin", kGui);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{dir / "image.bin", "-e", dir / "nul.bin"}, {dir / "image.bin", "-e", "nul:"},
          {dir / "image.bin", "-e", dir / "NUL:.bin"}, {dir / "image.bin", "-e", dir / "nul.bin:x"},
          {"nul:", "-i", dir / "gui.bin"}, {"--check", "NUL:"}}) {
        const test::RunResult run = test::run_fwgui(args);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_EQ(run.out, "") << args.back();
        EXPECT_NE(run.err.find(": names the Windows device NUL, not a file"), std::string::npos) << run.err;
    }
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin"}));
}

TEST(Windows, NamesWindowsCannotHoldHaveTheirOwnMessage)
{
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    test::write_file(dir / "out1.bin", test::bytes_of("keep"));  // what out?.bin would match
    const std::string invalid = "is not a valid file name on Windows: a name cannot hold any of < > : \" | or "
                                "control characters; choose another name";
    const std::string wildcard = "holds a wildcard (* or ?): no file matches it, and no file name can hold one "
                                 "(fwgui expands wildcards after --check only)";
    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"a|b.bin", invalid}, {"a<b.bin", invalid}, {"a>b.bin", invalid}, {"a\"b.bin", invalid},
        {"fw.bin:stream", invalid}, {"out?.bin", wildcard}, {"out*.bin", wildcard},
    };
    for (const Case& c : cases) {
        const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", dir / c.name});
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err, "fwgui: " + dir / c.name + ": " + c.message + "\n");
        EXPECT_EQ(run.out, "") << c.name;
    }
    EXPECT_EQ(test::read_file(dir / "out1.bin"), test::bytes_of("keep"));
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"image.bin", "out1.bin"}));
}

TEST(Windows, CheckExpandsWildcardsAsConsoleProgramsDo)
{
    // cmd hands "*.bin" to the program as it is.
    test::TempDir dir;
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    for (const char* name : {"b.bin", "a.bin", "C.bin"})
        test::write_file(dir / name, sample);
    test::write_file(dir / "notes.txt", test::bytes_of("not an image"));
    EXPECT_EQ(expand_wildcards(dir / "*.bin"),
              (std::vector<std::string>{dir / "a.bin", dir / "b.bin", dir / "C.bin"}));
    EXPECT_EQ(expand_wildcards(dir / "?.bin"), expand_wildcards(dir / "*.bin"));
    EXPECT_EQ(expand_wildcards(dir / "x*.bin"), std::vector<std::string>{dir / "x*.bin"});  // no match: as typed
    EXPECT_EQ(expand_wildcards(dir / "a.bin"), std::vector<std::string>{dir / "a.bin"});

    const test::RunResult run = test::run_fwgui({"--check", dir / "*.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::size_t at = 0;
    for (const char* name : {"a.bin", "b.bin", "C.bin"}) {
        const std::size_t found = run.out.find(dir / name + ": sound\n", at);
        ASSERT_NE(found, std::string::npos) << name << " in\n" << run.out;
        at = found + 1;
    }
    const test::RunResult none = test::run_fwgui({"--check", dir / "x*.bin"});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("x*.bin: holds a wildcard (* or ?): no file matches it"), std::string::npos) << none.err;
}

TEST(Windows, TheConsoleCodePageIsLeftAsItWas)
{
    // A console that the run shares: its code page is the same afterwards,
    // so that a later program in it prints as before.
    if (GetConsoleOutputCP() == 0) {  // no console (output to a file): one of its own
        FreeConsole();
        AllocConsole();
    }
    const UINT before = GetConsoleOutputCP();
    const UINT other = before == 850 ? 437 : 850;
    if (!SetConsoleOutputCP(other))
        GTEST_SKIP() << "no console whose code page can be set here (Wine without a terminal has none)";
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", dir / "gui.bin"});
    const UINT after = GetConsoleOutputCP();
    SetConsoleOutputCP(before);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(after, other);
}

TEST(Windows, StandardOutputCarriesTheDataUnchanged)
{
    // GUI data full of "\n" bytes, sent to the file that standard output is:
    // it must arrive without a "\r" added, and the result line goes to
    // standard error.
    Bytes gui(5000);
    for (std::size_t i = 0; i < gui.size(); ++i)
        gui[i] = i % 3 == 0 ? '\n' : static_cast<std::uint8_t>(i);
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(gui));
    test::TempDir scratch;
    const test::Child child = test::spawn_fwgui({dir / "image.bin", "-e", (scratch.path / "out").string()},
                                                scratch.path);
    EXPECT_EQ(test::exit_code_of(test::wait_for(child)), 0);
    EXPECT_EQ(test::read_file(child.out), gui);
    EXPECT_EQ(test::read_file(child.err), test::bytes_of("Decompressed gui data from 00000200, size 5000\n"));
}

TEST(Windows, RunEndedAtAnyMomentLeavesNoTemporaryFile)
{
    test::TempDir dir;
    Bytes original = test::make_image(16 << 20, 0x200, test::kExampleBlock);
    std::fill(original.begin() + 0x200 + 40, original.end(), 0xFF);
    test::write_file(dir / "gui.bin", kGui);
    test::write_file(dir / "image.bin", original);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}).status, 0);
    const auto run_time = std::chrono::steady_clock::now() - start;
    const Bytes injected = test::read_file(dir / "image.bin");

    // The system deletes the temporary file when the run's handles close,
    // however it ends. Two instants are not covered, each a system call or
    // two (longer under Wine, where CI once ended a run in one): between
    // creating the file and asking for its deletion, when it is empty, and
    // between calling that off and the rename, when it is complete. A run
    // ended there may leave that file, so a moment that leaves an empty or a
    // complete file is tried once more: a fault that leaves the file
    // whenever a run ends while writing leaves it again.
    constexpr int kMoments = 16;
    int ended_while_writing = 0;
    const std::vector<std::string> inputs_only = {"gui.bin", "image.bin"};
    for (int k = 0; k < kMoments; ++k) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            test::write_file(dir / "image.bin", original);
            test::TempDir scratch;
            const test::Child child = test::spawn_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}, scratch.path);
            std::this_thread::sleep_for(run_time * k / kMoments);
            const bool writing = test::entries_in(dir.path) == 3;
            test::kill_hard(child);
            ended_while_writing += writing;
            test::wait_for(child);
            const Bytes image = test::read_file(dir / "image.bin");
            EXPECT_TRUE(image == original || image == injected) << "moment " << k;
            const std::vector<std::string> names = test::names_in(dir.path);
            if (names == inputs_only)
                break;
            bool left_whole_or_empty = true;
            for (const std::string& name : names) {
                if (name == "gui.bin" || name == "image.bin")
                    continue;
                const Bytes left = test::read_file(dir / name);
                left_whole_or_empty = left_whole_or_empty && (left.empty() || left == injected);
                std::filesystem::remove(dir / name);
            }
            ASSERT_TRUE(left_whole_or_empty) << "moment " << k << ": a part of the new image was left";
            ASSERT_EQ(attempt, 0) << "moment " << k << ": a temporary file was left twice";
        }
    }
    if (ended_while_writing == 0)
        GTEST_SKIP() << "no run was caught writing its temporary file";
}

}  // namespace
}  // namespace fwgui
