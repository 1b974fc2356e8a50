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

TEST(Tool, AnyModeButDashIExtracts)
{
    test::TempDir dir;
    const std::string image = dir / "image.bin";
    test::write_file(image, test::make_image(256, 24, test::kExampleBlock));  // field holds 3
    for (const char* mode : {"-e", "-x", "-I"}) {
        const std::string gui = dir / (std::string("gui") + mode);
        const test::RunResult run = test::run_fwgui({image, mode, gui});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Decompressed gui data from 00000018, size 27\n");
        EXPECT_EQ(test::read_file(gui), test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"));
    }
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
