// What fwgui.exe promises on Windows with Windows' own means: Unicode paths,
// read-only files, binary standard output, and no temporary file left by a
// run that is ended at any moment.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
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
        // Given as the whole path, NUL and CON are what the user means.
        {"NUL", ""}, {"con", ""},
        {"auxiliary.bin", ""}, {"com10.bin", ""}, {"console.bin", ""}, {"aux\\gui.bin", ""}, {"lpt.bin", ""},
    };
    for (const Case& c : cases) {
        const std::string refusal = path_refusal(c.path);
        if (*c.device == '\0') {
            EXPECT_EQ(refusal, "") << c.path;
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
    const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", dir / "nul.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("nul.bin: names the Windows device NUL, not a file"), std::string::npos) << run.err;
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
