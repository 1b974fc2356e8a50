// File-handling faults: missing and read-only directories, a full disk,
// directories and links where files are expected, FIFOs and standard output.
// Disk-full and read-only cases mount a small tmpfs of their own, which needs
// root; elsewhere they are skipped. No test writes to a real device.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "block_builder.h"
#include "platform.h"
#include "posix_only.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;
using test::image_holding;

#ifndef _WIN32
// A tmpfs mounted on a fresh directory for the life of the object.
struct SmallFilesystem {
    explicit SmallFilesystem(const std::filesystem::path& where, const char* options, unsigned long flags = 0)
        : path(where)
    {
        std::filesystem::create_directory(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
    }
    ~SmallFilesystem()
    {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    std::filesystem::path path;
    bool mounted = false;
};
#endif

const Bytes kGui = test::random_bytes(20000, 31, 6);

TEST(Faults, MissingOutputDirectory)
{
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    const std::string out = dir / "missing/gui.bin";
    const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", out});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "fwgui: " + out + ": cannot create a temporary file beside it: No such file or directory\n");
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"image.bin"});
}

TEST(Faults, AFileNameNearTheSystemsLimitIsReplaced)
{
    // The temporary file beside it must not need a longer name than its own.
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    const std::string long_name = dir / (std::string(240, 'g') + ".bin");
    test::write_file(long_name, test::bytes_of("old"));
    const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", long_name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::read_file(long_name), kGui);
    EXPECT_EQ(test::entries_in(dir.path), 2u);
}

TEST(Faults, TheImageIsNeverItsOwnGuiData)
{
    // However the image comes back as the third argument (the same path, a
    // link, a copy), neither mode writes it or takes it for GUI data.
    struct Case {
        const char* name;
        const char* mode;
        std::string other;  // how the image is named the second time
        std::string message;
    };
    const std::string itself_e = "is the firmware image itself; extracting onto it would destroy it";
    const std::string itself_i = "is the firmware image itself, not GUI data: the image comes first";
    std::vector<Case> cases = {
        {"same path", "-e", "image.bin", itself_e},
        {"same path", "-i", "image.bin", itself_i},
        {"a copy", "-i", "copy.bin", "is a firmware image, not GUI data: the image comes first"},
        {"a hard link", "-e", "hard.bin", itself_e},
        {"a hard link", "-i", "hard.bin", itself_i},
    };
#ifndef _WIN32
    cases.push_back({"a symbolic link", "-e", "soft.bin", itself_e});
    cases.push_back({"a symbolic link", "-i", "soft.bin", itself_i});
#endif
    for (const Case& c : cases) {
        test::TempDir dir;
        const Bytes image = image_holding(kGui);
        test::write_file(dir / "image.bin", image);
        test::write_file(dir / "copy.bin", image);
        std::filesystem::create_hard_link(dir / "image.bin", dir / "hard.bin");
#ifndef _WIN32
        std::filesystem::create_symlink("image.bin", dir / "soft.bin");
#endif
        const test::RunResult run = test::run_fwgui({dir / "image.bin", c.mode, dir / c.other});
        EXPECT_EQ(run.status, 2) << c.name << " " << c.mode;
        EXPECT_EQ(run.err, "fwgui: " + dir / c.other + ": " + c.message + "\n") << c.name << " " << c.mode;
        EXPECT_EQ(test::read_file(dir / "image.bin"), image) << c.name << " " << c.mode;
        EXPECT_EQ(test::read_file(dir / "copy.bin"), image) << c.name << " " << c.mode;
    }
}

TEST(Faults, DirectoriesWhereFilesBelong)
{
    // A directory, or a path that names one by its form ("name/",
    // "name/."), in every role: nothing is read as a file, and nothing is
    // created or replaced at "name".
    test::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    const Bytes image = image_holding(kGui);
    test::write_file(dir / "image.bin", image);
    test::write_file(dir / "gui.bin", kGui);
    const std::string is_directory = "is a directory, not a file";
    const std::string slash = "ends in a slash, which names a directory, not a file: leave the slash out to name a file";
    struct Case {
        std::vector<std::string> args;
        std::string named;  // the path the message names
        std::string message;
    };
    const Case cases[] = {
        {{dir / "folder", "-e", dir / "out.bin"}, dir / "folder", is_directory},
        {{dir / "folder", "-i", dir / "gui.bin"}, dir / "folder", is_directory},
        {{dir / "image.bin", "-e", dir / "folder"}, dir / "folder", is_directory},
        {{dir / "image.bin", "-i", dir / "folder"}, dir / "folder", is_directory},
        {{dir / "image.bin", "-e", dir / "folder/"}, dir / "folder/", is_directory},
        {{"--check", dir / "folder"}, dir / "folder", is_directory},
        {{dir / "image.bin", "-e", dir / "outdir/"}, dir / "outdir/", slash},
        {{dir / "image.bin", "-e", dir / "gui.bin/"}, dir / "gui.bin/", slash},
        {{dir / "image.bin", "-e", dir / "gui.bin/."}, dir / "gui.bin/.",
         "ends in \".\", which names a directory, not a file"},
        {{dir / "image.bin/", "-i", dir / "gui.bin"}, dir / "image.bin/", slash},
        {{dir / "image.bin/", "-e", dir / "out.bin"}, dir / "image.bin/", slash},
        {{dir / "image.bin", "-i", dir / "gui.bin/"}, dir / "gui.bin/", slash},
        {{"--check", dir / "image.bin/"}, dir / "image.bin/", slash},
    };
    for (const Case& c : cases) {
        const test::RunResult run = test::run_fwgui(c.args);
        EXPECT_EQ(run.status, 2) << c.named;
        EXPECT_EQ(run.err, "fwgui: " + c.named + ": " + c.message + "\n");
        EXPECT_EQ(run.out, "") << c.named;
    }
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"folder", "gui.bin", "image.bin"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path / "folder"));
    EXPECT_EQ(test::read_file(dir / "image.bin"), image);
    EXPECT_EQ(test::read_file(dir / "gui.bin"), kGui);
}

TEST(Faults, AStandardStreamIsNeverWrittenIntoTheFileItNames)
{
    // fwgui fw.bin -i gui.bin >> fw.bin: the result line (or a message)
    // would land in the image while it is read and replaced. Refused before
    // anything is written; a message that would land there goes to the
    // other stream.
    test::TempDir dir;
    const Bytes image = image_holding(kGui);
    test::write_file(dir / "gui.bin", test::random_bytes(4000, 7, 8));
    const std::string path = dir / "image.bin";
    const std::string out_path = dir / "out.bin";
    struct Case {
        const char* name;
        const char* mode;
        int fd;                // the stream that writes into the file
        std::string file;      // the file it writes into
        std::string message;   // on the other stream
    };
    const Case cases[] = {
        {"inject, standard output", "-i", 1, path,
         "fwgui: " + path +
             ": is where standard output goes: the result line would be written into the image; send standard "
             "output elsewhere\n"},
        {"inject, standard error", "-i", 2, path,
         "fwgui: " + path +
             ": is where standard error goes: messages would be written into the image; send standard error "
             "elsewhere\n"},
        {"extract, standard error", "-e", 2, out_path,
         "fwgui: " + out_path +
             ": is where standard error goes: messages would be written into the GUI data; send standard error "
             "elsewhere\n"},
    };
    for (const Case& c : cases) {
        test::write_file(path, image);
        test::write_file(out_path, test::bytes_of("earlier output"));
        const std::string third = std::string(c.mode) == "-i" ? dir / "gui.bin" : out_path;
        const test::RunResult run = test::run_fwgui_with_stream({path, c.mode, third}, c.fd, c.file);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(c.fd == 1 ? run.err : run.out, c.message) << c.name;
        EXPECT_EQ(test::read_file(path), image) << c.name;
        EXPECT_EQ(test::read_file(out_path), test::bytes_of("earlier output")) << c.name;
        EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin", "out.bin"})) << c.name;
    }
}

#ifdef _WIN32
FWGUI_POSIX_ONLY_TEST(Faults, ReadOnlyDirectories, "a tmpfs (root)")
FWGUI_POSIX_ONLY_TEST(Faults, FullDiskLeavesFilesAsTheyWere, "a tmpfs (root)")
FWGUI_POSIX_ONLY_TEST(Faults, SymbolicLinksAreFollowedToTheFileTheyName, "symbolic links")
FWGUI_POSIX_ONLY_TEST(Faults, RewrittenImageKeepsItsOwnerAndMode, "file owners")
FWGUI_POSIX_ONLY_TEST(Faults, RewrittenImageKeepsItsExtendedAttributes, "extended attributes")
FWGUI_POSIX_ONLY_TEST(Faults, FifoOutputIsWrittenDirectly, "FIFOs")
FWGUI_POSIX_ONLY_TEST(Faults, StandardOutputStreamsTheDataAndNothingElse, "/dev/stdout")
FWGUI_POSIX_ONLY_TEST(Faults, StandardOutputMayBeAPipe, "/dev/stdout")
FWGUI_POSIX_ONLY_TEST(Faults, InjectRefusesAnImageItCouldNotReplaceBeforeReadingIt, "FIFOs and /dev/stdin")
#else

TEST(Faults, ReadOnlyDirectories)
{
    test::TempDir dir;
    const Bytes image = image_holding(kGui, 4096 * 8);
    test::write_file(dir / "image.bin", image);
    test::write_file(dir / "gui.bin", kGui);
    {  // stage the image on a tmpfs, then remount it read-only
        SmallFilesystem fs(dir / "fs", "size=256k");
        if (!fs.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        test::write_file(fs.path / "image.bin", image);
        ASSERT_EQ(::mount("tmpfs", fs.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"), 0);

        const test::RunResult extract = test::run_fwgui({dir / "image.bin", "-e", fs.path / "gui.bin"});
        EXPECT_EQ(extract.status, 2);
        EXPECT_NE(extract.err.find("Read-only file system"), std::string::npos) << extract.err;

        const test::RunResult inject = test::run_fwgui({fs.path / "image.bin", "-i", dir / "gui.bin"});
        EXPECT_EQ(inject.status, 2);
        EXPECT_NE(inject.err.find("Read-only file system"), std::string::npos) << inject.err;
        EXPECT_EQ(test::read_file(fs.path / "image.bin"), image);
        EXPECT_EQ(test::names_in(fs.path), std::vector<std::string>{"image.bin"});
    }
}

TEST(Faults, FullDiskLeavesFilesAsTheyWere)
{
    test::TempDir dir;
    SmallFilesystem fs(dir / "fs", "size=64k");
    if (!fs.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // A 40 KiB image fits the 64 KiB disk once, not twice, nor beside the
    // 100000 bytes of GUI data it holds.
    Bytes gui(100000);
    for (std::size_t i = 0; i < gui.size(); ++i)
        gui[i] = static_cast<std::uint8_t>(i % 251);
    const Bytes image = image_holding(gui, 40 * 1024);
    test::write_file(fs.path / "image.bin", image);
    test::write_file(dir / "gui.bin", test::random_bytes(30000, 5, 3));
    const test::RunResult inject = test::run_fwgui({fs.path / "image.bin", "-i", dir / "gui.bin"});
    EXPECT_EQ(inject.status, 2);
    EXPECT_NE(inject.err.find("No space left on device"), std::string::npos) << inject.err;
    EXPECT_EQ(test::read_file(fs.path / "image.bin"), image);

    test::write_file(fs.path / "gui.bin", test::bytes_of("earlier output"));
    const test::RunResult extract = test::run_fwgui({fs.path / "image.bin", "-e", fs.path / "gui.bin"});
    EXPECT_EQ(extract.status, 2);
    EXPECT_NE(extract.err.find("No space left on device"), std::string::npos) << extract.err;
    EXPECT_EQ(test::read_file(fs.path / "gui.bin"), test::bytes_of("earlier output"));
    EXPECT_EQ(test::names_in(fs.path), (std::vector<std::string>{"gui.bin", "image.bin"}));
}

TEST(Faults, SymbolicLinksAreFollowedToTheFileTheyName)
{
    // The image through a link, and an output through a link: the file
    // behind it is updated, and the link stays a link.
    const Bytes new_gui = test::bytes_of("hello hello, hi hi hi");
    struct Case {
        const char* name;
        const char* mode;
        Bytes before;  // of the file behind the link
        Bytes after;   // what extracting from it, or it, gives
    };
    const Case cases[] = {
        {"image through a link", "-i", image_holding(kGui), new_gui},
        {"output through a link", "-e", test::bytes_of("old"), kGui},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::write_file(dir / "real.bin", c.before);
        std::filesystem::create_symlink("real.bin", dir / "link.bin");
        test::write_file(dir / "image.bin", image_holding(kGui));
        test::write_file(dir / "gui.bin", new_gui);
        const bool inject = std::string(c.mode) == "-i";
        const test::RunResult run = test::run_fwgui(
            inject ? std::vector<std::string>{dir / "link.bin", "-i", dir / "gui.bin"}
                   : std::vector<std::string>{dir / "image.bin", "-e", dir / "link.bin"});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin")) << c.name;
        if (inject) {
            ASSERT_EQ(test::run_fwgui({dir / "real.bin", "-e", dir / "out.bin"}).status, 0) << c.name;
            EXPECT_EQ(test::read_file(dir / "out.bin"), c.after) << c.name;
            std::filesystem::remove(dir / "out.bin");
        } else {
            EXPECT_EQ(test::read_file(dir / "real.bin"), c.after) << c.name;
        }
        EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image.bin", "link.bin", "real.bin"}))
            << c.name;
    }
}

TEST(Faults, RewrittenImageKeepsItsOwnerAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a file to another owner";
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    test::write_file(dir / "gui.bin", test::bytes_of("new gui data, new gui data: new, new"));
    ASSERT_EQ(::chown((dir / "image.bin").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod((dir / "image.bin").c_str(), 0640), 0);
    EXPECT_EQ(test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}).status, 0);
    struct stat info;
    ASSERT_EQ(::stat((dir / "image.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(Faults, RewrittenImageKeepsItsExtendedAttributes)
{
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    test::write_file(dir / "gui.bin", test::bytes_of("new gui data, new gui data: new, new"));
    const std::string tag = "picked for the console in the hall";
    if (::setxattr((dir / "image.bin").c_str(), "user.fwgui-test", tag.data(), tag.size(), 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
    ASSERT_EQ(test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}).status, 0);
    char kept[64] = {};
    const ssize_t length = ::getxattr((dir / "image.bin").c_str(), "user.fwgui-test", kept, sizeof kept);
    EXPECT_EQ(std::string(kept, length > 0 ? static_cast<std::size_t>(length) : 0), tag);
    EXPECT_EQ(test::entries_in(dir.path), 2u);
}

TEST(Faults, FifoOutputIsWrittenDirectly)
{
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened before fwgui runs and without blocking, so that neither side can
    // wait forever for the other whatever fwgui does.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> finished = false;
    Bytes received;
    std::thread reader([&] {
        std::uint8_t chunk[4096];
        for (;;) {
            const bool last_pass = finished;
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0)
                received.insert(received.end(), chunk, chunk + got);
            else if (last_pass)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", fifo});
    finished = true;
    reader.join();
    ::close(fd);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(received, kGui);
    struct stat info;
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"image.bin", "pipe"}));
}

TEST(Faults, StandardOutputStreamsTheDataAndNothingElse)
{
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", "/dev/stdout"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::bytes_of(run.out), kGui);
    EXPECT_EQ(run.err, "Decompressed gui data from 00000200, size 20000\n");
}

TEST(Faults, StandardOutputMayBeAPipe)
{
    // On a pipe, /proc/self/fd/1 reads "pipe:[...]", which names no file: the
    // links that lead there must be followed by the kernel, not by name.
    test::TempDir dir;
    test::write_file(dir / "image.bin", image_holding(kGui));
    for (const char* output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        const test::PipedRun run = test::run_fwgui_into_pipe({dir / "image.bin", "-e", output}, dir / "err");
        const Bytes err_bytes = test::read_file(dir / "err");
        const std::string err(err_bytes.begin(), err_bytes.end());
        EXPECT_EQ(run.status, 0) << output << ": " << err;
        EXPECT_EQ(run.out, kGui) << output;
        EXPECT_EQ(err, "Decompressed gui data from 00000200, size 20000\n") << output;
    }
}

// Waits for the child, for at most `limit`: a run that would wait forever
// (for a FIFO's other end, say) is ended, and gives -1.
int exit_code_within(const test::Child& child, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(child.process), &status, WNOHANG);
        if (done == static_cast<pid_t>(child.process))
            return test::exit_code_of(status);
        if (std::chrono::steady_clock::now() > deadline) {
            test::kill_hard(child);
            test::wait_for(child);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(Faults, InjectRefusesAnImageItCouldNotReplaceBeforeReadingIt)
{
    // Inject replaces the image file: a stream or a device cannot be
    // replaced, and writing the new image into it would hang on a FIFO,
    // fill the pipe it came from, or lose it. Each is refused before it is
    // read, with what to do instead.
    const std::string stream =
        "is a pipe or a FIFO, not a file: inject replaces the image file, so it needs one on disk; save the image "
        "to a file first and inject into that file\n";
    const std::string device =
        "is a device, not a file: inject replaces the image file, so it needs one on disk; copy the image from the "
        "device to a file first and inject into that file\n";
    test::TempDir dir;
    test::write_file(dir / "gui.bin", kGui);
    const std::string fifo = dir / "image-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        // Nobody writes to the FIFO: a run that opened it would wait forever.
        test::TempDir scratch;
        const test::Child child = test::spawn_fwgui({fifo, "-i", dir / "gui.bin"}, scratch.path);
        EXPECT_EQ(exit_code_within(child, std::chrono::seconds(20)), 2);
        const Bytes err = test::read_file(child.err);
        EXPECT_EQ(std::string(err.begin(), err.end()), "fwgui: " + fifo + ": " + stream);
        EXPECT_TRUE(test::read_file(child.out).empty());
    }
    // cat image.bin | fwgui /dev/stdin -i gui.bin, with an image small
    // enough that its new version would fit into the pipe.
    const Bytes image = image_holding(kGui, 48 * 1024);
    const test::RunResult piped = test::run_fwgui_with_input({"/dev/stdin", "-i", dir / "gui.bin"}, image);
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err, "fwgui: /dev/stdin: " + stream);
    EXPECT_EQ(piped.out, "");
    // Standard input on the null device (as in every run here).
    const test::RunResult null = test::run_fwgui({"/dev/stdin", "-i", dir / "gui.bin"});
    EXPECT_EQ(null.status, 2);
    EXPECT_EQ(null.err, "fwgui: /dev/stdin: " + device);
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"gui.bin", "image-fifo"}));
}

#endif  // _WIN32

}  // namespace
}  // namespace fwgui
