// The image operations on memory buffers: the CRC check, the messages for
// truncated and malformed images, the guard against writing into something
// that holds no GUI-data block, and the growth warning.
#include <gtest/gtest.h>

#include <cstdio>

#include <fwgui/gui_block.h>

#include "image.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;

constexpr std::uint32_t kOffset = 0x800;

std::string hex16(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

Bytes block_for(const Bytes& gui)
{
    const BlockResult made = make_gui_block(gui);
    EXPECT_EQ(made.error, "");
    return made.block;
}

const Bytes kGui = test::random_bytes(5000, 7, 8);
const Bytes kBlock = block_for(kGui);

void set_length_field(Bytes& image, std::uint32_t field)
{
    image[kOffset] = static_cast<std::uint8_t>(field);
    image[kOffset + 1] = static_cast<std::uint8_t>(field >> 8);
    image[kOffset + 2] = static_cast<std::uint8_t>(field >> 16);
}

// How much of the block a decode uses: all but the last stream's padding.
std::uint32_t bytes_used(const Bytes& block)
{
    Bytes gui(gui_block_decoded_size(block).value);
    std::uint32_t used = 0;
    EXPECT_TRUE(decompress_gui_data(gui, block, used).ok());
    EXPECT_GT(used, block.size() - 4);
    EXPECT_LE(used, block.size());
    return used;
}

TEST(ImageExtract, SoundImageDecodesWithItsCrcCheckedAndNoWarning)
{
    Bytes image = test::make_image(0x4000, kOffset, kBlock);
    std::fill(image.begin() + kOffset + kBlock.size(), image.end(), 0xFF);
    const ExtractResult result = extract_gui_data(image);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.gui, kGui);
    const ImageReport& report = result.report;
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_TRUE(report.crc_checked);
    EXPECT_EQ(report.crc_computed, crc16(0xFFFF, kBlock));
    EXPECT_EQ(report.crc_stored, report.crc_computed);
    EXPECT_EQ(report.offset, kOffset);
    EXPECT_EQ(report.old_block_length, kBlock.size());
    EXPECT_EQ(report.decoded_size, kGui.size());
    EXPECT_EQ(report.blank_after, image.size() - kOffset - kBlock.size());
}

TEST(ImageExtract, WrongCrcIsAWarningAndTheDataStillComesOut)
{
    Bytes image = test::make_image(0x4000, kOffset, kBlock);
    const std::uint16_t crc = crc16(0xFFFF, kBlock);
    image[0x26] ^= 0x5A;
    const std::uint16_t stored = static_cast<std::uint16_t>(image[0x26] | image[0x27] << 8);
    const ExtractResult result = extract_gui_data(image);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.gui, kGui);
    EXPECT_EQ(result.report.warnings,
              std::vector<std::string>{"the GUI-data block's CRC-16 is " + hex16(crc) + ", the header at 0x26 says " +
                                       hex16(stored) + ": the image may be damaged"});
}

TEST(ImageExtract, UnusableBlockLengthMeansTheCrcCannotBeChecked)
{
    const std::uint32_t length = static_cast<std::uint32_t>(kBlock.size());
    struct Case {
        const char* name;
        std::uint32_t field;  // bytes 0-2 of the block
        std::string why;
    };
    const Case cases[] = {
        {"not a multiple of 4", length * 4 + 2, "its length field (0x" + [&] {
             char text[16];
             std::snprintf(text, sizeof text, "%x", length * 4 + 2);
             return std::string(text);
         }() + ") is not a multiple of 4"},
        {"shorter than the header", 8 * 4, "its length field says 8 bytes, less than the 12-byte header"},
        {"past the image", 0x4000 * 4,
         "its length field says 16384 bytes, but the image ends 14336 bytes after the block's start"},
        {"short of the streams", 16 * 4,
         "its length field says 16 bytes, but decoding it used " + std::to_string(bytes_used(kBlock)) + " bytes"},
    };
    for (const Case& c : cases) {
        Bytes image = test::make_image(0x4000, kOffset, kBlock);
        set_length_field(image, c.field);
        const ExtractResult result = extract_gui_data(image);
        ASSERT_EQ(result.error, "") << c.name;
        EXPECT_EQ(result.gui, kGui) << c.name;
        EXPECT_FALSE(result.report.crc_checked) << c.name;
        EXPECT_EQ(result.report.warnings,
                  std::vector<std::string>{"the GUI-data block's CRC-16 could not be checked: " + c.why})
            << c.name;
    }
    // A block that starts below 0x28 holds the CRC field itself.
    const ExtractResult low = extract_gui_data(test::make_image(256, 24, test::kExampleBlock));
    ASSERT_EQ(low.error, "");
    EXPECT_EQ(low.report.warnings, std::vector<std::string>{"the GUI-data block's CRC-16 could not be checked: "
                                                            "the CRC field at 0x26 lies inside the block"});
}

TEST(ImageExtract, AnImageThatEndsInsideTheBlockIsCalledTruncated)
{
    const std::size_t length = kBlock.size();
    for (const bool marks : {true, false}) {
        for (const std::size_t kept : {std::size_t{5}, std::size_t{13}, length / 2, length - 40}) {
            Bytes image = test::make_image(kOffset + length, kOffset, kBlock);
            if (!marks)
                image[kOffset + 3] = image[kOffset + 4] = 0;
            image.resize(kOffset + kept);
            const ExtractResult result = extract_gui_data(image);
            std::string expected = "the image looks truncated: it ends " + std::to_string(kept) +
                                   " bytes into the GUI-data block at 0x800";
            if (marks)
                expected += ", which is " + std::to_string(length) + " bytes long";
            EXPECT_EQ(result.error, expected) << kept << (marks ? " with marks" : " without marks");
        }
    }
    // A whole block that is damaged is malformed, not truncated.
    Bytes image = test::make_image(0x4000, kOffset, kBlock);
    image[kOffset + 11] = 5;  // stream 2 inside the header
    image[kOffset + 10] = image[kOffset + 9] = image[kOffset + 8] = 0;
    EXPECT_EQ(extract_gui_data(image).error, "malformed GUI-data block at 0x800: stream 2 offset lies outside the block");
}

TEST(ImageInject, AcceptsABlockOrABlankSlotAndRefusesAnythingElse)
{
    Bytes unmarked = test::make_image(0x4000, kOffset, kBlock);
    unmarked[kOffset + 3] = unmarked[kOffset + 4] = 0;  // still decodes
    Bytes erased = test::make_image(0x4000, kOffset, {});
    std::fill(erased.begin() + kOffset, erased.end(), 0xFF);
    Bytes zeroed = test::make_image(0x4000, kOffset, {});
    std::fill(zeroed.begin() + kOffset, zeroed.end(), 0x00);
    struct Case {
        const char* name;
        Bytes image;
        std::uint32_t old_length;
    };
    const Case accepted[] = {
        {"block", test::make_image(0x4000, kOffset, kBlock), static_cast<std::uint32_t>(kBlock.size())},
        {"block without its marks", unmarked, static_cast<std::uint32_t>(kBlock.size())},
        {"erased slot", erased, 0},
        {"zeroed slot", zeroed, 0},
    };
    const Bytes block = block_for(test::bytes_of("new GUI data, new GUI data"));
    for (const Case& c : accepted) {
        const InjectResult result = inject_gui_block(c.image, block);
        EXPECT_EQ(result.error, "") << c.name;
        EXPECT_EQ(result.report.old_block_length, c.old_length) << c.name;
        EXPECT_TRUE(result.report.warnings.empty()) << c.name;
    }
    const InjectResult refused = inject_gui_block(test::make_image(0x4000, kOffset, {}), block);
    EXPECT_EQ(refused.error, "there is no GUI-data block at 0x800 (the bytes there are neither a block nor blank): "
                             "is this a firmware image, and are the arguments in the right order (firmware image "
                             "first, GUI data last)?");
    EXPECT_TRUE(refused.image.empty());
}

TEST(ImageInject, WritesTheBlockAndItsCrcAndReportsBoth)
{
    const Bytes original = test::make_image(0x4000, kOffset, test::kExampleBlock);
    const InjectResult result = inject_gui_block(original, kBlock);
    ASSERT_EQ(result.error, "");
    Bytes expected = original;
    std::copy(kBlock.begin(), kBlock.end(), expected.begin() + kOffset);
    const std::uint16_t crc = crc16(0xFFFF, kBlock);
    expected[0x26] = static_cast<std::uint8_t>(crc);
    expected[0x27] = static_cast<std::uint8_t>(crc >> 8);
    EXPECT_EQ(result.image, expected);
    EXPECT_EQ(result.report.new_block_length, kBlock.size());
    EXPECT_EQ(result.report.old_block_length, 40u);
    EXPECT_EQ(result.report.crc_computed, crc);
    EXPECT_EQ(result.report.crc_stored, crc16(0xFFFF, test::kExampleBlock));
    // What comes out again is the data, with a clean report.
    const ExtractResult back = extract_gui_data(result.image);
    EXPECT_EQ(back.gui, kGui);
    EXPECT_TRUE(back.report.warnings.empty());
}

TEST(ImageInject, WarnsOnlyWhenTheNewBlockGrowsOverBytesThatAreNotBlank)
{
    const std::string end = [] {
        char text[16];
        std::snprintf(text, sizeof text, "0x%zx", kOffset + kBlock.size() - 1);
        return std::string(text);
    }();
    const Bytes over_data = test::make_image(0x4000, kOffset, test::kExampleBlock);
    EXPECT_EQ(inject_gui_block(over_data, kBlock).report.warnings,
              std::vector<std::string>{"the new block (" + std::to_string(kBlock.size()) +
                                       " bytes) is longer than the old one (40 bytes) and overwrites 0x828-" + end +
                                       ", which is not blank: make sure the firmware keeps nothing there"});

    Bytes over_blank = over_data;
    std::fill(over_blank.begin() + kOffset + 40, over_blank.end(), 0xFF);
    EXPECT_TRUE(inject_gui_block(over_blank, kBlock).report.warnings.empty());

    const Bytes shrinking = test::make_image(0x4000, kOffset, kBlock);
    EXPECT_TRUE(inject_gui_block(shrinking, test::kExampleBlock).report.warnings.empty());
}

}  // namespace
}  // namespace fwgui
