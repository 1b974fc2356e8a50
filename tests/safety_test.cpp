// What keeps a user from flashing a damaged image, seen from outside the
// tool: warnings and refusals through real runs, interrupts through real
// signals to a real child, concurrent runs as two real processes, and files
// of another user through a second user (when the tests run as root).
//
// Interrupt tests make no assumption about where a signal lands: whatever the
// moment, the image must be the old one or the new one, whole, and nothing
// else may be left in its directory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fwgui/image.h>

#include "block_builder.h"
#include "posix_only.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;
using test::image_holding;
using Clock = std::chrono::steady_clock;

const Bytes kGui = test::random_bytes(20000, 41, 6);

TEST(Safety, CleanImageExtractsWithNothingOnStandardError)
{
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", dir / "gui.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Decompressed gui data from 00000200, size 20000\n");
    EXPECT_EQ(run.err, "");
}

TEST(Safety, DamagedImageExtractsWithOneWarningAndStatusZero)
{
    test::TempDir dir;
    Bytes image = image_holding(kGui);
    image[0x26] = image[0x27] = 0;
    test::write_file(dir / "image.bin", image);
    const std::string path = dir / "image.bin";
    const test::RunResult run = test::run_fwgui({path, "-e", test::kNullDevice});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Decompressed gui data from 00000200, size 20000\n");
    ASSERT_EQ(run.err.rfind("fwgui: " + path + ": warning: the GUI-data block's CRC-16 is 0x", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(", the header at 0x26 says 0x0000: the image may be damaged\n"), std::string::npos);
    EXPECT_NE(run.err.find("\nfwgui: " + path + ": warning: the GUI data decoded from a damaged block is probably wrong"),
              std::string::npos);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2);
}

TEST(Safety, SwappedArgumentsAreRefusedAndNothingIsWritten)
{
    test::TempDir dir;
    const Bytes image = image_holding(kGui);
    // Notes that happen to point inside themselves, as any file may.
    Bytes notes = test::bytes_of(std::string(0x3000, 'n'));
    notes[0x16] = 0x00;
    notes[0x17] = 0x02;  // 0x1000
    test::write_file(dir / "firmware.bin", image);
    test::write_file(dir / "notes.bin", notes);
    const std::string notes_path = dir / "notes.bin";
    const test::RunResult inject = test::run_fwgui({notes_path, "-i", dir / "firmware.bin"});
    EXPECT_EQ(inject.status, 2);
    EXPECT_EQ(inject.err, "fwgui: " + dir / "firmware.bin" +
                              ": is a firmware image, not GUI data: the image comes first\n");
    const test::RunResult extract = test::run_fwgui({notes_path, "-e", dir / "firmware.bin"});
    EXPECT_EQ(extract.status, 2);
    EXPECT_EQ(extract.err, "fwgui: " + notes_path +
                               ": is not a firmware image: there is no GUI-data block at 0x1000, where its header "
                               "points, nor a blank slot; " +
                               dir / "firmware.bin" +
                               " is one: are the arguments swapped? The firmware image comes first\n");
    EXPECT_EQ(test::read_file(notes_path), notes);
    EXPECT_EQ(test::read_file(dir / "firmware.bin"), image);
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"firmware.bin", "notes.bin"}));
}

TEST(Safety, FilesInTheWrongRoleAreRefusedInBothArgumentOrders)
{
    // Firmware images whose block is anything but sound are still images,
    // and a picture with a long black run where its bytes 0x16-17 point is
    // none: each is refused in the role it does not fit, and nothing is
    // written.
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    Bytes blank_slot = sample;
    std::fill(blank_slot.begin() + 0x2000, blank_slot.end(), 0xFF);
    Bytes damaged = sample;
    std::fill_n(damaged.begin() + 0x2000 + 12, 64, 0xFF);
    const Bytes cut_short(sample.begin(), sample.begin() + 0x2000 + 30000);
    Bytes picture = test::random_bytes(0x20000, 3, 16);
    std::fill_n(picture.begin() + 0x4000, 0x8000, 0x00);
    picture[0x16] = 0x00;
    picture[0x17] = 0x08;  // 0x4000
    const std::pair<const char*, Bytes> images[] = {
        {"blank slot", blank_slot}, {"damaged beyond decoding", damaged}, {"cut short", cut_short}};
    for (const auto& [name, image] : images) {
        test::TempDir dir;
        const std::string image_path = dir / "firmware.bin";
        const std::string picture_path = dir / "picture.bin";
        test::write_file(image_path, image);
        test::write_file(picture_path, picture);
        // The image given as the GUI data.
        const test::RunResult inject = test::run_fwgui({picture_path, "-i", image_path});
        EXPECT_EQ(inject.status, 2) << name;
        EXPECT_EQ(inject.err, "fwgui: " + image_path + ": is a firmware image, not GUI data: the image comes first\n")
            << name;
        // The picture given as the image, the image as the output: the hint.
        const test::RunResult extract = test::run_fwgui({picture_path, "-e", image_path});
        EXPECT_EQ(extract.status, 2) << name;
        EXPECT_NE(extract.err.find(image_path + " is one: are the arguments swapped? The firmware image comes first\n"),
                  std::string::npos)
            << name << ": " << extract.err;
        EXPECT_EQ(test::read_file(image_path), image) << name;
        EXPECT_EQ(test::read_file(picture_path), picture) << name;
    }
    // The picture given as the image, GUI data (another picture) as the GUI
    // data: the picture is left as it was.
    test::TempDir dir;
    const std::string picture_path = dir / "picture.bin";
    test::write_file(picture_path, picture);
    test::write_file(dir / "gui.bin", kGui);
    const test::RunResult run = test::run_fwgui({picture_path, "-i", dir / "gui.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "fwgui: " + picture_path +
                           ": is not a firmware image: there is no GUI-data block at 0x4000, where its header points, "
                           "only a run of 32768 bytes of 0x00 that stops 81920 bytes before the end of the file, as "
                           "runs in pictures and other data do; a firmware image's blank slot runs from there to its "
                           "end\n");
    EXPECT_EQ(test::read_file(picture_path), picture);
}

TEST(Safety, APictureGivenAsGuiDataIsNamedInAWarning)
{
    test::TempDir dir;
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    Bytes png = kGui;
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), png.begin());
    test::write_file(dir / "firmware.bin", sample);
    test::write_file(dir / "picture.png", png);
    const test::RunResult run = test::run_fwgui({dir / "firmware.bin", "-i", dir / "picture.png"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "fwgui: " + dir / "picture.png" + ": warning: " + other_file_warning(png) + "\n");
    EXPECT_NE(test::read_file(dir / "firmware.bin"), sample);
}

TEST(Safety, GrowthOverDataWarnsAndStillWrites)
{
    test::TempDir dir;
    const Bytes original = test::make_image(0x10000, 0x200, test::kExampleBlock);
    test::write_file(dir / "image.bin", original);
    test::write_file(dir / "gui.bin", kGui);
    const std::string path = dir / "image.bin";
    const test::RunResult run = test::run_fwgui({path, "-i", dir / "gui.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.rfind("fwgui: " + path + ": warning: the new block (", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("is longer than the old one (40 bytes) and overwrites 0x228-0x"), std::string::npos);
    EXPECT_NE(test::read_file(path), original);
}

TEST(Safety, HardLinkedFilesAreNotSplit)
{
    test::TempDir dir;
    const Bytes image = image_holding(kGui);
    test::write_file(dir / "image.bin", image);
    test::write_file(dir / "gui.bin", kGui);
    std::filesystem::create_hard_link(dir / "image.bin", dir / "image-link.bin");
    const test::RunResult inject = test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"});
    EXPECT_EQ(inject.status, 2);
    EXPECT_NE(inject.err.find(": has 2 hard links; replacing it would leave the other names with the old contents"),
              std::string::npos)
        << inject.err;
    EXPECT_EQ(test::read_file(dir / "image-link.bin"), image);

    test::write_file(dir / "out.bin", test::bytes_of("keep"));
    std::filesystem::create_hard_link(dir / "out.bin", dir / "out-link.bin");
    const test::RunResult extract = test::run_fwgui({dir / "image.bin", "-e", dir / "out.bin"});
    EXPECT_EQ(extract.status, 2);
    EXPECT_NE(extract.err.find(": has 2 hard links"), std::string::npos) << extract.err;
    EXPECT_EQ(test::read_file(dir / "out.bin"), test::bytes_of("keep"));
    EXPECT_EQ(test::entries_in(dir.path), 5u);
}

// ---- Concurrent runs ----

TEST(Concurrency, TwoInjectsOnOneImageGiveASerialResult)
{
    test::TempDir dir;
    Bytes original = test::make_image(0x40000, 0x200, test::kExampleBlock);
    std::fill(original.begin() + 0x200 + 40, original.end(), 0xFF);
    const Bytes long_gui = test::random_bytes(60000, 5, 8);  // its block covers the short one's
    const Bytes short_gui = test::bytes_of("short GUI data, short GUI data; short, short");
    test::write_file(dir / "long.bin", long_gui);
    test::write_file(dir / "short.bin", short_gui);
    const auto inject = [&](const Bytes& image, const Bytes& gui) {
        InjectResult result = inject_gui_block(image, make_gui_block(gui).block);
        EXPECT_EQ(result.message, "");
        return result.image;
    };
    const Bytes long_then_short = inject(inject(original, long_gui), short_gui);
    const Bytes short_then_long = inject(inject(original, short_gui), long_gui);
    for (int round = 0; round < 20; ++round) {
        test::write_file(dir / "image.bin", original);
        test::TempDir scratch_a;
        test::TempDir scratch_b;
        const test::Child a = test::spawn_fwgui({dir / "image.bin", "-i", dir / "long.bin"}, scratch_a.path);
        const test::Child b = test::spawn_fwgui({dir / "image.bin", "-i", dir / "short.bin"}, scratch_b.path);
        const int status_a = test::wait_for(a);
        const int status_b = test::wait_for(b);
        for (const auto& [status, child] : {std::pair{status_a, a}, std::pair{status_b, b}}) {
            const Bytes err = test::read_file(child.err);
            EXPECT_EQ(test::exit_code_of(status), 0) << std::string(err.begin(), err.end());
        }
        const Bytes result = test::read_file(dir / "image.bin");
        EXPECT_TRUE(result == long_then_short || result == short_then_long) << "round " << round;
        EXPECT_EQ(test::entries_in(dir.path), 3u);
    }
}

#ifdef _WIN32
FWGUI_POSIX_ONLY_TEST(Safety, ClosedStandardStreamsNeverReachTheFiles, "file descriptors")
FWGUI_POSIX_ONLY_TEST(Safety, AResultLineThatCannotBeWrittenIsAFailure, "/dev/full")
FWGUI_POSIX_ONLY_TEST(Concurrency, ARunThatWaitsForAnotherSaysSo, "flock")
FWGUI_POSIX_ONLY_TEST(Interrupts, TermIntHupAndQuitLeaveNoTemporaryFile, "signals")
FWGUI_POSIX_ONLY_TEST(Interrupts, KillWhileTheNewImageIsWrittenLeavesNothingBehind, "SIGSTOP and /proc")
FWGUI_POSIX_ONLY_TEST(PlantedFaults, AFailedFlushOrRenameKeepsTheOldFileAndLeavesNoTemporaryFile, "LD_PRELOAD")
FWGUI_POSIX_ONLY_TEST(PlantedFaults, SignalsRemoveANamedTemporaryFile, "LD_PRELOAD and signals")
FWGUI_POSIX_ONLY_TEST(OtherUsers, FilesTheCallerMayNotWriteAreNotReplaced, "a second user")
FWGUI_POSIX_ONLY_TEST(OtherUsers, LinksPlantedInASharedStickyDirectoryAreNotFollowed, "a second user and sticky directories")
#else

TEST(Safety, ClosedStandardStreamsNeverReachTheFiles)
{
    // A stream the caller closed (">&-") must not become one of the files the
    // tool opens: the new image would go after the old one in the same file,
    // or an error message into the image.
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    const Bytes gui = test::gui_data_file("gui2.bin");
    const Bytes injected = inject_gui_block(sample, make_gui_block(gui).block).image;
    ASSERT_EQ(injected.size(), sample.size());
    const Bytes no_block = test::make_image(0x4000, 0x800, {});
    Bytes blank_slot = sample;
    std::fill(blank_slot.begin() + 0x2000, blank_slot.end(), 0xFF);
    struct Case {
        const char* name;
        const char* mode;
        const Bytes& image;
        int status;
        const Bytes& image_after;
        const Bytes& output_after;  // extract
    };
    const Bytes kept = test::bytes_of("keep");
    const Bytes& extracted = test::gui_data_file("gui1.bin");
    const Case cases[] = {
        {"inject", "-i", sample, 0, injected, kept},
        {"failed inject", "-i", no_block, 2, no_block, kept},
        {"extract", "-e", sample, 0, sample, extracted},
        {"failed extract", "-e", blank_slot, 2, blank_slot, kept},
    };
    for (const int fd : {0, 1, 2}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + " with stream " + std::to_string(fd) + " closed";
            test::TempDir dir;
            test::write_file(dir / "image.bin", c.image);
            test::write_file(dir / "gui.bin", gui);
            test::write_file(dir / "out.bin", kept);
            const std::string third = std::string(c.mode) == "-i" ? dir / "gui.bin" : dir / "out.bin";
            const test::RunResult run = test::run_fwgui_with_stream({dir / "image.bin", c.mode, third}, fd, "");
            EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
            EXPECT_EQ(test::read_file(dir / "image.bin"), c.image_after) << what;
            EXPECT_EQ(test::read_file(dir / "out.bin"), c.output_after) << what;
            EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin", "out.bin"})) << what;
            if (fd != 2 && c.status != 0) {
                EXPECT_NE(run.err, "") << what;
            }
        }
    }
}

TEST(Safety, AResultLineThatCannotBeWrittenIsAFailure)
{
    // The result line comes once the file is written, so a line that cannot
    // be written finds the work done: the message says so.
    test::TempDir dir;
    Bytes image = test::make_image(0x10000, 0x200, test::kExampleBlock);
    std::fill(image.begin() + 0x200 + 40, image.end(), 0xFF);  // room for the new block
    test::write_file(dir / "image.bin", image);
    test::write_file(dir / "gui.bin", test::bytes_of("earlier output"));
    const test::RunResult run = test::run_fwgui_with_stream({dir / "image.bin", "-e", dir / "gui.bin"}, 1, "/dev/full");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "fwgui: standard output: cannot write the result line: No space left on device (the GUI data "
                       "was written to " +
                           dir / "gui.bin" + " all the same)\n");
    EXPECT_EQ(test::read_file(dir / "gui.bin"), test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"));

    test::write_file(dir / "gui.bin", kGui);
    const test::RunResult inject =
        test::run_fwgui_with_stream({dir / "image.bin", "-i", dir / "gui.bin"}, 1, "/dev/full");
    EXPECT_EQ(inject.status, 2);
    EXPECT_EQ(inject.err, "fwgui: standard output: cannot write the result line: No space left on device (the new "
                          "image was written to " +
                              dir / "image.bin" + " all the same)\n");
    EXPECT_EQ(test::read_file(dir / "image.bin"), inject_gui_block(image, make_gui_block(kGui).block).image);
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin"}));
}

TEST(Concurrency, ARunThatWaitsForAnotherSaysSo)
{
    test::TempDir dir;
    const Bytes image = image_holding(kGui);
    test::write_file(dir / "image.bin", image);
    test::write_file(dir / "gui.bin", kGui);
    // This process holds the lock that another run would hold.
    const int held = ::open((dir / "image.bin").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    test::TempDir scratch;
    const test::Child child = test::spawn_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}, scratch.path);
    const std::string note = "fwgui: " + dir / "image.bin" + ": waiting for another fwgui run on this file to finish\n";
    Bytes err;
    for (int tries = 0; tries < 100 && err.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        err = test::read_file(child.err);
    }
    EXPECT_EQ(std::string(err.begin(), err.end()), note);
    EXPECT_EQ(test::read_file(dir / "image.bin"), image);  // it waits
    ::close(held);
    EXPECT_EQ(test::exit_code_of(test::wait_for(child)), 0);
    EXPECT_NE(test::read_file(dir / "image.bin"), image);
}

// ---- Interrupts ----

struct InterruptScene {
    test::TempDir dir;
    Bytes original;
    Bytes injected;  // what an uninterrupted run writes
    Clock::duration run_time{};

    InterruptScene()
    {
        // Large enough that reading, writing and flushing it takes a while.
        original = test::make_image(16 << 20, 0x200, test::kExampleBlock);
        std::fill(original.begin() + 0x200 + 40, original.end(), 0xFF);
        test::write_file(dir / "gui.bin", kGui);
        test::write_file(dir / "image.bin", original);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}).status, 0);
        run_time = Clock::now() - start;
        injected = test::read_file(dir / "image.bin");
        EXPECT_NE(injected, original);
    }

    test::Child start(const test::TempDir& scratch)
    {
        test::write_file(dir / "image.bin", original);
        return test::spawn_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}, scratch.path);
    }

    // The image is the old one or the new one, and nothing else is there.
    void expect_intact(const std::string& what)
    {
        const Bytes image = test::read_file(dir / "image.bin");
        EXPECT_TRUE(image == original || image == injected) << what;
        EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin"})) << what;
    }

    // Moments spread over one whole run, from its start to past its end.
    Clock::duration moment(int k, int of) const { return run_time * k / of; }
};

TEST(Interrupts, TermIntHupAndQuitLeaveNoTemporaryFile)
{
    // QUIT's own action dumps core; the runs here dump none.
    const struct rlimit no_core {0, 0};
    struct rlimit previous;
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &previous), 0);
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
    InterruptScene scene;
    constexpr int kMoments = 8;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (int k = 0; k < kMoments; ++k) {
            test::TempDir scratch;
            const test::Child child = scene.start(scratch);
            std::this_thread::sleep_for(scene.moment(k, kMoments));
            ::kill(static_cast<pid_t>(child.process), signal);
            const int status = test::wait_for(child);
            const std::string what = "signal " + std::to_string(signal) + " at moment " + std::to_string(k);
            // Finished before the signal came, or died of it (the shell's 128+signal).
            EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                        (WIFSIGNALED(status) && WTERMSIG(status) == signal))
                << what;
            scene.expect_intact(what);
        }
    }
    ::setrlimit(RLIMIT_CORE, &previous);
}

// Whether the process has a file open in dir that has no name there: the
// new image while it is being written.
bool holds_nameless_file(int pid, const std::filesystem::path& dir)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.starts_with(dir.string() + "/") && target.ends_with(" (deleted)"))
            return true;
    }
    return false;
}

TEST(Interrupts, KillWhileTheNewImageIsWrittenLeavesNothingBehind)
{
    InterruptScene scene;
    constexpr int kMoments = 12;
    int killed_unnamed = 0;
    for (int k = 0; k < kMoments; ++k) {
        test::TempDir scratch;
        const test::Child child = scene.start(scratch);
        std::this_thread::sleep_for(scene.moment(k, kMoments));
        // Stopped, the child cannot move on between the look at its
        // directory and the kill.
        ::kill(static_cast<pid_t>(child.process), SIGSTOP);
        int status = 0;
        ::waitpid(static_cast<pid_t>(child.process), &status, WUNTRACED);
        if (WIFEXITED(status)) {
            scene.expect_intact("finished");
            continue;
        }
        if (test::entries_in(scene.dir.path) != 2) {
            // Caught in the instant between naming the new file and renaming
            // it, or on a file system without nameless files: let it finish.
            ::kill(static_cast<pid_t>(child.process), SIGCONT);
            test::wait_for(child);
            scene.expect_intact("let finish");
            continue;
        }
        const bool writing = holds_nameless_file(static_cast<pid_t>(child.process), scene.dir.path);
        ::kill(static_cast<pid_t>(child.process), SIGKILL);
        test::wait_for(child);
        killed_unnamed += writing;
        scene.expect_intact("killed at moment " + std::to_string(k));
    }
    if (killed_unnamed == 0)
        GTEST_SKIP() << "no run was caught writing a nameless new file (no O_TMPFILE here?)";
}

// ---- Another user's files ----

// A directory anyone may write to, as a shared folder or a user's own
// directory with root's files in it.
struct SharedDir {
    test::TempDir dir;
    explicit SharedDir(mode_t mode = 0777) { ::chmod(dir.path.c_str(), mode); }
};

bool can_run_as_other_user(std::string& why)
{
    if (::geteuid() != 0) {
        why = "needs root to run fwgui as a second user";
        return false;
    }
    if (test::run_fwgui_as(test::kOtherUser, {}).status != 1) {
        why = "the fwgui executable cannot be run as uid 65534 from where it was built";
        return false;
    }
    return true;
}

TEST(OtherUsers, FilesTheCallerMayNotWriteAreNotReplaced)
{
    std::string why;
    if (!can_run_as_other_user(why))
        GTEST_SKIP() << why;
    SharedDir shared;
    const Bytes image = image_holding(kGui);
    test::write_file(shared.dir / "image.bin", image);  // root's, 0644
    test::write_file(shared.dir / "gui.bin", kGui);
    test::write_file(shared.dir / "out.bin", test::bytes_of("root's file"));
    for (const char* name : {"image.bin", "gui.bin", "out.bin"})
        ::chmod((shared.dir / name).c_str(), 0644);

    const test::RunResult inject = test::run_fwgui_as(test::kOtherUser, {shared.dir / "image.bin", "-i", shared.dir / "gui.bin"});
    EXPECT_EQ(inject.status, 2);
    EXPECT_NE(inject.err.find("image.bin: cannot open for writing: Permission denied"), std::string::npos) << inject.err;
    const test::RunResult extract = test::run_fwgui_as(test::kOtherUser, {shared.dir / "image.bin", "-e", shared.dir / "out.bin"});
    EXPECT_EQ(extract.status, 2);
    EXPECT_NE(extract.err.find("out.bin: cannot open for writing: Permission denied"), std::string::npos) << extract.err;

    EXPECT_EQ(test::read_file(shared.dir / "image.bin"), image);
    EXPECT_EQ(test::read_file(shared.dir / "out.bin"), test::bytes_of("root's file"));
    for (const char* name : {"image.bin", "out.bin"}) {
        struct stat info;
        ASSERT_EQ(::stat((shared.dir / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << name;
    }
    EXPECT_EQ(test::entries_in(shared.dir.path), 3u);
}

TEST(OtherUsers, LinksPlantedInASharedStickyDirectoryAreNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a link that belongs to another user";
    // A link to one of the caller's files, or to one of their directories
    // with the output named inside it: the kernel's rule covers every
    // component of a path, and so does the tool's.
    struct Case {
        const char* name;
        bool to_directory;
        const char* refusal;
    };
    const Case cases[] = {
        {"link to a file", false, ": is a symbolic link in a shared directory"},
        {"link to a directory", true, ": goes through "},
    };
    for (const Case& c : cases) {
        SharedDir shared(01777);
        test::TempDir mine;
        test::write_file(mine / "image.bin", image_holding(kGui));
        test::write_file(mine / "precious.bin", test::bytes_of("precious"));
        const std::filesystem::path planted = shared.dir / (c.to_directory ? "dir" : "precious.bin");
        std::filesystem::create_symlink(c.to_directory ? mine.path : mine.path / "precious.bin", planted);
        ASSERT_EQ(::lchown(planted.c_str(), test::kOtherUser, test::kOtherUser), 0);
        const std::string output = c.to_directory ? (planted / "precious.bin").string() : planted.string();

        const test::RunResult run = test::run_fwgui({mine / "image.bin", "-e", output});
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err.rfind("fwgui: " + output + c.refusal, 0), 0u) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("a symbolic link in a shared directory (sticky and world-writable) that belongs to "
                               "someone else"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(test::read_file(mine / "precious.bin"), test::bytes_of("precious")) << c.name;
        EXPECT_EQ(test::entries_in(mine.path), 2u) << c.name;

        // The caller's own link there is followed, as the kernel would.
        ASSERT_EQ(::lchown(planted.c_str(), 0, 0), 0);
        EXPECT_EQ(test::run_fwgui({mine / "image.bin", "-e", output}).status, 0) << c.name;
        EXPECT_EQ(test::read_file(mine / "precious.bin"), kGui) << c.name;
    }
}

// ---- Faults planted into the run ----

// Whether the fwgui executable loads shared objects (has an interpreter), so
// that LD_PRELOAD reaches it; a static build does not.
bool fwgui_is_dynamic()
{
    const Bytes exe = test::read_file(FWGUI_EXE);
    Elf64_Ehdr header;
    if (exe.size() < sizeof header)
        return false;
    std::memcpy(&header, exe.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const std::size_t at = header.e_phoff + std::size_t{i} * header.e_phentsize;
        if (at + sizeof segment > exe.size())
            return false;
        std::memcpy(&segment, exe.data() + at, sizeof segment);
        if (segment.p_type == PT_INTERP)
            return true;
    }
    return false;
}

// The faults of fault_shim.cpp planted into every fwgui started while the
// object lives, through the environment it inherits.
struct FaultsPlanted {
    test::TempDir log_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

    explicit FaultsPlanted(const std::string& faults, const std::string& sleep_ms = "")
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // An instrumented fwgui wants its runtime first; the shim comes first.
        set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
        set("LD_PRELOAD", FWGUI_FAULT_SHIM);
        set("FWGUI_FAULTS", faults);
        set("FWGUI_FAULT_LOG", log_dir / "log");
        set("FWGUI_FAULT_SLEEP_MS", sleep_ms.empty() ? "2000" : sleep_ms);
    }
    ~FaultsPlanted()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    FaultsPlanted(const FaultsPlanted&) = delete;
    FaultsPlanted& operator=(const FaultsPlanted&) = delete;

    void set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The shim's notes so far: "loaded", then each fault as it was met.
    std::string log() const
    {
        const Bytes bytes = test::read_file(log_dir.path / "log");
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST(PlantedFaults, AFailedFlushOrRenameKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    if (!fwgui_is_dynamic())
        GTEST_SKIP() << "fwgui is linked statically: LD_PRELOAD cannot plant faults in it";
    ASSERT_TRUE(std::filesystem::exists(FWGUI_FAULT_SHIM)) << FWGUI_FAULT_SHIM;
    struct Case {
        const char* faults;
        const char* met;  // the fault the run must have met
        const char* message;
    };
    // With and without a nameless temporary file: a named one must be removed.
    const Case cases[] = {
        {"fsync", "fsync", "cannot flush to disk: Input/output error"},
        {"rename", "rename", "cannot replace: Input/output error"},
        {"no-tmpfile,fsync", "fsync", "cannot flush to disk: Input/output error"},
        {"no-tmpfile,rename", "rename", "cannot replace: Input/output error"},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"-i", "-e"}) {
            const std::string what = std::string(c.faults) + " " + mode;
            test::TempDir dir;
            const Bytes image = image_holding(kGui);
            test::write_file(dir / "image.bin", image);
            test::write_file(dir / "gui.bin", test::bytes_of("new GUI data, new GUI data, and new"));
            const bool inject = std::string(mode) == "-i";
            const std::string target = inject ? dir / "image.bin" : dir / "gui.bin";
            test::RunResult run;
            std::string log;
            {
                const FaultsPlanted planted(c.faults);
                run = test::run_fwgui({dir / "image.bin", mode, dir / "gui.bin"});
                log = planted.log();
            }
            ASSERT_NE(log.find("loaded\n"), std::string::npos) << what << ": the shim was not loaded";
            EXPECT_NE(log.find(std::string("\n") + c.met + "\n"), std::string::npos) << what << ": " << log;
            EXPECT_EQ(run.status, 2) << what;
            EXPECT_EQ(run.err, "fwgui: " + target + ": " + c.message + "\n") << what;
            EXPECT_EQ(run.out, "") << what;
            EXPECT_EQ(test::read_file(dir / "image.bin"), image) << what;
            EXPECT_EQ(test::read_file(dir / "gui.bin"), test::bytes_of("new GUI data, new GUI data, and new")) << what;
            EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin"})) << what;
        }
    }
}

TEST(PlantedFaults, SignalsRemoveANamedTemporaryFile)
{
    // On a file system without O_TMPFILE (vfat, exFAT) the new image has a
    // name from the start. The run is held in its flush, the new file whole
    // beside the image, and a signal comes: it must take the file with it.
    if (!fwgui_is_dynamic())
        GTEST_SKIP() << "fwgui is linked statically: LD_PRELOAD cannot plant faults in it";
    ASSERT_TRUE(std::filesystem::exists(FWGUI_FAULT_SHIM)) << FWGUI_FAULT_SHIM;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string what = "signal " + std::to_string(signal);
        test::TempDir dir;
        Bytes image = test::make_image(0x10000, 0x200, test::kExampleBlock);
        std::fill(image.begin() + 0x200 + 40, image.end(), 0xFF);
        test::write_file(dir / "image.bin", image);
        test::write_file(dir / "gui.bin", kGui);
        const FaultsPlanted planted("no-tmpfile,slow-fsync", "60000");
        test::TempDir scratch;
        const test::Child child = test::spawn_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}, scratch.path);
        // Wait until the run is in its flush with the named file there.
        bool held = false;
        for (int tries = 0; tries < 2000 && !held; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held = planted.log().find("slow-fsync") != std::string::npos && test::entries_in(dir.path) == 3;
        }
        EXPECT_TRUE(held) << what << ": the run never reached its flush with a named file; log: " << planted.log();
        ::kill(static_cast<pid_t>(child.process), signal);
        const int status = test::wait_for(child);
        EXPECT_NE(planted.log().find("no-tmpfile"), std::string::npos) << what;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << what << ": status " << status;
        EXPECT_EQ(test::read_file(dir / "image.bin"), image) << what;
        EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin"})) << what;
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace fwgui
