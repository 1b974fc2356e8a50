#include <gtest/gtest.h>

#include "block_builder.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;

std::string usage_text()
{
    return std::string("DS firmware GUI data extractor and injector\n"
                       "Usage:\n") +
           FWGUI_EXE +
           " firmware.bin [-e or -i] gui.bin\n"
           " firmware.bin: filename of firmware\n"
           " -e: extract gui data\n"
           " -i: inject gui data\n"
           " gui.bin: output or input of gui data\n";
}

TEST(Tool, WrongArgumentCountPrintsUsageAndTouchesNothing)
{
    test::TempDir dir;
    const std::string image = dir / "image.bin";
    test::write_file(image, test::make_image(256, 64, test::kExampleBlock));
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {image, "-e"}, {image, "-e", dir / "gui.bin", "extra"}};
    for (const auto& args : argument_lists) {
        const test::RunResult run = test::run_fwgui(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, usage_text());
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(test::entries_in(dir.path), 1u);
}

TEST(Tool, AnyModeButDashIExtractsButOnlyDashEReplacesAFile)
{
    test::TempDir dir;
    const std::string image = dir / "image.bin";
    test::write_file(image, test::make_image(256, 24, test::kExampleBlock));  // field holds 3
    const Bytes edited = test::bytes_of("the user's new GUI data");
    // A mistyped or pasted mode (the last one an em dash) still extracts to a
    // new file, but never over one that exists: it may be the data the user
    // meant to inject.
    const std::vector<std::string> modes = {"-e", "-x", "-I", "i", "--inject", "\xe2\x80\x94i"};
    for (const std::string& mode : modes) {
        const std::string fresh = dir / ("fresh" + std::to_string(&mode - modes.data()));
        const test::RunResult run = test::run_fwgui({image, mode, fresh});
        EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
        EXPECT_EQ(run.out, "Decompressed gui data from 00000018, size 27\n");
        EXPECT_EQ(test::read_file(fresh), test::bytes_of("abcabcXabcYbcabcXbcabcYabcX")) << mode;

        const std::string existing = dir / "edited.bin";
        test::write_file(existing, edited);
        const test::RunResult over = test::run_fwgui({image, mode, existing});
        if (mode == "-e") {
            EXPECT_EQ(over.status, 0);
            continue;
        }
        EXPECT_EQ(over.status, 2) << mode;
        EXPECT_EQ(over.err, "fwgui: " + existing + ": '" + mode +
                                "' is neither -e nor -i, and extracting would replace this file: use -e to extract "
                                "over it, or -i to inject it\n");
        EXPECT_EQ(over.out, "");
        EXPECT_EQ(test::read_file(existing), edited) << mode;
    }
}

TEST(Tool, OptionsComeBeforeTheImage)
{
    const std::string usage = usage_text();
    const test::RunResult help = test::run_fwgui({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(usage, 0), 0u);
    EXPECT_NE(help.out.find(" --check firmware.bin...: "), std::string::npos);
    EXPECT_EQ(help.err, "");
    const test::RunResult version = test::run_fwgui({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "fwgui " FWGUI_VERSION "\n");
    // An option with the wrong arguments is a usage error, as a wrong count is.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check"}, {"--help", "x"}, {"--version", "x", "-e", "y"}}) {
        const test::RunResult run = test::run_fwgui(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, usage) << args[0];
    }
}

TEST(Tool, CheckReportsEachImageAndItsStatusSaysTheWorst)
{
    test::TempDir dir;
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    Bytes damaged = sample;
    damaged[0x26] ^= 1;  // the CRC field no longer matches
    Bytes unverified = sample;
    unverified[0x2000] |= 1;  // the length field is no multiple of 4
    test::write_file(dir / "sound.bin", sample);
    test::write_file(dir / "damaged.bin", damaged);
    test::write_file(dir / "unverified.bin", unverified);
    test::write_file(dir / "gui.bin", test::gui_data_file("gui1.bin"));
    const std::string sound = dir / "sound.bin";

    const test::RunResult one = test::run_fwgui({"--check", sound});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, sound +
                           ": sound\n"
                           "  block offset: 0x2000\n"
                           "  block length: 65928\n"
                           "  decoded size: 177064\n"
                           "  crc stored: 0xbd0f\n"
                           "  crc computed: 0xbd0f\n"
                           "  blank after block: 188024\n"
                           "  largest block that fits: 253952\n");
    EXPECT_EQ(one.err, "");

    struct Case {
        std::vector<std::string> names;
        int status;
    };
    const Case cases[] = {
        {{"sound.bin", "damaged.bin"}, 3},
        {{"unverified.bin"}, 3},
        {{"sound.bin", "gui.bin"}, 2},
        {{"damaged.bin", "missing.bin", "sound.bin"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--check"};
        for (const std::string& name : c.names)
            args.push_back(dir / name);
        const test::RunResult run = test::run_fwgui(args);
        EXPECT_EQ(run.status, c.status) << c.names[0] << "...";
        // One report for each image that could be read, in order.
        std::size_t at = 0;
        for (const std::string& name : c.names) {
            const std::size_t found = run.out.find(dir / name + ": ", at);
            if (name == "gui.bin" || name == "missing.bin") {
                EXPECT_EQ(found, std::string::npos) << name;
                EXPECT_NE(run.err.find("fwgui: " + dir / name + ": "), std::string::npos) << name;
                continue;
            }
            ASSERT_NE(found, std::string::npos) << name;
            at = found;
        }
    }
    EXPECT_NE(test::run_fwgui({"--check", dir / "damaged.bin"}).out.find("damaged.bin: damaged\n"), std::string::npos);
    EXPECT_NE(test::run_fwgui({"--check", dir / "unverified.bin"}).out.find("  crc computed: not checked\n"),
              std::string::npos);
}

TEST(Tool, MessagesStayOnOneLine)
{
    test::TempDir dir;
    const std::string odd = dir / "line\nbreak\tand\x1b[31mcolour.bin";
    const test::RunResult run = test::run_fwgui({odd, "-e", dir / "gui.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "fwgui: " + dir / "line\\nbreak\\tand\\x1b[31mcolour.bin" +
                           ": cannot open: No such file or directory\n");
}

TEST(Tool, ExtractReplacesAnEarlierLongerFileAndKeepsItsMode)
{
    test::TempDir dir;
    const std::string image = dir / "image.bin";
    const Bytes data = test::random_bytes(70000, 9, 16);
    const Bytes block = test::build_block(test::simple_parse(data), 70000);
    test::write_file(image, test::make_image(0x10000 + block.size() + 5, 0x10000, block));
    const std::string gui = dir / "gui.bin";
    test::write_file(gui, Bytes(100000, 0xAA));
    std::filesystem::permissions(gui, std::filesystem::perms(0640));  // Windows keeps only "not read-only"
    const test::RunResult run = test::run_fwgui({image, "-e", gui});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Decompressed gui data from 00010000, size 70000\n");
    EXPECT_EQ(test::read_file(gui), data);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(gui).permissions(), std::filesystem::perms(0640));
#endif
    EXPECT_EQ(test::entries_in(dir.path), 2u);
}

TEST(Tool, FailedExtractReportsTheFileAndLeavesOutputsAlone)
{
    Bytes truncated = test::make_image(64 + 40, 64, test::kExampleBlock);
    truncated.resize(64 + 30);
    Bytes far_offset = test::make_image(256, 64, test::kExampleBlock);
    far_offset[0x16] = 32;  // 256: just past the end
    struct Case {
        const char* name;
        std::optional<Bytes> image;  // none: no image file at all
        std::string message;
    };
    const Case cases[] = {
        {"missing image", std::nullopt, "cannot open: No such file or directory"},
        {"short image", Bytes(0x17, 0), "is too short to be a firmware image (23 bytes; its header alone takes 24)"},
        {"offset at end", far_offset,
         "is not a firmware image, or a copy cut short: the GUI-data offset in its header (0x100) lies beyond its "
         "end (256 bytes)"},
        {"cut block", truncated,
         "the image is truncated: it ends 30 bytes into the GUI-data block at 0x40, which is 40 bytes long: use a "
         "complete copy of the image"},
    };
    for (const Case& c : cases) {
        for (bool output_exists : {false, true}) {
            test::TempDir dir;
            const std::string image = dir / "image.bin";
            const std::string gui = dir / "gui.bin";
            if (c.image)
                test::write_file(image, *c.image);
            if (output_exists)
                test::write_file(gui, test::bytes_of("keep me"));
            const test::RunResult run = test::run_fwgui({image, "-e", gui});
            EXPECT_EQ(run.status, 2) << c.name;
            EXPECT_EQ(run.err, "fwgui: " + image + ": " + c.message + "\n") << c.name;
            EXPECT_EQ(run.out, "") << c.name;
            EXPECT_EQ(std::filesystem::exists(gui), output_exists) << c.name;
            if (output_exists) {
                EXPECT_EQ(test::read_file(gui), test::bytes_of("keep me")) << c.name;
            }
            EXPECT_EQ(test::entries_in(dir.path), (c.image ? 1u : 0u) + output_exists) << c.name;
        }
    }
}

TEST(Tool, RefusesToExtractOntoTheImageItself)
{
    test::TempDir dir;
    const std::string image = dir / "image.bin";
    const Bytes original = test::make_image(256, 64, test::kExampleBlock);
    test::write_file(image, original);
    const test::RunResult run = test::run_fwgui({image, "-e", image});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("is the firmware image itself"), std::string::npos) << run.err;
    EXPECT_EQ(test::read_file(image), original);
}

}  // namespace
}  // namespace fwgui
