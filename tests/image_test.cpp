// The image operations on memory buffers: the CRC-16, what extract and check find (a
// sound, damaged or unverifiable block, and why an image gives no GUI data),
// what inject accepts and refuses, which GUI data it refuses to turn into a
// block, and the growth warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>
#include <fwgui/image.h>

#include "block_builder.h"
#include "image_internal.h"
#include "reference_decoder.h"
#include "shaped_trees.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;

// Offset at which the synthetic images built here place their GUI-data block, unless a test names
// another.
constexpr std::uint32_t kOffset = 0x800;

// Formats numbers as the tool's messages do, in lowercase hex with 0x and no padding: 2048 gives
// 0x800.
std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Four zero-padded hex digits, as CRC values appear in messages: 255 gives 0x00ff.
std::string hex16(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

Bytes block_for(const Bytes& gui)
{
    // An empty message means make_gui_block accepted the data.
    const BlockResult made = make_gui_block(gui);
    EXPECT_EQ(made.message, "");
    return made.block;
}

// The compressor's own block, whatever the console could make of it.
Bytes raw_block_for(const Bytes& gui)
{
    // Starts at the largest block size and is cut to the length compress_gui_data reports. The
    // console-readability checks of make_gui_block are skipped, so tests can hand inject blocks
    // the tool would refuse to make.
    Bytes block(kBlockCapacity);
    const Result<std::uint32_t> length = compress_gui_data(block, gui);
    EXPECT_TRUE(length.ok());
    block.resize(length.value);
    return block;
}

// Big-endian 32-bit read, used for the block's stream-2 offset at byte 8.
std::uint32_t load_be(const Bytes& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

// kGui and kBlock are built once, when the test program starts, and most tests compare against
// them.
const Bytes kGui = test::random_bytes(5000, 7, 8);
const Bytes kBlock = block_for(kGui);

// The bytes with the length field of the block at `at` set to `field`.
Bytes with_length_field(Bytes bytes, std::uint32_t field, std::uint32_t at = kOffset)
{
    // The field is the block's first three bytes, least significant first, and holds the block
    // length times four: a field of 16 * 4 states 16 bytes.
    bytes[at] = static_cast<std::uint8_t>(field);
    bytes[at + 1] = static_cast<std::uint8_t>(field >> 8);
    bytes[at + 2] = static_cast<std::uint8_t>(field >> 16);
    return bytes;
}

// How much of the block a decode uses: all but the last stream's padding.
std::uint32_t bytes_used(const Bytes& block)
{
    // Decodes the whole block to learn how far the decoder reads. The count used must fall within
    // the block's last 4 bytes, since the streams are padded to whole words.
    Bytes gui(gui_block_decoded_size(block).value);
    std::uint32_t used = 0;
    EXPECT_TRUE(decompress_gui_data(gui, block, used).ok());
    EXPECT_GT(used, block.size() - 4);
    EXPECT_LE(used, block.size());
    return used;
}

// The last warning extract gives for every damaged block.
const std::string kProbablyWrong =
    "the GUI data decoded from a damaged block is probably wrong: do not flash anything made from it; use another "
    "copy of the image";

std::string crc_mismatch(std::uint16_t computed, std::uint16_t stored)
{
    return "the GUI-data block's CRC-16 is " + hex16(computed) + ", the header at 0x26 says " + hex16(stored) +
           ": the image may be damaged";
}

// The definition, a bit at a time.
std::uint16_t crc16_by_bits(std::uint16_t crc, std::span<const std::uint8_t> bytes)
{
    // Each byte is xored into the low bits and then shifted out one bit at a time, xoring in
    // 0xA001 whenever a 1 bit leaves. This gives crc16 a slow, direct counterpart to be compared
    // against.
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

TEST(Crc16, MatchesThePublishedCheckValue)
{
    // An empty span leaves the start value unchanged. Feeding the first part's CRC in as the start
    // for the rest equals the CRC of the whole, so the value is a running state.
    EXPECT_EQ(crc16(0xFFFF, test::bytes_of("123456789")), 0x4B37);
    EXPECT_EQ(crc16(0x1234, {}), 0x1234);
    const Bytes data = test::random_bytes(1000, 3);
    EXPECT_EQ(crc16(crc16(0xFFFF, std::span(data).first(400)), std::span(data).subspan(400)),
              crc16(0xFFFF, data));
}

TEST(Crc16, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment)
{
    const Bytes data = test::random_bytes(100, 5);
    // Every start offset from 0 to 7 is paired with every length up to the end of the 100 bytes,
    // so each alignment is tried with each length.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t length = 0; offset + length <= data.size(); ++length) {
            const auto bytes = std::span(data).subspan(offset, length);
            ASSERT_EQ(crc16(0xFFFF, bytes), crc16_by_bits(0xFFFF, bytes)) << offset << "+" << length;
        }
}

TEST(ImageExtract, SoundImageDecodesWithItsCrcCheckedAndNoWarning)
{
    // A 0x4000-byte image with kBlock at 0x800. The space after the block is filled with 0xFF up
    // to 16 bytes before the end, so the blank run stops short of the end.
    Bytes image = test::make_image(0x4000, kOffset, kBlock);
    std::fill(image.begin() + kOffset + kBlock.size(), image.end() - 16, 0xFF);
    const ExtractResult result = extract_gui_data(image);
    ASSERT_EQ(result.message, "");
    EXPECT_EQ(result.gui_data, kGui);
    const ImageReport& report = result.report;
    EXPECT_EQ(report.state, BlockState::sound);
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_TRUE(report.crc_checked);
    EXPECT_EQ(report.crc_computed, crc16(0xFFFF, kBlock));
    EXPECT_EQ(report.crc_stored, report.crc_computed);
    EXPECT_EQ(report.offset, kOffset);
    EXPECT_EQ(report.old_block_length, kBlock.size());
    // read_extent is how far decoding reached, which falls short of the block's final padding.
    EXPECT_EQ(report.read_extent, bytes_used(kBlock));
    EXPECT_EQ(report.decoded_size, kGui.size());
    // blank_after counts the 0xFF run after the block, which stops 16 bytes before the end. room
    // is the block plus that run, measured from the offset.
    EXPECT_EQ(report.blank_after, image.size() - 16 - kOffset - kBlock.size());
    EXPECT_EQ(report.room, image.size() - 16 - kOffset);
    // Check finds the same, without the data.
    const ExtractResult checked = check_image(image);
    EXPECT_TRUE(checked.ok());
    EXPECT_TRUE(checked.gui_data.empty());
    EXPECT_EQ(checked.report.room, report.room);
}

TEST(ImageExtract, DamagedOrUnverifiableBlocksStillGiveTheirDataAndSaySo)
{
    const std::uint32_t length = static_cast<std::uint32_t>(kBlock.size());
    const std::uint16_t crc = crc16(0xFFFF, kBlock);
    Bytes wrong_crc = test::make_image(0x4000, kOffset, kBlock);
    // Xoring byte 0x26 spoils the stored CRC. stored rebuilds the spoiled value, least significant
    // byte first from 0x26-0x27, for the expected message.
    wrong_crc[0x26] ^= 0x5A;
    const std::uint16_t stored = static_cast<std::uint16_t>(wrong_crc[0x26] | wrong_crc[0x27] << 8);
    struct Case {
        const char* name;
        std::uint32_t field;  // bytes 0-2 of the block, or 0 to keep them
        Bytes image;
        BlockState state;
        std::vector<std::string> warnings;
    };
    const std::string unchecked = "the GUI-data block's CRC-16 could not be checked: ";
    const Bytes sound = test::make_image(0x4000, kOffset, kBlock);
    // short_block is kBlock with a field stating 16 bytes. It serves only to compute the CRC over
    // its first 16 bytes, which is what extract checks when it takes that length at its word.
    const Bytes short_block = with_length_field(kBlock, 16 * 4, 0);
    // A length field that is not a multiple of 4, is below the 12-byte header, or runs past the
    // image leaves the block unverified but still decoded. In the third case 14336 is 0x4000 -
    // 0x800. Only the damaged cases have a CRC computed.
    const Case cases[] = {
        {"CRC differs", 0, wrong_crc, BlockState::damaged, {crc_mismatch(crc, stored), kProbablyWrong}},
        {"not a multiple of 4", length * 4 + 2, sound, BlockState::unverified,
         {unchecked + "its length field (" + hex(length * 4 + 2) + ") is not a multiple of 4"}},
        {"shorter than the header", 8 * 4, sound, BlockState::unverified,
         {unchecked + "its length field says 8 bytes, less than the 12-byte header"}},
        {"past the image", 0x4000 * 4, sound, BlockState::unverified,
         {unchecked + "its length field says 16384 bytes, but the image ends 14336 bytes after the block's start"}},
        // Decoding ran past the stated length: the CRC covers the stated 16
        // bytes, which cannot be the whole block.
        {"short of the streams", 16 * 4, sound, BlockState::damaged,
         {"decoding the GUI-data block used " + std::to_string(bytes_used(kBlock)) +
              " bytes, more than the 16 bytes its length field says: the block is damaged",
          crc_mismatch(crc16(0xFFFF, std::span(short_block).first(16)), crc), kProbablyWrong}},
    };
    for (const Case& c : cases) {
        const Bytes image = c.field != 0 ? with_length_field(c.image, c.field) : c.image;
        const ExtractResult result = extract_gui_data(image);
        ASSERT_EQ(result.message, "") << c.name;
        EXPECT_EQ(result.gui_data, kGui) << c.name;
        EXPECT_EQ(result.report.state, c.state) << c.name;
        // In these cases the state is damaged exactly when a CRC was computed and compared.
        EXPECT_EQ(result.report.crc_checked, c.state == BlockState::damaged) << c.name;
        EXPECT_EQ(result.report.warnings, c.warnings) << c.name;
    }
    // Where the stated length cannot be used, the block ends where its
    // streams' padding ends, and blank space is counted from there.
    Bytes unusable = with_length_field(test::make_image(0x4000, kOffset, kBlock), length * 4 + 2);
    // length is kBlock's size in bytes, so the 0xFF fill starts right after the block's real end.
    // blank_after then runs to the image's end: 0x4000 - 0x800 - length.
    std::fill(unusable.begin() + kOffset + length, unusable.end(), 0xFF);
    EXPECT_EQ(extract_gui_data(unusable).report.blank_after, 0x4000 - kOffset - length);

    // A block that starts below 0x28 holds the CRC field itself.
    const ExtractResult low = extract_gui_data(test::make_image(256, 24, test::kExampleBlock));
    ASSERT_EQ(low.message, "");
    EXPECT_EQ(low.report.state, BlockState::unverified);
    EXPECT_EQ(low.report.warnings, std::vector<std::string>{unchecked + "the CRC field at 0x26 lies inside the block"});
}

TEST(ImageExtract, AFlippedBitThatRunsDecodingPastTheBlockIsDamage)
{
    // In the sample, this bit turns a code into a longer one: the block still
    // decodes, to other data, and uses two bytes past its stated length.
    Bytes image = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    // The sample is a 256 KiB image whose block sits at 0x2000, the kSampleOffset used further
    // down.
    ASSERT_EQ(image.size(), 256u * 1024);
    const ExtractResult sound = extract_gui_data(image);
    ASSERT_EQ(sound.report.state, BlockState::sound);
    // Flips the lowest bit of the byte 30000 bytes into the block.
    image[0x2000 + 30000] ^= 1;
    const ExtractResult damaged = extract_gui_data(image);
    ASSERT_TRUE(damaged.ok()) << damaged.message;
    EXPECT_EQ(damaged.report.state, BlockState::damaged);
    EXPECT_TRUE(damaged.report.crc_checked);
    EXPECT_NE(damaged.report.crc_computed, damaged.report.crc_stored);
    EXPECT_NE(damaged.gui_data, sound.gui_data);
    ASSERT_FALSE(damaged.report.warnings.empty());
    // rfind at position 0 tests for a prefix, so the over-read warning comes first and the
    // probably-wrong warning last.
    EXPECT_EQ(damaged.report.warnings.front().rfind("decoding the GUI-data block used ", 0), 0u);
    EXPECT_EQ(damaged.report.warnings.back(), kProbablyWrong);
    // The damaged block reaches as far as its decoding does, past its
    // stated length: the blank space after it is counted from there, and
    // the room ends where the sound image's does.
    EXPECT_EQ(damaged.report.old_block_length, sound.report.old_block_length);
    // Rounds the decoder's reach up to a whole word: a read_extent of 65930 gives 65932.
    const std::uint32_t reach = (damaged.report.read_extent + 3) / 4 * 4;
    EXPECT_GT(reach, sound.report.old_block_length);
    // old_block and old_blank start from that reach, not from the stated length, while the room
    // still ends where the sound image's does.
    EXPECT_EQ(damaged.report.old_block, (ImageRange{0x2000, 0x2000 + reach}));
    EXPECT_EQ(damaged.report.old_blank.begin, 0x2000 + reach);
    EXPECT_EQ(damaged.report.old_blank.end, sound.report.old_blank.end);
    EXPECT_EQ(damaged.report.room, sound.report.room);
}

TEST(ImageExtract, ImagesWithoutGuiDataSayWhyInAUsersWords)
{
    // Header bytes 0x16-0x17 hold the block offset divided by 8, least significant first. 32 there
    // gives an offset of 256, which is the image's size.
    Bytes far_offset = test::make_image(256, 64, test::kExampleBlock);
    far_offset[0x16] = 32;  // 256: just past the end
    Bytes erased = test::make_image(0x10000, kOffset, {});
    std::fill(erased.begin() + kOffset, erased.end(), 0xFF);
    Bytes zeroed = test::make_image(0x10000, kOffset, {});
    std::fill(zeroed.begin() + kOffset, zeroed.end(), 0x00);
    Bytes undecodable = test::make_image(0x4000, kOffset, kBlock);
    std::fill_n(undecodable.begin() + kOffset + 12, 64, 0xFF);  // a literal/length tree deeper than allowed
    Bytes short_run = zeroed;
    // The zero run is 8 bytes too short for a blank slot: the message gives 32760 against 32768.
    short_run.resize(kOffset + kMinBlankSlot - 8);
    Bytes stopping_run = zeroed;
    // A single nonzero byte at 0xF000 ends the zero run 4096 bytes before the 0x10000-byte end,
    // leaving 0xF000 - 0x800 = 59392 zeros.
    stopping_run[0xF000] = 7;
    struct Case {
        const char* name;
        Bytes image;
        ImageError error;
        std::string message;
    };
    const std::string blank = "there is no GUI-data block at 0x800: the slot is blank, so the image holds no GUI "
                              "data to extract (is it a complete copy of the firmware?)";
    // Twenty-three bytes is one short of the 24-byte header. For the raw kGui only the error kind
    // is fixed, since its random header bytes decide the offset it seems to give. Both erased and
    // zeroed slots count as blank.
    const Case cases[] = {
        {"too short", Bytes(0x17, 0), ImageError::image_too_short,
         "is too short to be a firmware image (23 bytes; its header alone takes 24)"},
        {"offset past the end", far_offset, ImageError::offset_beyond_image,
         "is not a firmware image, or a copy cut short: the GUI-data offset in its header (0x100) lies beyond its "
         "end (256 bytes)"},
        {"erased slot", erased, ImageError::blank_slot, blank},
        {"zeroed slot", zeroed, ImageError::blank_slot, blank},
        {"random bytes", test::make_image(0x4000, kOffset, {}), ImageError::no_block,
         "is not a firmware image: there is no GUI-data block at 0x800, where its header points, nor a blank slot"},
        {"GUI data", kGui, ImageError::offset_beyond_image, ""},
        {"damaged beyond decoding", undecodable, ImageError::block_undecodable,
         "the GUI-data block at 0x800 is damaged and cannot be decoded: use another copy of the image (the decoder "
         "says: literal/length tree nests deeper than the decoder's pending stack)"},
        {"GUI data pointing at its own start", test::gui_data_file("gui1.bin"), ImageError::no_block,
         "is not a firmware image: there is no GUI-data block at 0x0, where its header points, nor a blank slot"},
        {"blank to the end, but too little", short_run, ImageError::no_block,
         "is not a firmware image: there is no GUI-data block at 0x800, where its header points, only a run of "
         "32760 bytes of 0x00 that is too short for a blank slot (32768 bytes or more), as runs in pictures and "
         "other data do; a firmware image's blank slot runs from there to its end"},
        {"blank, but not to the end", stopping_run, ImageError::no_block,
         "is not a firmware image: there is no GUI-data block at 0x800, where its header points, only a run of "
         "59392 bytes of 0x00 that stops 4096 bytes before the end of the file, as runs in pictures and other data "
         "do; a firmware image's blank slot runs from there to its end"},
    };
    for (const Case& c : cases) {
        const ExtractResult result = extract_gui_data(c.image);
        EXPECT_EQ(result.error, c.error) << c.name << ": " << result.message;
        // A blank slot still tells how much room it has.
        EXPECT_EQ(result.report.room, c.error == ImageError::blank_slot ? 0x10000 - kOffset : 0) << c.name;
        if (c.error == ImageError::blank_slot) {
            EXPECT_EQ(result.report.old_blank, (ImageRange{kOffset, 0x10000})) << c.name;
        }
        if (!c.message.empty()) {
            EXPECT_EQ(result.message, c.message) << c.name;
        }
        EXPECT_TRUE(result.gui_data.empty()) << c.name;
        // check_image must fail the same way extract does for every case.
        EXPECT_EQ(check_image(c.image).error, c.error) << c.name;
        // Inject still takes a blank slot, and replaces a block beyond
        // decoding; every other refusal is its own too.
        EXPECT_EQ(result.report.takes_gui_data,
                  c.error == ImageError::blank_slot || c.error == ImageError::block_undecodable)
            << c.name;
        // Inject's success follows takes_gui_data exactly, so check_image tells a caller
        // beforehand whether inject will work.
        EXPECT_EQ(inject_gui_block(c.image, kBlock).ok(), result.report.takes_gui_data) << c.name;
    }
}

TEST(ImageExtract, AnImageThatEndsInsideItsBlockIsCalledTruncatedByExtractAndInjectAlike)
{
    const std::size_t length = kBlock.size();
    // Builds an image that ends right after the block, then cuts it to `kept` bytes into the
    // block. With marks false, the block's bytes 3-4, its marks, are zeroed before the cut.
    const auto cut = [&](std::size_t kept, bool marks) {
        Bytes image = test::make_image(kOffset + length, kOffset, kBlock);
        if (!marks)
            image[kOffset + 3] = image[kOffset + 4] = 0;
        image.resize(kOffset + kept);
        return image;
    };
    // Cut inside the header (once the marks are there), in the streams, or
    // in stream 2's padding only: the block decodes, but the image still
    // lacks its end and whatever followed it.
    const std::size_t padding_cut = bytes_used(kBlock);
    ASSERT_LT(padding_cut, length);
    // Keeping 5 bytes keeps the marks at bytes 3-4, keeping 13 passes the 12-byte header, and the
    // rest cut into the streams and their padding.
    for (const std::size_t kept : {std::size_t{5}, std::size_t{13}, length / 2, length - 40, padding_cut}) {
        const Bytes image = cut(kept, true);
        const std::string message = "the image is truncated: it ends " + std::to_string(kept) +
                                    " bytes into the GUI-data block at 0x800, which is " + std::to_string(length) +
                                    " bytes long: use a complete copy of the image";
        const ExtractResult extracted = extract_gui_data(image);
        EXPECT_EQ(extracted.error, ImageError::image_truncated) << kept;
        EXPECT_EQ(extracted.message, message);
        // Inject refuses it in the same words: the result would be an
        // incomplete image.
        const InjectResult injected = inject_gui_block(image, test::kExampleBlock);
        EXPECT_EQ(injected.error, ImageError::image_truncated) << kept;
        EXPECT_EQ(injected.message, message);
        EXPECT_TRUE(injected.image.empty());
        EXPECT_FALSE(extracted.report.takes_gui_data) << kept;
        // The cut bytes are still recognised as a firmware image, so the failure is truncation and
        // not a missing block.
        EXPECT_TRUE(recognise_firmware_image(image).ok()) << kept;
    }
    // Without the block's marks, the bytes left show nothing of a firmware
    // image.
    for (const std::size_t kept : {std::size_t{5}, std::size_t{13}, length - 40})
        EXPECT_EQ(extract_gui_data(cut(kept, false)).error, ImageError::no_block) << kept;
    // The image ends before the marks could be seen.
    EXPECT_EQ(extract_gui_data(cut(4, true)).error, ImageError::no_block);
}

TEST(ImageExtract, ADamagedBlockThatEndsWhereTheImageEndsIsDamagedNotTruncated)
{
    // The image ends exactly where the block's length field says the block
    // does, and nothing is missing: a block that does not decode there is
    // damaged.
    Bytes image = test::make_image(kOffset + kBlock.size(), kOffset, kBlock);
    // Sixty-four 0xFF bytes after the header make a literal/length tree deeper than the decoder
    // allows, as in the undecodable cases above.
    std::fill_n(image.begin() + kOffset + 12, 64, 0xFF);
    for (const bool exact_end : {true, false}) {
        if (!exact_end)
            image.push_back(0xFF);
        const ExtractResult result = extract_gui_data(image);
        EXPECT_EQ(result.error, ImageError::block_undecodable) << exact_end << ": " << result.message;
        EXPECT_EQ(check_image(image).error, ImageError::block_undecodable) << exact_end;
    }
}

TEST(ImageInject, AcceptsABlockOrABlankSlotAndRefusesAnythingElse)
{
    Bytes unmarked_block = kBlock;
    unmarked_block[3] = unmarked_block[4] = 0;  // still decodes, and its length says where it ends
    const Bytes unmarked = test::make_image(0x4000, kOffset, unmarked_block);
    Bytes erased = test::make_image(0x10000, kOffset, {});
    std::fill(erased.begin() + kOffset, erased.end(), 0xFF);
    Bytes zeroed = test::make_image(0x10000, kOffset, {});
    std::fill(zeroed.begin() + kOffset, zeroed.end(), 0x00);
    struct Case {
        const char* name;
        Bytes image;
        std::uint32_t old_length;
        bool blank_slot;
    };
    // Old length is 0 for the blank slots, which have no old block. The unmarked block is still
    // measured by its length field.
    const Case accepted[] = {
        {"block", test::make_image(0x4000, kOffset, kBlock), static_cast<std::uint32_t>(kBlock.size()), false},
        {"block without its marks", unmarked, static_cast<std::uint32_t>(kBlock.size()), false},
        {"erased slot", erased, 0, true},
        {"zeroed slot", zeroed, 0, true},
    };
    // A short text with enough repeats at more than one distance to give a block that
    // make_gui_block accepts.
    const Bytes block = block_for(test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"));
    for (const Case& c : accepted) {
        const InjectResult result = inject_gui_block(c.image, block);
        EXPECT_EQ(result.message, "") << c.name;
        EXPECT_EQ(result.report.old_block_length, c.old_length) << c.name;
        EXPECT_EQ(result.report.blank_slot, c.blank_slot) << c.name;
        EXPECT_TRUE(result.report.warnings.empty()) << c.name;
        // Checking the image tells beforehand that inject takes it, also
        // where extract refuses it (a blank slot).
        EXPECT_TRUE(check_image(c.image).report.takes_gui_data) << c.name;
    }
    // A blank slot's room runs from the offset to the image's end: 0x10000 - 0x800.
    EXPECT_EQ(inject_gui_block(erased, block).report.room, 0x10000 - kOffset);

    const InjectResult refused = inject_gui_block(test::make_image(0x4000, kOffset, {}), block);
    EXPECT_EQ(refused.error, ImageError::no_block);
    EXPECT_EQ(refused.message,
              "is not a firmware image: there is no GUI-data block at 0x800, where its header points, nor a blank slot");
    EXPECT_TRUE(refused.image.empty());

    // A block at 0x20: the new one would cover the CRC field.
    const Bytes low_offset = test::make_image(0x1000, 0x20, test::kExampleBlock);
    // 0x20 is below 0x28, so a new block written there would cover the CRC bytes 0x26-0x27.
    EXPECT_EQ(inject_gui_block(low_offset, block).error, ImageError::offset_inside_header);
    const ExtractResult low_offset_check = check_image(low_offset);
    // check_image still accepts the image as it stands, but says inject will not take it.
    EXPECT_TRUE(low_offset_check.ok());
    EXPECT_FALSE(low_offset_check.report.takes_gui_data);
    EXPECT_FALSE(check_image(test::make_image(0x4000, kOffset, {})).report.takes_gui_data);
    // Thirty-nine bytes stop one short of holding the CRC field's second byte, at 0x27.
    EXPECT_EQ(inject_gui_block(Bytes(0x27, 0), block).error, ImageError::image_too_short);
    // The image ends 64 bytes after the offset, far too little room for kBlock.
    EXPECT_EQ(inject_gui_block(test::make_image(kOffset + 64, kOffset, test::kExampleBlock), kBlock).error,
              ImageError::block_does_not_fit);
}

TEST(ImageInject, WritesTheBlockAndItsCrcAndReportsBoth)
{
    const Bytes original = test::make_image(0x4000, kOffset, test::kExampleBlock);
    const InjectResult result = inject_gui_block(original, kBlock);
    ASSERT_EQ(result.message, "");
    Bytes expected = original;
    // The expected image is the original with only the block and the two CRC bytes replaced. The
    // CRC goes in least significant byte first at 0x26.
    std::copy(kBlock.begin(), kBlock.end(), expected.begin() + kOffset);
    const std::uint16_t crc = crc16(0xFFFF, kBlock);
    expected[0x26] = static_cast<std::uint8_t>(crc);
    expected[0x27] = static_cast<std::uint8_t>(crc >> 8);
    EXPECT_EQ(result.image, expected);
    EXPECT_EQ(result.report.new_block_length, kBlock.size());
    // Forty bytes is the size of test::kExampleBlock, the block the original held.
    EXPECT_EQ(result.report.old_block_length, 40u);
    EXPECT_EQ(result.report.crc_computed, crc);
    // crc_stored is what the original header held, the old block's CRC, while crc_computed is the
    // new one that was written.
    EXPECT_EQ(result.report.crc_stored, crc16(0xFFFF, test::kExampleBlock));
    // What comes out again is the data, with a clean report.
    const ExtractResult back = extract_gui_data(result.image);
    EXPECT_EQ(back.gui_data, kGui);
    EXPECT_EQ(back.report.state, BlockState::sound);
    EXPECT_TRUE(back.report.warnings.empty());
}

// The growth warning, naming the bytes overwritten (the last one included).
std::string growth_warning(std::size_t new_length, std::size_t old_length, const std::string& where)
{
    return "the new block (" + std::to_string(new_length) + " bytes) is longer than the old one (" +
           std::to_string(old_length) + " bytes) and overwrites " + where +
           ": it may be the leftover tail of an earlier, longer block, or data the firmware keeps there; make sure "
           "the firmware keeps nothing there";
}

TEST(ImageInject, WarnsWhenTheNewBlockGrowsOverBytesThatAreNotBlank)
{
    // test::kExampleBlock is 40 bytes, so the old block ends at 0x828.
    const std::uint32_t old_end = kOffset + 40;
    const std::uint32_t new_end = kOffset + static_cast<std::uint32_t>(kBlock.size());
    Bytes over_data = test::make_image(0x4000, kOffset, test::kExampleBlock);
    // One hundred blank bytes follow the old block; whatever make_image left after them is the
    // data the new block covers from old_end + 100.
    std::fill(over_data.begin() + old_end, over_data.begin() + old_end + 100, 0xFF);
    const InjectResult grown = inject_gui_block(over_data, kBlock);
    // The blank bytes are not data: the warning names the bytes that were.
    EXPECT_EQ(grown.report.warnings, std::vector<std::string>{growth_warning(
                                         kBlock.size(), 40, hex(old_end + 100) + "-" + hex(new_end - 1) +
                                                                ", which was not blank")});
    EXPECT_EQ(grown.report.grown, (ImageRange{old_end, new_end}));
    EXPECT_EQ(grown.report.overwritten, (std::vector<ImageRange>{{old_end + 100, new_end}}));
    EXPECT_EQ(grown.report.overwritten_bytes, new_end - old_end - 100);
    EXPECT_EQ(grown.report.grown_from, old_end);
    EXPECT_EQ(grown.report.grown_to, new_end);
    EXPECT_EQ(grown.report.overwritten_first, old_end + 100);
    EXPECT_EQ(grown.report.overwritten_last, new_end - 1);
    // Room stops where the blank run stops: the 40-byte block plus the 100 blank bytes.
    EXPECT_EQ(grown.report.room, 40u + 100u);
    EXPECT_EQ(grown.report.old_block, (ImageRange{kOffset, old_end}));
    EXPECT_EQ(grown.report.old_blank, (ImageRange{old_end, old_end + 100}));
    EXPECT_EQ(grown.report.new_block, (ImageRange{kOffset, new_end}));

    // The leftover tail of a longer block looks like data: the tool cannot
    // tell, and says both.
    const Bytes shrunk = inject_gui_block(test::make_image(0x4000, kOffset, kBlock), test::kExampleBlock).image;
    EXPECT_EQ(inject_gui_block(shrunk, kBlock).report.warnings,
              std::vector<std::string>{
                  growth_warning(kBlock.size(), 40, hex(old_end) + "-" + hex(new_end - 1) + ", which was not blank")});

    Bytes over_blank = test::make_image(0x4000, kOffset, test::kExampleBlock);
    // Blank to the image's end: growing into it warns of nothing, and the new blank range starts
    // at the new block's end.
    std::fill(over_blank.begin() + old_end, over_blank.end(), 0xFF);
    const InjectResult into_blank = inject_gui_block(over_blank, kBlock);
    EXPECT_TRUE(into_blank.report.warnings.empty());
    EXPECT_EQ(into_blank.report.grown, (ImageRange{old_end, new_end}));
    EXPECT_TRUE(into_blank.report.overwritten.empty());
    EXPECT_EQ(into_blank.report.new_blank, (ImageRange{new_end, 0x4000}));
}

TEST(ImageInject, TheOverwrittenStretchesAreTheDataTheNewBlockCovers)
{
    // Past the old block: blank space, a stretch of data with a few zero
    // bytes of its own, blank space again, one byte of data, and blank
    // space the block ends in.
    const std::uint32_t old_end = kOffset + 40;
    const std::uint32_t new_end = kOffset + static_cast<std::uint32_t>(kBlock.size());
    // The new block must reach past old_end + 501 to cover every stretch laid out below.
    ASSERT_GT(new_end - old_end, 600u);
    Bytes image = test::make_image(0x4000, kOffset, test::kExampleBlock);
    std::fill(image.begin() + old_end, image.end(), 0xFF);
    std::fill_n(image.begin() + old_end + 100, 200, 0x42);
    // kMinBlankRun - 1 zeros are one short of a blank run, so they count as part of the 0x42 data
    // around them.
    std::fill_n(image.begin() + old_end + 150, kMinBlankRun - 1, 0x00);  // the data's own zeros
    image[old_end + 500] = 0x42;
    const InjectResult result = inject_gui_block(image, kBlock);
    ASSERT_TRUE(result.ok()) << result.message;
    const ImageReport& report = result.report;
    // Half-open ranges: 200 bytes of data plus the single byte at old_end + 500 make 201 bytes
    // overwritten. The 0xFF between them is left out.
    const std::vector<ImageRange> expected{{old_end + 100, old_end + 300}, {old_end + 500, old_end + 501}};
    EXPECT_EQ(report.overwritten, expected);
    EXPECT_EQ(report.overwritten_bytes, 201u);
    EXPECT_EQ(report.overwritten_first, old_end + 100);
    EXPECT_EQ(report.overwritten_last, old_end + 500);
    // Room ends at the first data byte, 100 bytes past the 40-byte old block.
    EXPECT_EQ(report.room, 40u + 100u);
    EXPECT_EQ(report.warnings,
              std::vector<std::string>{growth_warning(kBlock.size(), 40,
                                                      "201 bytes that were not blank, at " + hex(old_end + 100) + "-" +
                                                          hex(old_end + 299) + " and " + hex(old_end + 500))});
}

TEST(ImageInject, RoomIsAtMostTheLargestBlockInjectTakes)
{
    // A large image, blank from the block to its end.
    Bytes image = test::make_image(std::size_t{4} << 20, kOffset, test::kExampleBlock);
    std::fill(image.begin() + kOffset + 40, image.end(), 0xFF);
    // blank_after counts the whole run, but room is capped at kBlockCapacity, the largest block
    // inject takes.
    EXPECT_EQ(check_image(image).report.room, kBlockCapacity);
    EXPECT_EQ(check_image(image).report.blank_after, image.size() - kOffset - 40);
    EXPECT_EQ(inject_gui_block(image, kBlock).report.room, kBlockCapacity);
    // A slot blank from the offset itself is capped the same way.
    std::fill(image.begin() + kOffset, image.end(), 0xFF);
    EXPECT_EQ(check_image(image).report.room, kBlockCapacity);
}

TEST(ImageGuiData, DataWhoseBlockTheConsoleCannotReadIsRefused)
{
    // Each of the 256 byte values appears once, so no sequence of 3 bytes recurs.
    Bytes no_repeats(256);
    for (std::size_t i = 0; i < no_repeats.size(); ++i)
        no_repeats[i] = static_cast<std::uint8_t>(i);
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    struct Case {
        const char* name;
        Bytes gui;
        ImageError error;
        std::string message;
    };
    // Where a case's message is empty, only the error kind is checked. The random megabyte fails
    // on size after compression, and exactly 2^24 bytes is already too large.
    const Case cases[] = {
        {"empty", Bytes{}, ImageError::gui_data_unreadable, "is empty: there is no GUI data in it to inject"},
        {"one byte", Bytes{7}, ImageError::gui_data_unreadable,
         "is too small or too uniform to inject (1 byte of one value): the console cannot read a block that codes "
         "a single symbol"},
        {"three equal bytes", test::bytes_of("aaa"), ImageError::gui_data_unreadable, ""},
        {"no repeats", no_repeats, ImageError::gui_data_unreadable,
         "never repeats a sequence of 3 bytes or more within 2048 bytes (random or already compressed data?): the "
         "console cannot read a block without repeats; is this the right file?"},
        {"one distance", test::bytes_of("aaaa"), ImageError::gui_data_unreadable,
         "repeats itself at a single distance only (as a run of one byte value does): the console cannot read a "
         "block with a single match distance; is this the right file?"},
        {"a run", Bytes(100000, 0), ImageError::gui_data_unreadable, ""},
        {"a firmware image", sample, ImageError::gui_data_is_image,
         "is a firmware image, not GUI data: the image comes first"},
        {"too large", Bytes(std::size_t{1} << 24, 1), ImageError::gui_data_too_large,
         "is too large: GUI data must be smaller than 16 MiB (2^24 bytes), and this is 16777216 bytes"},
        {"incompressible", test::random_bytes(1 << 20, 2), ImageError::gui_data_incompressible,
         "cannot be compressed into a GUI-data block: compressed literals and lengths would exceed 256 KiB (is it "
         "already compressed?)"},
    };
    for (const Case& c : cases) {
        const BlockResult made = make_gui_block(c.gui);
        EXPECT_EQ(made.error, c.error) << c.name << ": " << made.message;
        if (!c.message.empty()) {
            EXPECT_EQ(made.message, c.message) << c.name;
        }
        EXPECT_TRUE(made.block.empty()) << c.name;
        // Every one of these refusals is classed as concerning the GUI data, not the image.
        EXPECT_TRUE(image_error_concerns_gui_data(c.error)) << c.name;
    }
    // Inject refuses such a block whoever made it, and leaves no image.
    const InjectResult injected =
        inject_gui_block(test::make_image(0x4000, kOffset, kBlock), raw_block_for(test::bytes_of("aaaa")));
    EXPECT_EQ(injected.error, ImageError::gui_data_unreadable);
    EXPECT_TRUE(injected.image.empty());
    // Two symbols of each kind are enough.
    EXPECT_TRUE(make_gui_block(test::bytes_of("abcabcXabcYbcabcXbcabcYabcX")).ok());
}

TEST(ImageGuiData, TheSmallestBlockIsSmallerAndReadableWhereTheDataAllows)
{
    // A run of one byte value has matches at one distance only in the exact
    // parse; the smallest block finds a second one, and the console can read
    // it. Four bytes leave no choice: refused either way.
    const Bytes run(100000, 0);
    EXPECT_EQ(make_gui_block(run).error, ImageError::gui_data_unreadable);
    // The same run that the default mode refuses goes through with Compression::smallest.
    const BlockResult smallest_run = make_gui_block(run, Compression::smallest);
    ASSERT_TRUE(smallest_run.ok()) << smallest_run.message;
    EXPECT_EQ(make_gui_block(test::bytes_of("aaaa"), Compression::smallest).error, ImageError::gui_data_unreadable);

    const Bytes gui = test::gui_data_file("gui3.bin");
    const BlockResult exact = make_gui_block(gui);
    const BlockResult smallest = make_gui_block(gui, Compression::smallest);
    ASSERT_TRUE(smallest.ok()) << smallest.message;
    // For gui3.bin the smallest block is shorter than the exact one, and it still survives a trip
    // through inject and extract unchanged.
    EXPECT_LT(smallest.block.size(), exact.block.size());
    // The 0x20000-byte image leaves room for a block larger than kBlock.
    const InjectResult injected = inject_gui_block(test::make_image(0x20000, kOffset, kBlock), smallest.block);
    ASSERT_TRUE(injected.ok()) << injected.message;
    const ExtractResult back = extract_gui_data(injected.image);
    EXPECT_EQ(back.report.state, BlockState::sound);
    EXPECT_EQ(back.gui_data, gui);
}

// ---- What a file is: one answer in every role ----

// Bytes of a 16-colour picture (every value 0..15, zeros among them), with a
// run of `run` bytes of `fill` at `at` and bytes 0x16-17 pointing there.
Bytes picture_with_run(std::size_t size, std::uint32_t at, std::size_t run, std::uint8_t fill)
{
    // The seed mixes at and run so each picture differs; the last argument of 16 keeps the values
    // within 0-15.
    Bytes bytes = test::random_bytes(size, at ^ static_cast<std::uint32_t>(run), 16);
    std::fill_n(bytes.begin() + at, run, fill);
    // Stores the offset divided by 8 at 0x16-0x17, least significant first: 0x4000 gives 0x800,
    // stored as 0x00 then 0x08.
    bytes[0x16] = static_cast<std::uint8_t>(at / 8);
    bytes[0x17] = static_cast<std::uint8_t>(at / 8 >> 8);
    return bytes;
}

Bytes with_bytes(Bytes bytes, std::size_t at, const Bytes& patch)
{
    // Overwrites bytes in place from `at`; the patch must fit inside the buffer.
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

TEST(ImageRecognition, OneAnswerForEveryRoleWhateverTheBlocksState)
{
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    constexpr std::uint32_t kSampleOffset = 0x2000;
    Bytes erased = sample;
    std::fill(erased.begin() + kSampleOffset, erased.end(), 0xFF);
    Bytes zeroed = sample;
    std::fill(zeroed.begin() + kSampleOffset, zeroed.end(), 0x00);
    // Zeroes the block's bytes 3-4, its marks.
    Bytes unmarked = with_bytes(sample, kSampleOffset + 3, {0, 0});
    Bytes smallest_slot = erased;
    // A blank slot of exactly kMinBlankSlot bytes still counts as one; 8 bytes fewer does not.
    smallest_slot.resize(kSampleOffset + kMinBlankSlot);
    Bytes slot_too_small = erased;
    slot_too_small.resize(kSampleOffset + kMinBlankSlot - 8);
    // A run of 0x80 puts the marks 0x80 0x80 at the candidate block's bytes 3-4 by chance.
    Bytes grey = picture_with_run(0x20000, 0x4000, 0x2000, 0x80);
    // A picture whose bytes where 0x16-17 point have the marks and a length
    // the format allows, but a stream-2 offset past that length.
    const Bytes marks_by_chance =
        with_bytes(picture_with_run(0x20000, 0x4000, 0, 0), 0x4000, {0x20, 0x06, 0x04, 0x80, 0x80, 0x00, 0x00, 0x10,
                                                                      0x00, 0x04, 0x00, 0x00});
    // A block that decodes, without the marks and with a length field that
    // disagrees with where its decoding ends: bytes that decode by chance.
    Bytes stray_block = test::kExampleBlock;
    // The field's two low bytes become 0x00 0x01, which is 256, stating 64 bytes because the field
    // holds four times the length.
    stray_block[0] = 0x00;
    stray_block[1] = 0x01;  // 64 bytes, not 40
    stray_block[3] = stray_block[4] = 0;
    const Bytes decodes_by_chance = with_bytes(picture_with_run(0x20000, 0x4000, 0, 0), 0x4000, stray_block);
    struct Case {
        const char* name;
        Bytes bytes;
        bool image;
        // slot defaults to block, so only the blank-slot cases name it.
        ImageSlot slot = ImageSlot::block;
    };
    // Cut-short, damaged and mis-stated images are still images. The sample stops being one only
    // when its marks are gone and its streams do not decode either. Runs in pictures are refused
    // however long, wherever they stop and whatever marks they hold by chance.
    const Case cases[] = {
        {"sound image", sample, true},
        {"erased slot", erased, true, ImageSlot::blank},
        {"zeroed slot", zeroed, true, ImageSlot::blank},
        {"blank slot of the least length", smallest_slot, true, ImageSlot::blank},
        {"cut short in the streams", Bytes(sample.begin(), sample.begin() + kSampleOffset + 30000), true},
        {"cut short in the header", Bytes(sample.begin(), sample.begin() + kSampleOffset + 6), true},
        {"streams damaged beyond decoding", with_bytes(sample, kSampleOffset + 12, Bytes(64, 0xFF)), true},
        {"length field damaged", with_bytes(sample, kSampleOffset, {0x20, 0x06, 0x06}), true},
        {"length field not in words", with_bytes(sample, kSampleOffset, {0x21, 0x06, 0x04}), true},
        {"CRC field damaged", with_bytes(sample, 0x26, {0x12, 0x34}), true},
        {"marks gone, length agrees", unmarked, true},
        {"marks gone, streams damaged", with_bytes(unmarked, kSampleOffset + 12, Bytes(64, 0xFF)), false},
        {"gui1.bin", test::gui_data_file("gui1.bin"), false},
        {"gui2.bin", test::gui_data_file("gui2.bin"), false},
        {"gui3.bin", test::gui_data_file("gui3.bin"), false},
        {"picture: black run", picture_with_run(0x20000, 0x4000, 0x6000, 0x00), false},
        {"picture: white run", picture_with_run(0x20000, 0x4000, 0x6000, 0xFF), false},
        {"picture: long black run", picture_with_run(0x20000, 0x8000, 0x10000, 0x00), false},
        {"picture: pointing into a run", picture_with_run(0x20000, 0x4000, 0xA000, 0x00), false},
        {"picture: black to its end, short", picture_with_run(0x20000, 0x1C000, 0x4000, 0x00), false},
        {"picture: white to its end, short", picture_with_run(0x20000, 0x1C000, 0x4000, 0xFF), false},
        {"picture: grey run, the marks by chance", grey, false},
        {"picture: the marks and a length by chance", marks_by_chance, false},
        {"picture: a block's bytes without its marks or length", decodes_by_chance, false},
        {"blank slot one word short", slot_too_small, false},
        {"blank slot inside the header", picture_with_run(0x10000, 0x20, 0x10000 - 0x20, 0x00), false},
    };
    // A block for the image role, and an image for the GUI-data role.
    const Bytes block = block_for(test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"));
    // The three errors that mean the bytes are not a firmware image at all.
    const auto not_an_image = [](ImageError error) {
        return error == ImageError::image_too_short || error == ImageError::offset_beyond_image ||
               error == ImageError::no_block;
    };
    for (const Case& c : cases) {
        const ImageRecognition recognised = recognise_firmware_image(c.bytes);
        EXPECT_EQ(recognised.ok(), c.image) << c.name << ": " << recognised.message;
        EXPECT_EQ(is_firmware_image(c.bytes), c.image) << c.name;
        if (c.image) {
            EXPECT_EQ(recognised.slot, c.slot) << c.name;
        } else {
            EXPECT_TRUE(not_an_image(recognised.error)) << c.name;
        }
        // As the image: extract, check and inject refuse what is none, and
        // in the same words.
        const ExtractResult extracted = extract_gui_data(c.bytes);
        EXPECT_EQ(not_an_image(extracted.error), !c.image) << c.name << ": " << extracted.message;
        EXPECT_EQ(check_image(c.bytes).error, extracted.error) << c.name;
        const InjectResult injected = inject_gui_block(c.bytes, block);
        EXPECT_EQ(not_an_image(injected.error), !c.image) << c.name << ": " << injected.message;
        if (!c.image) {
            // Every role refuses a non-image in the recogniser's own words.
            EXPECT_EQ(extracted.message, recognised.message) << c.name;
            EXPECT_EQ(injected.message, recognised.message) << c.name;
            EXPECT_TRUE(injected.image.empty()) << c.name;
        }
        // As the GUI data: refused when it is an image, whatever its block.
        const BlockResult made = make_gui_block(c.bytes);
        // make_gui_block refuses every image as GUI data, and nothing else here for that reason.
        EXPECT_EQ(made.error == ImageError::gui_data_is_image, c.image) << c.name << ": " << made.message;
    }
}

// ---- Damaged images: what is really there ----

Bytes sample_image()
{
    return test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
}

// The block's offset in the sample image.
constexpr std::uint32_t kSampleOffset = 0x2000;
// The sample's block length, stated as 0x040620 in its field: 65928 * 4 = 263712 = 0x40620.
constexpr std::uint32_t kSampleBlockLength = 65928;

TEST(ImageDamage, TheOldBlockIsMeasuredByWhatIsReallyThere)
{
    // One bit flipped in the length field (0x040620 -> 0x060620: 65928
    // bytes stated as 98696), and firmware data 8 bytes after the block.
    const std::uint32_t end = kSampleOffset + kSampleBlockLength;
    Bytes flipped = sample_image();
    // Byte 2 is the field's top byte. Changing it from 0x04 to 0x06 adds 0x20000 to the field,
    // which is 32768 bytes, giving 98696.
    ASSERT_EQ(flipped[kSampleOffset + 2], 0x04);
    flipped[kSampleOffset + 2] = 0x06;
    // The 0x1000 bytes of 0x55 stand for firmware data. They start 8 bytes after the block's real
    // end, leaving 8 blank-looking bytes between.
    std::fill_n(flipped.begin() + end + 8, 0x1000, 0x55);
    // The length field not in words: unverified.
    Bytes unverified = sample_image();
    // Setting bit 0 makes the field 0x40621, not a multiple of 4.
    unverified[kSampleOffset] |= 1;
    std::fill_n(unverified.begin() + end + 8, 0x1000, 0x55);
    // The literal/length tree destroyed: no extent is known.
    Bytes undecodable = sample_image();
    std::fill_n(undecodable.begin() + kSampleOffset + 12, 64, 0xFF);
    const std::string hides = ": the new block gets a correct CRC-16, so the new image will look sound, although the "
                              "copy it was made from may be damaged elsewhere too; use another copy of the image if "
                              "you have one";
    const ExtractResult check = check_image(flipped);
    ASSERT_TRUE(check.ok()) << check.message;
    // The expected CRC is computed over the 98696 bytes the flipped field states.
    const std::string flipped_why = "the old GUI-data block is damaged (its CRC-16 is " +
                                    hex16(crc16(0xFFFF, std::span(flipped).subspan(kSampleOffset, 98696))) +
                                    ", the header at 0x26 says 0xbd0f)";
    struct Case {
        const char* name;
        Bytes image;
        BlockState state;           // as check finds it
        ImageRange old_block;       // as inject finds it
        std::string damage;         // inject's warning about it
    };
    // For the flipped and the unaligned field, the old block is measured by its decoding and ends
    // at its real end. A block beyond decoding has an empty old block at the offset.
    const Case cases[] = {
        {"length field flipped", flipped, BlockState::damaged, {kSampleOffset, end}, flipped_why + hides},
        {"length field not in words", unverified, BlockState::unverified, {kSampleOffset, end},
         "the old GUI-data block could not be verified (its length field (0x40621) is not a multiple of 4)" + hides},
        {"beyond decoding", undecodable, BlockState::damaged, {kSampleOffset, kSampleOffset},
         "the old GUI-data block is damaged beyond decoding (the decoder says: literal/length tree nests deeper "
         "than the decoder's pending stack)" +
             hides},
    };
    const BlockResult same = make_gui_block(test::gui_data_file("gui1.bin"));
    const BlockResult longer = make_gui_block(test::gui_data_file("gui3.bin"));
    ASSERT_TRUE(same.ok() && longer.ok());
    // gui1.bin makes a block exactly as long as the sample's, so injecting it again grows nothing.
    ASSERT_EQ(same.block.size(), kSampleBlockLength);
    for (const Case& c : cases) {
        // Check measures the block as far as it reaches: a new block up to
        // the room overwrites nothing (the 8 blank bytes are too few to be
        // free space: they may be the data's own).
        const ExtractResult checked = check_image(c.image);
        // An undecodable block has no extent, so check refuses it instead of giving a report.
        if (c.state == BlockState::unverified || c.old_block.size() != 0) {
            ASSERT_TRUE(checked.ok()) << c.name << ": " << checked.message;
            EXPECT_EQ(checked.report.state, c.state) << c.name;
            EXPECT_EQ(checked.report.old_block, c.old_block) << c.name;
            // Room equals the old block, because the 8 blank bytes after it do not extend it.
            EXPECT_EQ(checked.report.room, c.old_block.size()) << c.name;
            EXPECT_EQ(checked.report.blank_after, 0u) << c.name;
        } else {
            EXPECT_EQ(checked.error, ImageError::block_undecodable) << c.name;
        }
        // The same GUI data again: nothing overwritten, but the damage is
        // told, as the new CRC-16 will hide it.
        const InjectResult again = inject_gui_block(c.image, same.block);
        ASSERT_TRUE(again.ok()) << c.name << ": " << again.message;
        EXPECT_EQ(again.report.old_block, c.old_block) << c.name;
        EXPECT_EQ(again.report.warnings.front(), c.damage) << c.name;
        // With an empty old block, even the same-sized new block grows from the offset, so a
        // growth warning follows the damage warning.
        EXPECT_EQ(again.report.warnings.size(), c.old_block.size() != 0 ? 1u : 2u) << c.name;
        EXPECT_EQ(check_image(again.image).report.state, BlockState::sound) << c.name;
        // A longer block: the data after the block is overwritten, and said
        // to be.
        const InjectResult grown = inject_gui_block(c.image, longer.block);
        ASSERT_TRUE(grown.ok()) << c.name << ": " << grown.message;
        ASSERT_EQ(grown.report.warnings.size(), 2u) << c.name;
        EXPECT_EQ(grown.report.warnings[0], c.damage) << c.name;
        const std::uint32_t new_end = kSampleOffset + static_cast<std::uint32_t>(longer.block.size());
        // grown starts at the old block's end, which is the offset itself when the old block could
        // not be decoded.
        EXPECT_EQ(grown.report.grown, (ImageRange{c.old_block.end, new_end})) << c.name;
        ASSERT_FALSE(grown.report.overwritten.empty()) << c.name;
        EXPECT_EQ(grown.report.overwritten.front().begin, c.old_block.end) << c.name;
        // The growth warning names a range that starts at the old block's end.
        EXPECT_NE(grown.report.warnings[1].find(" " + hex(c.old_block.end) + "-"), std::string::npos)
            << c.name << ": " << grown.report.warnings[1];
    }
    // Where the old block cannot be decoded, its length is unknown.
    EXPECT_NE(inject_gui_block(undecodable, longer.block)
                  .report.warnings[1]
                  .find("is longer than the old one (of unknown length: it could not be decoded)"),
              std::string::npos);
}

TEST(ImageExtract, ABlockRightAfterTheHeaderFieldsIsSound)
{
    // 0x28 is the first offset whose block leaves the CRC field clear.
    const Bytes image = test::make_image(0x2000, 0x28, kBlock);
    const ExtractResult result = extract_gui_data(image);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.report.state, BlockState::sound);
    EXPECT_TRUE(result.report.warnings.empty());
    EXPECT_TRUE(result.report.crc_checked);
    EXPECT_EQ(result.gui_data, kGui);
    // Injecting the example block at 0x28 also gives an image that checks sound.
    const InjectResult injected = inject_gui_block(image, test::kExampleBlock);
    ASSERT_TRUE(injected.ok()) << injected.message;
    EXPECT_EQ(check_image(injected.image).report.state, BlockState::sound);
}

TEST(ImageInject, ABlockLongerThanTheSpaceAfterTheOffsetIsRefused)
{
    // The image is longer than the block, the space after the offset shorter.
    const std::uint32_t offset = 0x4000 - 0x400;
    const Bytes image = test::make_image(0x4000, offset, test::kExampleBlock);
    ASSERT_GT(kBlock.size(), 0x400u);
    ASSERT_LT(kBlock.size(), image.size());
    const InjectResult result = inject_gui_block(image, kBlock);
    EXPECT_EQ(result.error, ImageError::block_does_not_fit);
    EXPECT_EQ(result.message, "is too short for the new block: the block of " + std::to_string(kBlock.size()) +
                                  " bytes does not fit between 0x3c00 and the end of the image (16384 bytes)");
    EXPECT_TRUE(result.image.empty());
}

// ---- Blocks handed to inject ----

Bytes with_field(Bytes block, std::size_t at, std::uint32_t value, int bytes, bool big_endian)
{
    // Writes the low `bytes` bytes of value at `at`, most significant first when big_endian is
    // set: 0x8000 over 2 bytes gives 0x80 then 0x00.
    for (int i = 0; i < bytes; ++i)
        block[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(value >> 8 * (big_endian ? bytes - 1 - i : i));
    return block;
}

TEST(ImageInject, ABlockHandedOverMustBeOneTheConsoleReadsAsItStands)
{
    const Bytes image = test::make_image(0x10000, kOffset, kBlock);
    const Bytes good = kBlock;
    const auto size = static_cast<std::uint32_t>(good.size());
    // Byte 8 holds stream 2's offset, big-endian.
    const std::uint32_t stream2 = load_be(good, 8);
    // Literals only, with a distance tree too deep for the console's reader:
    // a decoder that reads the distance tree only when a match needs it
    // never sees it, the console does.
    test::BitSink literals;
    // A tree with one internal node and two 9-bit leaves, 'a' and 'b', then two bits of coded
    // data, padded to a whole byte.
    literals.put(1, 1);
    literals.put(10, 'a');
    literals.put(10, 'b');
    literals.put(2, 0b01);
    literals.pad();
    // The distance tree is 64 bytes of 0xFF, which nests too deep, as in the undecodable images
    // above.
    const Bytes unread_deep_tree = test::assemble_block(literals.bytes, Bytes(64, 0xFF), 2);
    // One word more than kBlockCapacity, with the good header copied in and zeros after it.
    Bytes oversized(kBlockCapacity + 4);
    std::copy(good.begin(), good.begin() + 12, oversized.begin());
    struct Case {
        const char* name;
        Bytes block;
        ImageError error;
        std::string what;  // the message, after "gives a GUI-data block the console cannot read as it stands: "
    };
    const ImageError malformed = ImageError::gui_data_block_malformed;
    // 262148 is kBlockCapacity + 4. A field of (size + 4) * 4 states four bytes more than the
    // block has. 0x8000 leaves one mark and spoils the other. Clearing bit 7 of byte 12 turns the
    // literal/length root into a leaf. Bytes 5-7 declare one byte more than kGui holds.
    const Case cases[] = {
        {"shorter than a header", Bytes(good.begin(), good.begin() + 11), malformed,
         "it is shorter than its 12-byte header (11 bytes)"},
        {"larger than a block may take", oversized, malformed, "it takes 262148 bytes, more than the 262144 a block may take"},
        {"length field another length", with_field(good, 0, (size + 4) * 4, 3, false), malformed,
         "its length field (" + hex((size + 4) * 4) + ") does not state its length (" + std::to_string(size) +
             " bytes, " + hex(size * 4) + " in the field)"},
        {"cut short", Bytes(good.begin(), good.end() - 4), malformed, ""},
        {"marks", with_field(good, 3, 0x8000, 2, true), malformed, "its bytes 3-4 are not the block's marks 0x80 0x80"},
        {"stream 2 past the end", with_field(good, 8, size + 4, 4, true), malformed,
         "its stream 2 offset (" + hex(size + 4) + ") lies outside it"},
        {"stream 2 off its word", with_field(good, 8, stream2 - 1, 4, true), malformed,
         "its streams are not padded to whole 4-byte words"},
        {"a literal/length tree of one leaf", with_field(good, 12, good[12] & 0x7F, 1, true),
         ImageError::gui_data_unreadable, ""},
        {"no distance tree", raw_block_for(test::bytes_of("abcdefgh")), ImageError::gui_data_unreadable, ""},
        {"a literal/length tree too deep", with_field(good, 12, 0xFFFFFFFF, 4, true), malformed, ""},
        {"an unread distance tree too deep", unread_deep_tree, malformed,
         "the console's tree reader cannot read its distance tree (distance tree nests deeper than the decoder's "
         "pending stack)"},
        {"more data declared than coded", with_field(good, 5, static_cast<std::uint32_t>(kGui.size()) + 1, 3, true),
         malformed, ""},
    };
    for (const Case& c : cases) {
        // Every refusal leaves no image and is classed as a GUI-data error.
        const InjectResult result = inject_gui_block(image, c.block);
        EXPECT_EQ(result.error, c.error) << c.name << ": " << result.message;
        if (!c.what.empty()) {
            EXPECT_EQ(result.message, "gives a GUI-data block the console cannot read as it stands: " + c.what)
                << c.name;
        }
        EXPECT_TRUE(result.image.empty()) << c.name;
        EXPECT_TRUE(image_error_concerns_gui_data(result.error)) << c.name;
    }
}

TEST(ImageInject, TreesAsDeepAsTheConsolesReaderAllowsGoInAndOneLevelMoreDoNot)
{
    // The console reads both trees before any data, the distance tree too
    // where no match needs it (as here): inject reads them as it does, with
    // its 262 pending entries.
    std::string turning;
    // 173 alternating turns, starting with L.
    for (int i = 0; i < 173; ++i)
        turning += i % 2 == 0 ? 'L' : 'R';
    // One more turn makes 174.
    std::string deeper_turning = turning + 'R';
    struct Case {
        const char* name;
        std::string turns;
        bool distance_tree;
        bool goes_in;
    };
    // The right spine fits at 260 turns and fails at 261. The alternating path fits at 173 and
    // fails at 174, against the same pending entries, in either tree.
    const Case cases[] = {
        {"literal/length right spine", std::string(260, 'R'), false, true},
        {"literal/length right spine, a level deeper", std::string(261, 'R'), false, false},
        {"distance right spine", std::string(260, 'R'), true, true},
        {"distance right spine, a level deeper", std::string(261, 'R'), true, false},
        {"distance turning path", turning, true, true},
        {"distance turning path, a level deeper", deeper_turning, true, false},
    };
    const Bytes image = test::make_image(0x4000, kOffset, kBlock);
    for (const Case& c : cases) {
        const InjectResult result = inject_gui_block(image, test::path_tree_block(c.turns, c.distance_tree));
        EXPECT_EQ(result.ok(), c.goes_in) << c.name << ": " << result.message;
        if (c.goes_in) {
            // Each such block codes the single byte 'a'.
            EXPECT_EQ(extract_gui_data(result.image).gui_data, test::bytes_of("a")) << c.name;
        } else {
            EXPECT_EQ(result.message, std::string("gives a GUI-data block the console cannot read as it stands: the "
                                                  "console's tree reader cannot read its ") +
                                          (c.distance_tree ? "distance tree (distance" : "literal/length tree (literal/length") +
                                          " tree nests deeper than the decoder's pending stack)")
                << c.name;
        }
    }
}

TEST(ImageInject, EveryOneByteChangeOfABlockIsRefusedOrReadableAndSound)
{
    // Each byte of a block changed to a few values: inject refuses the
    // block, or writes one that the console's reader reads (each tree's root
    // an internal node, decoding in full) and that checks sound. Some
    // changes give a readable block of other data, which no check can tell.
    const Bytes image = test::make_image(0x4000, kOffset, kBlock);
    const Bytes& block = test::kExampleBlock;
    unsigned refused = 0;
    unsigned written = 0;
    for (std::size_t at = 0; at < block.size(); ++at)
        for (const unsigned change : {0x01u, 0x10u, 0x80u, 0xFFu}) {
            Bytes changed = block;
            changed[at] = static_cast<std::uint8_t>(changed[at] ^ change);
            const InjectResult result = inject_gui_block(image, changed);
            if (!result.ok()) {
                ++refused;
                EXPECT_TRUE(result.image.empty());
                continue;
            }
            ++written;
            // The block as written in the new image, from kOffset for the changed block's size.
            const std::span<const std::uint8_t> written_block = std::span(result.image).subspan(kOffset, block.size());
            const std::uint32_t stream2 = load_be(changed, 8);
            // Bit 7 of each stream's first byte marks its tree root as an internal node. Any block
            // inject writes must have it set in both streams.
            EXPECT_TRUE((changed[12] & 0x80) && (changed[stream2] & 0x80)) << at;
            Bytes decoded(gui_block_decoded_size(written_block).value);
            // The reference decoder must read the written block in full.
            EXPECT_TRUE(test::reference_decompress(decoded, written_block).ok()) << at;
            const ExtractResult checked = extract_gui_data(result.image);
            EXPECT_EQ(checked.report.state, BlockState::sound) << at;
            EXPECT_EQ(checked.gui_data, decoded) << at;
        }
    // Of the 160 changes (40 bytes times 4 masks), more than 80 must be refused and at least one
    // written.
    EXPECT_GT(refused, 80u);
    EXPECT_GT(written, 0u);
}

TEST(ImageGuiData, ACompressorFaultIsStoppedBeforeAnythingIsWritten)
{
    // The checks every new block passes, handed blocks a faulty compressor
    // could make: of other data, or with a code changed.
    const Bytes other = block_for(test::random_bytes(5000, 8, 8));
    Bytes flipped = kBlock;
    flipped[kBlock.size() / 2] ^= 0x10;
    Bytes lengthened = kBlock;
    // Four zero bytes appended after the block's end.
    lengthened.insert(lengthened.end(), 4, 0);
    for (const Bytes& faulty : {other, flipped, lengthened}) {
        const BlockResult result = finish_gui_block(kGui, Compression::exact, faulty, {});
        // Each is refused as internal_error, with "internal error: " once, at the very start of
        // the message.
        EXPECT_EQ(result.error, ImageError::internal_error) << result.message;
        EXPECT_EQ(result.message.rfind("internal error: ", 0), 0u) << result.message;
        EXPECT_EQ(result.message.find("internal error", 1), std::string::npos) << result.message;
        EXPECT_TRUE(result.block.empty());
    }
    // The block the compressor does make passes.
    EXPECT_TRUE(finish_gui_block(kGui, Compression::exact, kBlock, {}).ok());
}

// ---- Refusals of GUI data: the data's own reason ----

TEST(ImageGuiData, TheSameDataGetsTheSameReasonInBothModesAndSmallestWhereItHelps)
{
    // Four copies of gui1.bin plus 30000 bytes of gui2.bin. The exact block takes 264300 bytes,
    // over the 262144 limit, while the smallest fits.
    Bytes four_files;
    const Bytes gui1 = test::gui_data_file("gui1.bin");
    for (int i = 0; i < 4; ++i)
        four_files.insert(four_files.end(), gui1.begin(), gui1.end());
    const Bytes gui2 = test::gui_data_file("gui2.bin");
    four_files.insert(four_files.end(), gui2.begin(), gui2.begin() + 30000);
    Bytes no_repeats(256);
    for (std::size_t i = 0; i < no_repeats.size(); ++i)
        no_repeats[i] = static_cast<std::uint8_t>(i);
    const std::string single = "repeats itself at a single distance only (as a run of one byte value does): the "
                               "console cannot read a block with a single match distance";
    struct Case {
        const char* name;
        Bytes data;
        ImageError error;
        std::string reason;
        const char* smallest_does;  // what the smallest block does, where it helps
    };
    const Case cases[] = {
        {"a run", Bytes(100000, 0), ImageError::gui_data_unreadable, single, "uses more than one"},
        {"four GUI files", four_files, ImageError::gui_data_incompressible,
         "cannot be compressed into a GUI-data block: its block would take 264300 bytes, more than the 262144 a "
         "block may take",
         "fits"},
        {"random bytes with one repeat", test::random_bytes(3000, 1), ImageError::gui_data_unreadable, single,
         nullptr},
        {"aaaa", test::bytes_of("aaaa"), ImageError::gui_data_unreadable, single, nullptr},
        {"no repeats", no_repeats, ImageError::gui_data_unreadable,
         "never repeats a sequence of 3 bytes or more within 2048 bytes (random or already compressed data?): the "
         "console cannot read a block without repeats",
         nullptr},
    };
    for (const Case& c : cases) {
        const BlockResult exact = make_gui_block(c.data);
        const BlockResult smallest = make_gui_block(c.data, Compression::smallest);
        EXPECT_EQ(exact.error, c.error) << c.name;
        // What the message says in words, the result says as a length, for
        // callers that offer the smallest block (the page does).
        EXPECT_EQ(inject_gui_data(test::make_image(0x4000, kOffset, kBlock), c.data).smallest_block_length,
                  c.smallest_does != nullptr ? smallest.block.size() : 0)
            << c.name;
        // A smallest-mode result never offers an alternative block itself.
        EXPECT_EQ(smallest.smallest_block_length, 0U) << c.name;
        if (c.smallest_does != nullptr) {
            ASSERT_TRUE(smallest.ok()) << c.name << ": " << smallest.message;
            EXPECT_EQ(exact.smallest_block_length, smallest.block.size()) << c.name;
            EXPECT_EQ(exact.message, c.reason + "; the smallest block (--smallest, " +
                                         std::to_string(smallest.block.size()) + " bytes) " + c.smallest_does +
                                         ", and the console can read it: inject that")
                << c.name;
        } else {
            const std::string ending =
                c.error == ImageError::gui_data_unreadable ? "; is this the right file?" : " (is it already compressed?)";
            EXPECT_EQ(exact.message, c.reason + ending) << c.name;
            EXPECT_EQ(smallest.error, exact.error) << c.name;
            EXPECT_EQ(smallest.message, exact.message) << c.name;
        }
    }
}

// ---- Pictures and archives picked as GUI data ----

TEST(ImageGuiData, PicturesAndArchivesAreNamedAndWarnedAbout)
{
    const Bytes gui = test::gui_data_file("gui2.bin");
    // Puts a file signature in front of 20000 bytes of real GUI data, so only the head marks the
    // file.
    const auto headed = [&](const Bytes& head) {
        Bytes bytes = head;
        bytes.insert(bytes.end(), gui.begin(), gui.begin() + 20000);
        return bytes;
    };
    // A BMP is named only with the 40-byte info header at 14 and a file size at byte 2 that
    // matches the bytes; 54 at byte 10 is the pixel data offset.
    Bytes bmp = headed({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0});
    const auto bmp_size = static_cast<std::uint32_t>(bmp.size());
    bmp = with_field(bmp, 2, bmp_size, 4, false);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* kind;
    };
    const Case cases[] = {
        {"PNG", headed({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), "a PNG picture"},
        {"JPEG", headed({0xFF, 0xD8, 0xFF, 0xE0}), "a JPEG picture"},
        {"GIF87a", headed({'G', 'I', 'F', '8', '7', 'a'}), "a GIF picture"},
        {"GIF89a", headed({'G', 'I', 'F', '8', '9', 'a'}), "a GIF picture"},
        {"BMP", bmp, "a BMP picture"},
        {"zip", headed({'P', 'K', 3, 4}), "a zip archive"},
        {"empty zip", headed({'P', 'K', 5, 6}), "a zip archive"},
        {"gzip", headed({0x1F, 0x8B, 0x08}), "a gzip archive"},
        {"xz", headed({0xFD, '7', 'z', 'X', 'Z', 0}), "an xz archive"},
        {"7z", headed({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}), "a 7z archive"},
        {"GUI data", gui, nullptr},
        {"BM without a bitmap's header", headed({'B', 'M', 1, 2, 3, 4}), nullptr},
        {"a bitmap header stating another size", with_field(bmp, 2, bmp_size + 1, 4, false), nullptr},
        {"PNG cut short", Bytes{0x89, 'P', 'N', 'G'}, nullptr},
        {"empty", Bytes{}, nullptr},
    };
    for (const Case& c : cases) {
        const char* kind = recognise_other_file(c.bytes);
        // A null kind and a named kind are compared through the string "none".
        EXPECT_EQ(kind == nullptr ? "none" : std::string(kind), c.kind == nullptr ? "none" : std::string(c.kind))
            << c.name;
        const std::string warning = other_file_warning(c.bytes);
        if (c.kind == nullptr) {
            EXPECT_EQ(warning, "") << c.name;
            continue;
        }
        EXPECT_EQ(warning, "looks like " + std::string(c.kind) +
                               ", not GUI data: its bytes go into the image as they are, and the console would read "
                               "them as its GUI data; is this the right file? (GUI data is what extracting from a "
                               "firmware image gives)")
            << c.name;
        // Such a file still goes in, with the warning.
        const BlockResult made = make_gui_block(c.bytes);
        // Such files are not refused: make_gui_block succeeds and carries the warning.
        ASSERT_TRUE(made.ok()) << c.name << ": " << made.message;
        EXPECT_EQ(made.warnings, std::vector<std::string>{warning}) << c.name;
    }
    EXPECT_TRUE(make_gui_block(gui).warnings.empty());
}

TEST(ImageErrors, FilesTooLargeAreRefusedBeforeTheyAreRead)
{
    // kMaxImageSize itself passes, and one byte more is refused.
    EXPECT_TRUE(image_size_refusal(kMaxImageSize).ok());
    EXPECT_EQ(image_size_refusal(kMaxImageSize + 1).error, ImageError::image_too_large);
    // 3000000000 bytes is over the 1 GiB limit the message states.
    EXPECT_EQ(image_size_refusal(3'000'000'000).message,
              "is too large to be a firmware image (3000000000 bytes; images are at most 1 GiB): is this the right "
              "file?");
    EXPECT_TRUE(gui_data_size_refusal(kMaxGuiDataSize).ok());
    EXPECT_EQ(gui_data_size_refusal(kMaxGuiDataSize + 1).error, ImageError::gui_data_too_large);

    // The operations refuse such bytes themselves, without reading them:
    // address space that no read may touch.
    const std::size_t size = kMaxImageSize + 1;
#ifdef _WIN32
    // Reserves address space past the limit with no access, so any read of it would fault; every
    // operation below must refuse by size alone.
    void* const reserved = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
#else
    void* const reserved = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
#endif
    const std::span<const std::uint8_t> unreadable(static_cast<const std::uint8_t*>(reserved), size);
    const std::string message = image_size_refusal(size).message;
    const ExtractResult extracted = extract_gui_data(unreadable);
    const ExtractResult checked = check_image(unreadable);
    const ImageRecognition recognised = recognise_firmware_image(unreadable);
    const InjectResult injected = inject_gui_data(unreadable, kGui);
    for (const auto& [error, text] : {std::pair(extracted.error, extracted.message),
                                      std::pair(checked.error, checked.message),
                                      std::pair(recognised.error, recognised.message),
                                      std::pair(injected.error, injected.message)}) {
        EXPECT_EQ(error, ImageError::image_too_large);
        EXPECT_EQ(text, message);
    }
    EXPECT_FALSE(is_firmware_image(unreadable));
    // As GUI data, the same span is over kMaxGuiDataSize.
    EXPECT_EQ(make_gui_block(unreadable).error, ImageError::gui_data_too_large);
#ifdef _WIN32
    VirtualFree(reserved, 0, MEM_RELEASE);
#else
    munmap(reserved, size);
#endif
}

TEST(ImageErrors, EachCodeHasItsOwnNameAndItsSubject)
{
    std::set<std::string> names;
    // Walks the codes from 0 up to gui_data_block_malformed. Each must have a distinct name, and
    // the codes that concern GUI data must be exactly those whose names start with "gui_data_".
    for (unsigned code = 0; code <= static_cast<unsigned>(ImageError::gui_data_block_malformed); ++code) {
        const auto error = static_cast<ImageError>(code);
        const std::string name = image_error_name(error);
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(image_error_concerns_gui_data(error), name.starts_with("gui_data_")) << name;
    }
    EXPECT_EQ(image_error_name(ImageError::blank_slot), std::string("blank_slot"));
}

}  // namespace
}  // namespace fwgui
