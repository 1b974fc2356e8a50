// Firmware-image operations over in-memory buffers.
//
// The header field at 0x16 (times 8) locates the GUI-data block; the field at
// 0x26 holds the CRC-16 of the block's bytes. The block says how long it is
// in its bytes 0-2 (length times 4, little endian), which the decoder itself
// never needs: that stated length is what the CRC covers. Where it is usable
// (a multiple of 4 in the field, at least the header, inside the image) the
// CRC is computed over it; a block whose decoding used bytes past it, or
// whose CRC differs from the header's, is damaged. Where it is not usable,
// the block cannot be verified.
//
// A slot is "blank" when its bytes are all 0xFF (erased flash) or all 0x00.
// Inject accepts a slot that holds a block or whose header is blank, and
// refuses anything else: that is how a file that is no firmware image shows
// itself before it is overwritten.
//
// The console reads a block with the format's plain tree reader, which knows
// only trees whose root is an internal node: a stream with no tree, or with
// a single leaf, is read from whatever bytes follow it or pops an empty
// stack. Inject writes no such block.
#include <fwgui/image.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "byte_order.h"
#include "format.h"

namespace fwgui {
namespace {

struct ErrorInfo {
    const char* name;
    bool about_gui_data;
};

constexpr std::array<ErrorInfo, 16> kErrors{{
    {"none", false},
    {"image_too_large", false},
    {"image_too_short", false},
    {"offset_beyond_image", false},
    {"offset_inside_header", false},
    {"blank_slot", false},
    {"no_block", false},
    {"image_truncated", false},
    {"block_undecodable", false},
    {"block_does_not_fit", false},
    {"gui_data_too_large", true},
    {"gui_data_incompressible", true},
    {"gui_data_unreadable", true},
    {"gui_data_is_image", true},
    {"out_of_memory", false},
    {"internal_error", false},
}};
static_assert(kErrors.size() == static_cast<std::size_t>(ImageError::internal_error) + 1,
              "one entry per error code");

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string hex16(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

std::string bytes_text(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The header field of the image at `at` (the caller has checked that it
// lies inside).
std::uint16_t image_field(std::span<const std::uint8_t> image, std::size_t at)
{
    return load_le16(image.data() + at);
}

// Where stream 2 starts, as the block header says (a whole header is there).
std::uint32_t stream2_offset_of(std::span<const std::uint8_t> slot)
{
    return load_be32(slot.data() + kStream2OffsetField);
}

bool all_are(std::span<const std::uint8_t> bytes, std::uint8_t fill)
{
    return std::all_of(bytes.begin(), bytes.end(), [fill](std::uint8_t b) { return b == fill; });
}

bool is_blank(std::span<const std::uint8_t> bytes)
{
    return all_are(bytes, 0xFF) || all_are(bytes, 0x00);
}

// How many bytes at the start of `bytes` repeat a blank fill byte.
std::uint32_t blank_run(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || (bytes[0] != 0xFF && bytes[0] != 0x00))
        return 0;
    const auto end = std::find_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b != bytes[0]; });
    return static_cast<std::uint32_t>(end - bytes.begin());
}

// The offset of the first and the last byte that is not blank, or false.
bool non_blank_range(std::span<const std::uint8_t> bytes, std::uint32_t& first, std::uint32_t& last)
{
    const auto is_data = [](std::uint8_t b) { return b != 0xFF && b != 0x00; };
    const auto begin = std::find_if(bytes.begin(), bytes.end(), is_data);
    if (begin != bytes.end()) {
        first = static_cast<std::uint32_t>(begin - bytes.begin());
        last = static_cast<std::uint32_t>(bytes.rend() - std::find_if(bytes.rbegin(), bytes.rend(), is_data)) - 1;
        return true;
    }
    // Runs of both fill bytes: each byte is blank, the mixture is not.
    if (is_blank(bytes))
        return false;
    first = 0;
    last = static_cast<std::uint32_t>(bytes.size()) - 1;
    return true;
}

bool has_block_marks(std::span<const std::uint8_t> slot)
{
    return slot.size() >= kMarksOffset + 2 && slot[kMarksOffset] == kBlockMark && slot[kMarksOffset + 1] == kBlockMark;
}

// The block's length field as it stands (the length times 4); the slot holds
// at least its three bytes.
std::uint32_t length_field(std::span<const std::uint8_t> slot)
{
    return load_le24(slot.data() + kLengthFieldOffset);
}

bool blank_header(std::span<const std::uint8_t> slot)
{
    return slot.size() >= kHeaderSize && is_blank(slot.first(kHeaderSize));
}

// Why the block's stated length cannot be used, or empty when it can: it
// must be a whole number of bytes, at least the header, and lie inside the
// image.
std::string stated_length_problem(std::span<const std::uint8_t> slot)
{
    if (slot.size() < kHeaderSize)
        return "the image ends inside the block's header";
    const Result<std::uint32_t> stated = gui_block_stated_length(slot);
    const std::uint32_t length = stated.value;
    if (!stated.ok())
        return "its length field (" + hex(length_field(slot)) + ") is not a multiple of 4";
    if (length < kHeaderSize)
        return "its length field says " + bytes_text(length) + ", less than the 12-byte header";
    if (length > slot.size())
        return "its length field says " + bytes_text(length) + ", but the image ends " + bytes_text(slot.size()) +
               " after the block's start";
    return {};
}

// Whether a decode that failed for `reason` did so because the image stops
// before the block does. A length field in the compressor's form settles
// it; without the block's marks, only a stream that ran out at the end of
// the image tells, and a stream 2 offset past the image says the bytes are
// no block at all.
bool looks_truncated(Error reason, std::span<const std::uint8_t> slot)
{
    if (slot.size() < kHeaderSize)
        return true;
    const Result<std::uint32_t> stated = gui_block_stated_length(slot);
    if (has_block_marks(slot) && stated.ok() && stated.value >= kHeaderSize)
        return stated.value > slot.size();
    const std::uint32_t stream2_offset = stream2_offset_of(slot);
    if (stream2_offset < kHeaderSize || stream2_offset > slot.size())
        return has_block_marks(slot) && reason == Error::stream2_offset_outside_block;
    switch (reason) {
    case Error::distance_tree_truncated:
    case Error::stream2_truncated:
        return true;  // stream 2 runs to the end of the image
    case Error::litlen_tree_truncated:
    case Error::stream1_truncated:
        return stream2_offset == slot.size();  // stream 1 runs to the end of the image
    default:
        return false;
    }
}

// Where a block ends whose decode used `used` bytes but whose stated length
// cannot be used: its streams are padded to whole words, so the block ends
// on a multiple of 4 from its start.
std::uint32_t padded_end(std::uint32_t used, std::span<const std::uint8_t> slot)
{
    const std::size_t padded = (std::size_t{used} + kStreamAlignment - 1) / kStreamAlignment * kStreamAlignment;
    return static_cast<std::uint32_t>(std::min(padded, slot.size()));
}

struct Decoded {
    Error error = Error::none;
    std::vector<std::uint8_t> bytes;
    std::uint32_t read_extent = 0;  // bytes from the block's start that the decode read
};

Decoded decode_slot(std::span<const std::uint8_t> slot)
{
    Decoded decoded;
    const Result<std::uint32_t> size = gui_block_decoded_size(slot);
    if (!size.ok()) {
        decoded.error = size.error;
        return decoded;
    }
    decoded.bytes.resize(size.value);
    decoded.error = decompress_gui_data(decoded.bytes, slot, decoded.read_extent).error;
    return decoded;
}

// As decode_slot, without keeping the GUI data: whatever size the block
// declares, only the decoder's tables are allocated.
Decoded check_slot(std::span<const std::uint8_t> slot)
{
    Decoded decoded;
    decoded.error = validate_gui_data(slot, decoded.read_extent).error;
    return decoded;
}

std::string crc_unchecked(const std::string& why)
{
    return "the GUI-data block's CRC-16 could not be checked: " + why;
}

// Sets the report's state from the block's stated length, the bytes the
// decode used and the CRC field.
void judge_block(std::span<const std::uint8_t> image, std::uint32_t used, ImageReport& report)
{
    report.state = BlockState::unverified;
    if (image.size() < kHeaderFieldsEnd) {
        report.warnings.push_back(crc_unchecked("the image is too short to hold the CRC field at 0x26"));
        return;
    }
    report.crc_stored = image_field(image, kGuiCrcField);
    if (report.offset < kHeaderFieldsEnd) {
        report.warnings.push_back(crc_unchecked("the CRC field at 0x26 lies inside the block"));
        return;
    }
    const std::span<const std::uint8_t> slot = image.subspan(report.offset);
    if (const std::string problem = stated_length_problem(slot); !problem.empty()) {
        report.warnings.push_back(crc_unchecked(problem));
        return;
    }
    report.old_block_length = gui_block_stated_length(slot).value;
    report.crc_checked = true;
    report.crc_computed = crc16(0xFFFF, slot.first(report.old_block_length));
    report.state = BlockState::sound;
    if (used > report.old_block_length) {
        report.state = BlockState::damaged;
        report.warnings.push_back("decoding the GUI-data block used " + bytes_text(used) + ", more than the " +
                                  bytes_text(report.old_block_length) +
                                  " its length field says: the block is damaged");
    }
    if (report.crc_computed != report.crc_stored) {
        report.state = BlockState::damaged;
        report.warnings.push_back("the GUI-data block's CRC-16 is " + hex16(report.crc_computed) +
                                  ", the header at 0x26 says " + hex16(report.crc_stored) +
                                  ": the image may be damaged");
    }
    if (report.state == BlockState::damaged)
        report.warnings.push_back("the GUI data decoded from a damaged block is probably wrong: "
                                  "do not flash anything made from it; use another copy of the image");
}

// Where the image's GUI-data block lies, or why it cannot be found.
Refusal locate_block(std::span<const std::uint8_t> image, std::size_t header_bytes, std::uint32_t& offset)
{
    if (image.size() < header_bytes)
        return {ImageError::image_too_short, "is too short to be a firmware image (" + bytes_text(image.size()) +
                                                 "; its header alone takes " + std::to_string(header_bytes) + ")"};
    offset = std::uint32_t{image_field(image, kGuiOffsetField)} * 8;
    if (offset >= image.size())
        return {ImageError::offset_beyond_image,
                "is not a firmware image, or a copy cut short: the GUI-data offset in its header (" + hex(offset) +
                    ") lies beyond its end (" + bytes_text(image.size()) + ")"};
    return {};
}

Refusal no_block_at(std::uint32_t offset)
{
    return {ImageError::no_block, "is not a firmware image: there is no GUI-data block at " + hex(offset) +
                                      ", where its header points, nor a blank slot"};
}

// Why a slot whose block did not decode (for `reason`) gives no GUI data.
Refusal undecodable_slot(std::uint32_t offset, std::span<const std::uint8_t> slot, Error reason)
{
    if (blank_header(slot))
        return {ImageError::blank_slot, "there is no GUI-data block at " + hex(offset) +
                                            ": the slot is blank, so the image holds no GUI data to extract "
                                            "(is it a complete copy of the firmware?)"};
    if (looks_truncated(reason, slot)) {
        std::string message = "the image is truncated: it ends " + bytes_text(slot.size()) +
                              " into the GUI-data block at " + hex(offset);
        if (has_block_marks(slot) && length_field(slot) % kLengthFieldUnit == 0)  // marks: its 3 bytes are there
            message += ", which is " + bytes_text(length_field(slot) / kLengthFieldUnit) + " long";
        return {ImageError::image_truncated, message + ": use a complete copy of the image"};
    }
    if (has_block_marks(slot))
        return {ImageError::block_undecodable,
                "the GUI-data block at " + hex(offset) +
                    " is damaged and cannot be decoded: use another copy of the image (the decoder says: " +
                    error_message(reason) + ")"};
    return no_block_at(offset);
}

ExtractResult extract(std::span<const std::uint8_t> image, bool keep_data)
{
    ExtractResult result;
    ImageReport& report = result.report;
    const auto refuse = [&](Refusal refusal) {
        result.error = refusal.error;
        result.message = std::move(refusal.message);
        return std::move(result);
    };
    if (Refusal refusal = locate_block(image, kGuiOffsetField + 2, report.offset); !refusal.ok())
        return refuse(std::move(refusal));
    const std::span<const std::uint8_t> slot = image.subspan(report.offset);
    Decoded decoded = keep_data ? decode_slot(slot) : check_slot(slot);
    if (decoded.error == Error::out_of_memory)
        return refuse({ImageError::out_of_memory, "not enough memory to decode the GUI data"});
    if (decoded.error != Error::none) {
        Refusal refusal = undecodable_slot(report.offset, slot, decoded.error);
        if (refusal.error == ImageError::blank_slot)  // how much room the slot has, for whoever fills it
            report.room = report.blank_after = blank_run(slot);
        return refuse(std::move(refusal));
    }
    report.decoded_size = gui_block_decoded_size(slot).value;
    report.read_extent = decoded.read_extent;
    judge_block(image, decoded.read_extent, report);
    const std::uint32_t end = report.crc_checked ? report.old_block_length : padded_end(decoded.read_extent, slot);
    report.blank_after = blank_run(slot.subspan(end));
    report.room = end + report.blank_after;
    if (keep_data)
        result.gui_data = std::move(decoded.bytes);
    return result;
}

// Why the console could not read the block, or empty when it can: each
// stream must open with a tree whose root is an internal node (a 1 bit).
std::string unreadable_block_problem(std::span<const std::uint8_t> block)
{
    if (plain_reader_reads_trees(block))
        return {};
    const std::uint32_t decoded_size = gui_block_decoded_size(block).value;
    const std::uint32_t stream2_offset = stream2_offset_of(block);
    if (decoded_size == 0)
        return "is empty: there is no GUI data in it to inject";
    if (stream2_offset <= kHeaderSize || (block[kHeaderSize] & 0x80) == 0)
        return "is too small or too uniform to inject (" + bytes_text(decoded_size) +
               " of one value): the console cannot read a block that codes a single symbol";
    if (block.size() <= stream2_offset)
        return "never repeats a sequence of 3 bytes or more within 2048 bytes (random or already compressed "
               "data?): the console cannot read a block without repeats; is this the right file?";
    return "repeats itself at a single distance only (as a run of one byte value does): the console "
           "cannot read a block with a single match distance; is this the right file?";
}

Refusal check_header_fields(std::span<const std::uint8_t> image, std::uint32_t& offset)
{
    if (Refusal refusal = locate_block(image, kHeaderFieldsEnd, offset); !refusal.ok())
        return refusal;
    if (offset < kHeaderFieldsEnd)
        return {ImageError::offset_inside_header,
                "is not a firmware image that can be patched: its GUI-data offset " + hex(offset) +
                    " lies inside the header fields the block's CRC goes to (below 0x28)"};
    return {};
}

// The length of the block the slot holds (0 for a blank slot or where it
// cannot be told), or a refusal when the slot holds neither a block nor blank.
Refusal measure_old_block(std::uint32_t offset, std::span<const std::uint8_t> slot, ImageReport& report)
{
    report.old_block_length = 0;
    if (has_block_marks(slot) && stated_length_problem(slot).empty()) {
        report.old_block_length = gui_block_stated_length(slot).value;
        return {};
    }
    const Decoded decoded = decode_slot(slot);
    if (decoded.error == Error::out_of_memory)
        return {ImageError::out_of_memory, "not enough memory to decode the old GUI data"};
    if (decoded.error == Error::none) {
        const bool stated =
            stated_length_problem(slot).empty() && gui_block_stated_length(slot).value >= decoded.read_extent;
        report.old_block_length = stated ? gui_block_stated_length(slot).value : padded_end(decoded.read_extent, slot);
        return {};
    }
    if (has_block_marks(slot))
        return {};
    if (blank_header(slot)) {
        report.blank_slot = true;
        return {};
    }
    return no_block_at(offset);
}

std::string growth_warning(const ImageReport& report)
{
    const std::string old_text =
        report.blank_slot ? "none: the slot was blank"
                          : (report.old_block_length == 0 ? "of unknown length" : bytes_text(report.old_block_length));
    return "the new block (" + bytes_text(report.new_block_length) + ") is longer than the old one (" + old_text +
           ") and overwrites " + hex(report.grown_from) + "-" + hex(report.grown_to - 1) +
           ", which is not blank: it may be the leftover tail of an earlier, longer block, or data the "
           "firmware keeps there; make sure the firmware keeps nothing there";
}

}  // namespace

const char* image_error_name(ImageError error)
{
    const auto index = static_cast<std::size_t>(error);
    return index < kErrors.size() ? kErrors[index].name : "unknown";
}

bool image_error_concerns_gui_data(ImageError error)
{
    const auto index = static_cast<std::size_t>(error);
    return index < kErrors.size() && kErrors[index].about_gui_data;
}

const char* block_state_name(BlockState state)
{
    switch (state) {
    case BlockState::sound:
        return "sound";
    case BlockState::damaged:
        return "damaged";
    case BlockState::unverified:
        return "unverified";
    }
    return "unknown";
}

Refusal image_size_refusal(std::uint64_t size)
{
    static_assert(kMaxImageSize == std::uint64_t{1} << 30, "the message names the limit");
    if (size <= kMaxImageSize)
        return {};
    return {ImageError::image_too_large, "is too large to be a firmware image (" + bytes_text(size) +
                                             "; images are at most 1 GiB): is this the right file?"};
}

Refusal gui_data_size_refusal(std::uint64_t size)
{
    static_assert(kMaxGuiDataSize == (std::uint64_t{1} << 24) - 1, "the message names the limit");
    if (size <= kMaxGuiDataSize)
        return {};
    return {ImageError::gui_data_too_large,
            "is too large: GUI data must be smaller than 16 MiB (2^24 bytes), and this is " + bytes_text(size)};
}

ExtractResult extract_gui_data(std::span<const std::uint8_t> image)
{
    try {
        return extract(image, true);
    } catch (const std::bad_alloc&) {
        return ExtractResult{ImageError::out_of_memory, "not enough memory to decode the GUI data", {}, {}};
    }
}

ExtractResult check_image(std::span<const std::uint8_t> image)
{
    try {
        return extract(image, false);
    } catch (const std::bad_alloc&) {
        return ExtractResult{ImageError::out_of_memory, "not enough memory to decode the GUI data", {}, {}};
    }
}

bool is_firmware_image(std::span<const std::uint8_t> bytes)
{
    std::uint32_t offset = 0;
    if (!locate_block(bytes, kGuiOffsetField + 2, offset).ok())
        return false;
    const std::span<const std::uint8_t> slot = bytes.subspan(offset);
    if (!has_block_marks(slot))
        return false;
    try {
        return decode_slot(slot).error == Error::none;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string extract_result_line(const ImageReport& report)
{
    char line[64];
    std::snprintf(line, sizeof line, "Decompressed gui data from %08x, size %d", report.offset,
                  static_cast<int>(report.decoded_size));
    return line;
}

std::string inject_result_line(std::size_t block_length)
{
    return "Compressed gui data to size " + std::to_string(block_length);
}

BlockResult make_gui_block(std::span<const std::uint8_t> gui_data, Compression compression)
{
    BlockResult result;
    const auto refuse = [&](ImageError error, std::string message) {
        result.error = error;
        result.message = std::move(message);
        result.block.clear();
        return std::move(result);
    };
    try {
        if (Refusal refusal = gui_data_size_refusal(gui_data.size()); !refusal.ok())
            return refuse(refusal.error, std::move(refusal.message));
        if (is_firmware_image(gui_data))
            return refuse(ImageError::gui_data_is_image, "is a firmware image, not GUI data: the image comes first");
        result.block.resize(kBlockCapacity);
        const Result<std::uint32_t> length = compression == Compression::smallest
                                                 ? compress_gui_data_smallest(result.block, gui_data)
                                                 : compress_gui_data(result.block, gui_data);
        switch (length.error) {
        case Error::none:
            break;
        case Error::out_of_memory:
            return refuse(ImageError::out_of_memory, "not enough memory to compress the GUI data");
        case Error::stream_size_mismatch:
            return refuse(ImageError::internal_error, std::string("internal error: ") + error_message(length.error));
        default:
            return refuse(ImageError::gui_data_incompressible,
                          std::string("cannot be compressed into a GUI-data block: ") + error_message(length.error) +
                              " (is it already compressed?)");
        }
        result.block.resize(length.value);
        if (std::string problem = unreadable_block_problem(result.block); !problem.empty())
            return refuse(ImageError::gui_data_unreadable, std::move(problem));
        // Decoding the new block before anything is written catches a
        // compressor fault before it can reach a firmware image.
        const Decoded check = decode_slot(result.block);
        if (check.error != Error::none || check.bytes.size() != gui_data.size() ||
            !std::equal(check.bytes.begin(), check.bytes.end(), gui_data.begin()))
            return refuse(ImageError::internal_error, "internal error: the new block does not decode to the GUI data");
        return result;
    } catch (const std::bad_alloc&) {
        return refuse(ImageError::out_of_memory, "not enough memory to compress the GUI data");
    }
}

InjectResult inject_gui_block(std::vector<std::uint8_t> image, std::span<const std::uint8_t> block)
{
    InjectResult result;
    ImageReport& report = result.report;
    const auto refuse = [&](Refusal refusal) {
        result.error = refusal.error;
        result.message = std::move(refusal.message);
        result.image.clear();
        return std::move(result);
    };
    try {
        if (Refusal refusal = check_header_fields(image, report.offset); !refusal.ok())
            return refuse(std::move(refusal));
        const std::uint32_t offset = report.offset;
        const std::span<const std::uint8_t> slot = std::span<const std::uint8_t>(image).subspan(offset);
        if (Refusal refusal = measure_old_block(offset, slot, report); !refusal.ok())
            return refuse(std::move(refusal));
        const std::uint32_t old_end = report.blank_slot ? 0 : std::min<std::uint32_t>(
                                                                  report.old_block_length,
                                                                  static_cast<std::uint32_t>(slot.size()));
        report.room = old_end + blank_run(slot.subspan(old_end));
        if (block.size() < kHeaderSize || !gui_block_decoded_size(block).ok())
            return refuse({ImageError::internal_error, "internal error: the new block is shorter than its header"});
        if (std::string problem = unreadable_block_problem(block); !problem.empty())
            return refuse({ImageError::gui_data_unreadable, std::move(problem)});
        if (block.size() > slot.size())
            return refuse({ImageError::block_does_not_fit,
                           "is too short for the new block: the block of " + bytes_text(block.size()) +
                               " does not fit between " + hex(offset) + " and the end of the image (" +
                               bytes_text(image.size()) + ")"});
        report.new_block_length = static_cast<std::uint32_t>(block.size());
        if (report.new_block_length > old_end) {
            report.grown_from = offset + old_end;
            report.grown_to = offset + report.new_block_length;
            std::uint32_t first = 0;
            std::uint32_t last = 0;
            if (non_blank_range(slot.subspan(old_end, report.new_block_length - old_end), first, last)) {
                report.overwritten_first = report.grown_from + first;
                report.overwritten_last = report.grown_from + last;
                report.warnings.push_back(growth_warning(report));
            }
        }

        report.crc_stored = image_field(image, kGuiCrcField);
        result.image = std::move(image);
        std::copy(block.begin(), block.end(), result.image.begin() + offset);
        report.crc_computed = crc16(0xFFFF, block);
        result.image[kGuiCrcField] = static_cast<std::uint8_t>(report.crc_computed);
        result.image[kGuiCrcField + 1] = static_cast<std::uint8_t>(report.crc_computed >> 8);
        report.crc_checked = true;
        report.blank_after =
            blank_run(std::span<const std::uint8_t>(result.image).subspan(offset + block.size()));
        return result;
    } catch (const std::bad_alloc&) {
        return refuse({ImageError::out_of_memory, "not enough memory to inject the GUI data"});
    }
}

}  // namespace fwgui
