/*
 * Exercises the tool's inject mode end to end. Each test writes a firmware image and GUI data into
 * a temporary directory, runs the fwgui executable with -i (and with -e to read the data back),
 * and compares the files byte for byte. Two CRC helpers check crc16 against a bit-at-a-time
 * version, and crc_field reads the stored CRC so an injected image can be checked against the
 * reference compressor's block. Every failing run must exit with status 2, name the offending file
 * in its message, and leave the image and the directory as they were.
 */
#include <gtest/gtest.h>

#include "posix_only.h"
#include "reference_codec.h"
#include "test_support.h"
#include "tool.h"

namespace fwgui {
namespace {

using test::Bytes;

// Reads the CRC field little-endian, low byte at 0x26 and high byte at 0x27; for example, the
// bytes 0x37 and 0x4B give 0x4B37.
std::uint16_t crc_field(const Bytes& image)
{
    return static_cast<std::uint16_t>(image[0x26] | image[0x27] << 8);
}

// The definition, a bit at a time.
std::uint16_t crc16_by_bits(std::uint16_t crc, std::span<const std::uint8_t> bytes)
{
    // Each byte is XORed into the low end of the register and then shifted out one bit at a time;
    // when the dropped bit is 1, the register is XORed with 0xA001.
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

TEST(Crc16, MatchesThePublishedCheckValue)
{
    EXPECT_EQ(crc16(0xFFFF, test::bytes_of("123456789")), 0x4B37);
    // An empty span must return the initial value untouched.
    EXPECT_EQ(crc16(0x1234, {}), 0x1234);
    const Bytes data = test::random_bytes(1000, 3);
    // The CRC of the first 400 bytes is used as the initial value for the remaining 600, so crc16
    // must be resumable and give the same result as one pass over all 1000 bytes.
    EXPECT_EQ(crc16(crc16(0xFFFF, std::span(data).first(400)), std::span(data).subspan(400)),
              crc16(0xFFFF, data));
}

TEST(Crc16, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment)
{
    const Bytes data = test::random_bytes(100, 5);
    // Offsets 0 to 7 and every length that fits cover each start alignment and each leftover
    // length, with the bitwise version as the oracle.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t length = 0; offset + length <= data.size(); ++length) {
            const auto bytes = std::span(data).subspan(offset, length);
            ASSERT_EQ(crc16(0xFFFF, bytes), crc16_by_bits(0xFFFF, bytes)) << offset << "+" << length;
        }
}

TEST(Inject, WritesTheReferenceBlockAndItsCrcAndNothingElse)
{
    std::vector<Bytes> inputs = {test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"), test::random_bytes(30000, 4, 8)};
    inputs.push_back(test::gui_data_file("gui2.bin"));
    for (const Bytes& gui_data : inputs) {
        test::TempDir dir;
        // The image is 0x40000 bytes, with its GUI block at 0x8000.
        const Bytes original = test::make_image(0x40000, 0x8000, test::kExampleBlock);
        const Bytes block = test::reference_compress(gui_data);
        // There are two identical copies with mode 0604. Injecting into both shows the output is
        // deterministic, and the mode check below shows permissions are kept.
        for (const char* name : {"a.bin", "b.bin"}) {
            test::write_file(dir / name, original);
            std::filesystem::permissions(dir / name, std::filesystem::perms(0604));
        }
        test::write_file(dir / "gui.bin", gui_data);
        for (const char* name : {"a.bin", "b.bin"}) {
            const test::RunResult run = test::run_fwgui({dir / name, "-i", dir / "gui.bin"});
            EXPECT_EQ(run.status, 0) << run.err;
            // The reported size is the reference compressor's block length, so the tool must
            // produce exactly that block.
            EXPECT_EQ(run.out, "Compressed gui data to size " + std::to_string(block.size()) + "\n");
        }
        const Bytes image = test::read_file(dir / "a.bin");
        EXPECT_EQ(image, test::read_file(dir / "b.bin"));  // deterministic
        ASSERT_EQ(image.size(), original.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + 0x8000));
        EXPECT_EQ(crc_field(image), crc16(0xFFFF, block));
        // Copying the original bytes back over the new block and over the CRC field must give the
        // original image. This proves nothing else changed, including the file's length.
        Bytes rest = image;
        std::copy(original.begin() + 0x8000, original.begin() + 0x8000 + block.size(), rest.begin() + 0x8000);
        rest[0x26] = original[0x26];
        rest[0x27] = original[0x27];
        EXPECT_EQ(rest, original);
#ifndef _WIN32
        EXPECT_EQ(std::filesystem::status(dir / "a.bin").permissions(), std::filesystem::perms(0604));
#endif
        // Only a.bin, b.bin and gui.bin may remain, with no temporary or backup file left behind.
        EXPECT_EQ(test::entries_in(dir.path), 3u);
    }
}

TEST(Inject, WhatIsInjectedExtractsBackExactly)
{
    // The largest GUI data there can be: zeros, with a pair of bytes that
    // recurs, so that the block has two match distances.
    Bytes largest((1 << 24) - 1, 0);
    // The input is 2^24 - 1 bytes, the largest size the tool accepts (16777216 is refused below).
    largest[1000] = largest[1500] = 1;
    largest[1001] = largest[1501] = 2;
    std::vector<Bytes> inputs = {test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"), largest};
    inputs.push_back(test::gui_data_file("gui3.bin"));
    for (const Bytes& gui_data : inputs) {
        test::TempDir dir;
        test::write_file(dir / "image.bin", test::make_image(0x40000, 0x200, test::kExampleBlock));
        test::write_file(dir / "in.bin", gui_data);
        EXPECT_EQ(test::run_fwgui({dir / "image.bin", "-i", dir / "in.bin"}).status, 0);
        const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", dir / "out.bin"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The extract line gives the offset as eight hex digits and the size of the data that was
        // injected.
        EXPECT_EQ(run.out, "Decompressed gui data from 00000200, size " + std::to_string(gui_data.size()) + "\n");
        EXPECT_EQ(test::read_file(dir / "out.bin"), gui_data) << gui_data.size();
    }
}

TEST(Inject, SampleImageSurvivesExtractAndInjectUnchanged)
{
    test::TempDir dir;
    // Extracting and then reinjecting must reproduce this 256 KiB sample byte for byte, so the
    // tool's compressor must rebuild the very block the sample carries.
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    ASSERT_EQ(sample.size(), 256u * 1024);
    test::write_file(dir / "image.bin", sample);
    EXPECT_EQ(test::run_fwgui({dir / "image.bin", "-e", dir / "gui.bin"}).status, 0);
    EXPECT_EQ(test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}).status, 0);
    EXPECT_EQ(test::read_file(dir / "image.bin"), sample);
}

#ifdef _WIN32
FWGUI_POSIX_ONLY_TEST(Inject, UpdatesTheFileBehindASymbolicLink, "symbolic links (Windows asks a privilege for them)")
#else
TEST(Inject, UpdatesTheFileBehindASymbolicLink)
{
    test::TempDir dir;
    const Bytes original = test::make_image(0x1000, 0x100, test::kExampleBlock);
    test::write_file(dir / "real.bin", original);
    // The relative target "real.bin" resolves inside dir.
    std::filesystem::create_symlink("real.bin", dir / "link.bin");
    test::write_file(dir / "gui.bin", test::bytes_of("hello hello, hi hi hi"));
    EXPECT_EQ(test::run_fwgui({dir / "link.bin", "-i", dir / "gui.bin"}).status, 0);
    // The link stays a link and real.bin changes, so the write goes through to the target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
    EXPECT_NE(test::read_file(dir / "real.bin"), original);
    EXPECT_EQ(test::run_fwgui({dir / "real.bin", "-e", dir / "out.bin"}).status, 0);
    EXPECT_EQ(test::read_file(dir / "out.bin"), test::bytes_of("hello hello, hi hi hi"));
    // The four entries are real.bin, link.bin, gui.bin and out.bin.
    EXPECT_EQ(test::entries_in(dir.path), 4u);
}
#endif

TEST(Inject, FailuresLeaveTheImageAsItWas)
{
    const Bytes gui_data = test::random_bytes(5000, 11, 4);
    Bytes low_offset = test::make_image(0x1000, 0x100, test::kExampleBlock);
    // The offset field at 0x16 and 0x17 counts 8-byte units, little-endian. Setting the low byte
    // to 4 gives 4 * 8 = 0x20, which is below the 0x28 end of the header fields.
    low_offset[0x16] = 4;  // 0x20: the block would cover the CRC field
    Bytes far_offset = test::make_image(0x1000, 0x100, test::kExampleBlock);
    far_offset[0x16] = 0x00;
    far_offset[0x17] = 0x03;  // 0x300 * 8 = 0x1800
    struct Case {
        const char* name;
        Bytes image;
        std::optional<Bytes> gui;  // none: no GUI data file
        std::string file;          // which file the message names: "image" or "gui"
        std::string message;
    };
    // In "block too long", a 0x400-byte image with its block at 0x100 has only 0x300 bytes after
    // it, too few for a block of 5000 random bytes. Its message is checked only up to its first
    // words.
    const Case cases[] = {
        {"no GUI data file", test::make_image(0x1000, 0x100, test::kExampleBlock), std::nullopt, "gui",
         "cannot open: No such file or directory"},
        {"GUI data too large", test::make_image(0x1000, 0x100, test::kExampleBlock), Bytes(1 << 24, 0), "gui",
         "file is too large (16777216 bytes, at most 16777215)"},
        {"incompressible", test::make_image(0x1000, 0x100, test::kExampleBlock), test::random_bytes(1 << 20, 2), "gui",
         "cannot be compressed into a GUI-data block: compressed literals and lengths would exceed 256 KiB (is it "
         "already compressed?)"},
        {"empty GUI data", test::make_image(0x1000, 0x100, test::kExampleBlock), Bytes{}, "gui",
         "is empty: there is no GUI data in it to inject"},
        {"GUI data the console cannot read", test::make_image(0x1000, 0x100, test::kExampleBlock),
         test::bytes_of("aaaa"), "gui", "repeats itself at a single distance only"},
        {"short image", Bytes(0x27, 0), gui_data, "image",
         "is too short to be a firmware image (39 bytes; its header alone takes 40)"},
        {"offset in header", low_offset, gui_data, "image",
         "is not a firmware image that can be patched: its GUI-data offset 0x20 lies inside the header fields the "
         "block's CRC goes to (below 0x28)"},
        {"offset beyond", far_offset, gui_data, "image",
         "is not a firmware image, or a copy cut short: the GUI-data offset in its header (0x1800) lies beyond its "
         "end (4096 bytes)"},
        {"block too long", test::make_image(0x400, 0x100, test::kExampleBlock), gui_data, "image",
         "is too short for the new block: the block of "},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string image = dir / "image.bin";
        const std::string gui = dir / "gui.bin";
        test::write_file(image, c.image);
        if (c.gui)
            test::write_file(gui, *c.gui);
        const test::RunResult run = test::run_fwgui({image, "-i", gui});
        EXPECT_EQ(run.status, 2) << c.name;
        const std::string prefix = "fwgui: " + (c.file == "image" ? image : gui) + ": ";
        // Calling rfind with position 0 and comparing the result with 0 is a starts-with test, so
        // a message may go on past the expected text.
        EXPECT_EQ(run.err.rfind(prefix + c.message, 0), 0u) << c.name << ": " << run.err;
        EXPECT_EQ(test::read_file(image), c.image) << c.name;
        // One entry is expected when no GUI file was written and two otherwise, so a failure
        // leaves no extra file.
        EXPECT_EQ(test::entries_in(dir.path), c.gui ? 2u : 1u) << c.name;
    }
}

TEST(Inject, RefusesTheImageAsItsOwnGuiData)
{
    test::TempDir dir;
    const Bytes original = test::make_image(0x1000, 0x100, test::kExampleBlock);
    test::write_file(dir / "image.bin", original);
    // The image and the GUI data are given as the same path. The run must be refused with status
    // 2, and the image must be left unchanged.
    const test::RunResult run = test::run_fwgui({dir / "image.bin", "-i", dir / "image.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("is the firmware image itself"), std::string::npos);
    EXPECT_EQ(test::read_file(dir / "image.bin"), original);
}

}  // namespace
}  // namespace fwgui
