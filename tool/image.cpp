// Firmware-image operations over in-memory buffers.
//
// The header field at 0x16 (times 8) locates the GUI-data block; the field at
// 0x26 holds the CRC-16 of the block's bytes. The block says how long it is
// in its bytes 0-2 (length times 4, little endian), which the decoder itself
// never needs: that length is what the CRC covers, so it is trusted only when
// it is consistent with the block (a multiple of 4 in the field, at least the
// header, inside the image, covering every byte the decoder used).
//
// A slot is "blank" when its bytes are all 0xFF (erased flash) or all 0x00.
// Inject accepts a slot that holds a block or whose header is blank, and
// refuses anything else: that is how a swapped pair of arguments, or a file
// that is no firmware image, shows itself before it is overwritten.
#include "image.h"

#include <algorithm>
#include <cstdio>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "memory.h"

namespace fwgui {
namespace {

// The compressor's output buffer: a block never needs more than one
// stream's limit.
constexpr std::size_t kBlockBufferSize = kStreamCapacity;

// Bytes 3 and 4 of every block the compressor writes.
constexpr std::uint8_t kBlockMark = 0x80;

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

std::uint16_t load_le16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t gui_data_offset(std::span<const std::uint8_t> image)
{
    return std::uint32_t{load_le16(image, kGuiOffsetField)} * 8;
}

bool is_blank(std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x00}})
        if (std::all_of(bytes.begin(), bytes.end(), [fill](std::uint8_t b) { return b == fill; }))
            return true;
    return false;
}

// How many bytes at the start of `bytes` repeat a blank fill byte.
std::uint32_t blank_run(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || (bytes[0] != 0xFF && bytes[0] != 0x00))
        return 0;
    const auto end = std::find_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b != bytes[0]; });
    return static_cast<std::uint32_t>(end - bytes.begin());
}

bool has_block_marks(std::span<const std::uint8_t> slot)
{
    return slot.size() >= 5 && slot[3] == kBlockMark && slot[4] == kBlockMark;
}

std::uint32_t length_field(std::span<const std::uint8_t> slot)
{
    return slot[0] | std::uint32_t{slot[1]} << 8 | std::uint32_t{slot[2]} << 16;
}

// Why the block's own length cannot be trusted, or empty when it can. `used`
// is how much of the block a successful decode used (0 when not decoded).
std::string length_field_problem(std::span<const std::uint8_t> slot, std::uint32_t used)
{
    if (slot.size() < kHeaderSize)
        return "the image ends inside the block's header";
    const std::uint32_t field = length_field(slot);
    const std::uint32_t length = field / 4;
    if (field % 4 != 0)
        return "its length field (" + hex(field) + ") is not a multiple of 4";
    if (length < kHeaderSize)
        return "its length field says " + bytes_text(length) + ", less than the 12-byte header";
    if (length > slot.size())
        return "its length field says " + bytes_text(length) + ", but the image ends " + bytes_text(slot.size()) +
               " after the block's start";
    if (length < used)
        return "its length field says " + bytes_text(length) + ", but decoding it used " + bytes_text(used);
    return {};
}

std::uint32_t read_be32(std::span<const std::uint8_t> bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Whether a decode that failed for `reason` did so because the image stops
// before the block does. A length field in the compressor's form settles
// it; otherwise a stream that ran out at the end of the image tells.
bool looks_truncated(Error reason, std::span<const std::uint8_t> slot)
{
    if (slot.size() < kHeaderSize)
        return true;
    const std::uint32_t field = length_field(slot);
    if (has_block_marks(slot) && field % 4 == 0 && field / 4 >= kHeaderSize)
        return field / 4 > slot.size();
    const std::uint32_t stream2_offset = read_be32(slot.subspan(8, 4));
    switch (reason) {
    case Error::stream2_offset_outside_block:
        return stream2_offset > slot.size();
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

std::string truncated_message(std::uint32_t offset, std::span<const std::uint8_t> slot)
{
    std::string message = "the image looks truncated: it ends " + bytes_text(slot.size()) +
                           " into the GUI-data block at " + hex(offset);
    if (has_block_marks(slot) && slot.size() >= 3 && length_field(slot) % 4 == 0)
        message += ", which is " + bytes_text(length_field(slot) / 4) + " long";
    return message;
}

struct Decoded {
    Error error = Error::none;
    std::vector<std::uint8_t> bytes;
    std::uint32_t used = 0;  // bytes of the block the decode used
};

Decoded decode_slot(std::span<const std::uint8_t> slot)
{
    Decoded decoded;
    const Result<std::uint32_t> size = gui_block_decoded_size(slot);
    if (!size.ok()) {
        decoded.error = size.error;
        return decoded;
    }
    resize_prefaulted(decoded.bytes, size.value);
    decoded.error = decompress_gui_data(decoded.bytes, slot, decoded.used).error;
    return decoded;
}

std::string crc_unchecked(const std::string& why)
{
    return "the GUI-data block's CRC-16 could not be checked: " + why;
}

// Compares the CRC-16 of the block's bytes with the header's.
void check_crc(std::span<const std::uint8_t> image, std::uint32_t used, ImageReport& report)
{
    if (image.size() < kHeaderFieldsEnd) {
        report.warnings.push_back(crc_unchecked("the image is too short to hold the CRC field at 0x26"));
        return;
    }
    report.crc_stored = load_le16(image, kGuiCrcField);
    if (report.offset < kHeaderFieldsEnd) {
        report.warnings.push_back(crc_unchecked("the CRC field at 0x26 lies inside the block"));
        return;
    }
    const std::span<const std::uint8_t> slot = image.subspan(report.offset);
    if (const std::string problem = length_field_problem(slot, used); !problem.empty()) {
        report.warnings.push_back(crc_unchecked(problem));
        return;
    }
    report.old_block_length = length_field(slot) / 4;
    report.crc_checked = true;
    report.crc_computed = crc16(0xFFFF, slot.first(report.old_block_length));
    if (report.crc_computed != report.crc_stored)
        report.warnings.push_back("the GUI-data block's CRC-16 is " + hex16(report.crc_computed) +
                                  ", the header at 0x26 says " + hex16(report.crc_stored) +
                                  ": the image may be damaged");
}

// Where the image's GUI-data block lies, or why it cannot be found.
std::string locate_block(std::span<const std::uint8_t> image, std::uint32_t& offset)
{
    if (image.size() < kGuiOffsetField + 2)
        return "image is too short to hold the GUI-data offset at 0x16 (" + bytes_text(image.size()) + ")";
    offset = gui_data_offset(image);
    if (offset >= image.size())
        return "the GUI-data offset " + hex(offset) + " lies beyond the end of the image (" +
               bytes_text(image.size()) + ")";
    return {};
}

}  // namespace

ExtractResult extract_gui_data(std::span<const std::uint8_t> image)
{
    ExtractResult result;
    ImageReport& report = result.report;
    if (std::string problem = locate_block(image, report.offset); !problem.empty()) {
        result.error = std::move(problem);
        return result;
    }
    const std::span<const std::uint8_t> slot = image.subspan(report.offset);
    Decoded decoded = decode_slot(slot);
    if (decoded.error != Error::none) {
        result.error = looks_truncated(decoded.error, slot)
                           ? truncated_message(report.offset, slot)
                           : "malformed GUI-data block at " + hex(report.offset) + ": " + error_message(decoded.error);
        return result;
    }
    report.decoded_size = static_cast<std::uint32_t>(decoded.bytes.size());
    check_crc(image, decoded.used, report);
    const std::uint32_t end = report.crc_checked ? report.old_block_length : decoded.used;
    report.blank_after = blank_run(slot.subspan(end));
    result.gui = std::move(decoded.bytes);
    return result;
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

BlockResult make_gui_block(std::span<const std::uint8_t> gui)
{
    BlockResult result;
    resize_prefaulted(result.block, kBlockBufferSize);
    const Result<std::uint32_t> length = compress_gui_data(result.block, gui);
    if (!length.ok()) {
        result.error = std::string("cannot compress: ") + error_message(length.error);
        result.block.clear();
        return result;
    }
    result.block.resize(length.value);
    // Decoding the new block before anything is written catches a compressor
    // fault before it can reach a firmware image.
    const Decoded check = decode_slot(result.block);
    if (check.error != Error::none || !std::equal(check.bytes.begin(), check.bytes.end(), gui.begin(), gui.end())) {
        result.error = "internal error: the new block does not decode to the GUI data";
        result.block.clear();
    }
    return result;
}

namespace {

std::string check_header_fields(std::span<const std::uint8_t> image, std::uint32_t& offset)
{
    if (image.size() < kHeaderFieldsEnd)
        return "image is too short to hold the GUI-data header fields (" + bytes_text(image.size()) + ", need 40)";
    if (std::string problem = locate_block(image, offset); !problem.empty())
        return problem;
    if (offset < kHeaderFieldsEnd)
        return "the GUI-data offset " + hex(offset) + " lies inside the header fields it would have to update (below 0x28)";
    return {};
}

// The length of the block the slot holds (0 for a blank slot or where it
// cannot be told), or an error when the slot holds neither a block nor blank.
std::string measure_old_block(std::uint32_t offset, std::span<const std::uint8_t> slot, std::uint32_t& length)
{
    length = 0;
    if (has_block_marks(slot) && length_field_problem(slot, 0).empty()) {
        length = length_field(slot) / 4;
        return {};
    }
    const Decoded decoded = decode_slot(slot);
    if (decoded.error == Error::none) {
        length = length_field_problem(slot, decoded.used).empty() ? length_field(slot) / 4 : decoded.used;
        return {};
    }
    if (has_block_marks(slot) || (slot.size() >= kHeaderSize && is_blank(slot.first(kHeaderSize))))
        return {};
    return "there is no GUI-data block at " + hex(offset) +
           " (the bytes there are neither a block nor blank): is this a firmware image, and are the "
           "arguments in the right order (firmware image first, GUI data last)?";
}

std::string growth_warning(std::uint32_t offset, std::uint32_t old_length, std::uint32_t new_length)
{
    const std::string old_text = old_length == 0 ? "none or of unknown length" : bytes_text(old_length);
    return "the new block (" + bytes_text(new_length) + ") is longer than the old one (" + old_text +
           ") and overwrites " + hex(offset + old_length) + "-" + hex(offset + new_length - 1) +
           ", which is not blank: make sure the firmware keeps nothing there";
}

}  // namespace

InjectResult inject_gui_block(std::vector<std::uint8_t> image, std::span<const std::uint8_t> block)
{
    InjectResult result;
    ImageReport& report = result.report;
    if (std::string problem = check_header_fields(image, report.offset); !problem.empty()) {
        result.error = std::move(problem);
        return result;
    }
    const std::uint32_t offset = report.offset;
    const std::span<const std::uint8_t> slot = std::span<const std::uint8_t>(image).subspan(offset);
    if (std::string problem = measure_old_block(offset, slot, report.old_block_length); !problem.empty()) {
        result.error = std::move(problem);
        return result;
    }
    if (block.size() > slot.size()) {
        result.error = "the new block of " + bytes_text(block.size()) + " does not fit between " + hex(offset) +
                       " and the end of the image (" + bytes_text(image.size()) + ")";
        return result;
    }
    report.new_block_length = static_cast<std::uint32_t>(block.size());
    if (report.new_block_length > report.old_block_length &&
        !is_blank(slot.subspan(report.old_block_length, report.new_block_length - report.old_block_length)))
        report.warnings.push_back(growth_warning(offset, report.old_block_length, report.new_block_length));

    report.crc_stored = load_le16(image, kGuiCrcField);
    result.image = std::move(image);
    std::copy(block.begin(), block.end(), result.image.begin() + offset);
    report.crc_computed = crc16(0xFFFF, block);
    result.image[kGuiCrcField] = static_cast<std::uint8_t>(report.crc_computed);
    result.image[kGuiCrcField + 1] = static_cast<std::uint8_t>(report.crc_computed >> 8);
    report.blank_after = blank_run(std::span<const std::uint8_t>(result.image).subspan(offset + block.size()));
    return result;
}

}  // namespace fwgui
