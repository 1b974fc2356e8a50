// Firmware-image operations over in-memory buffers: finding the GUI-data
// block, checking it, taking it out and putting a new one in, with the
// checks that keep a user from flashing a damaged or wrongly patched image.
// No file or platform code lives here: the command line, the web page and
// the Python module call the same functions and differ only in how bytes
// arrive and leave.
//
// An image keeps the block's offset in the 16-bit little-endian field at
// 0x16 (in units of 8 bytes) and the block's CRC-16 in the field at 0x26.
// The block says how long it is in its bytes 0-2; that length is what the
// CRC covers.
//
// What a caller may rely on:
// - Every operation either succeeds, with a report, or fails with one
//   ImageError and one message; a failure produces nothing else. Warnings
//   (a CRC that does not match, a block that grows over data) leave the
//   result valid and are listed in the report.
// - The messages are whole sentences about the file they concern (the image,
//   or the GUI data: image_error_concerns_gui_data), fit to follow
//   "FILE: ", and say what to do next. The codes keep their meaning; new
//   ones are added at the end.
// - Inject never produces an image whose block the console's own decoder
//   could not read, and checks, by decoding it, that the new block gives the
//   GUI data back; a block handed to it is checked the same way (the
//   console's plain reader can read both trees, and the block decodes in
//   full within its stated length) before it is written.
// - A file is a firmware image, or not, by one rule (recognise_firmware_image),
//   whatever role it is given: extract, check and inject refuse an image
//   that is none, and make_gui_block refuses GUI data that is one.
// - Nothing is read outside the buffers given; nothing is kept between calls,
//   so calls on different threads do not interfere.
// - No function throws. Running out of memory, wherever it happens, is
//   ImageError::out_of_memory, never another reason (a block that seems not
//   to decode, bytes that seem to be no image); its message is written
//   without allocating: a fixed sentence, or "out of memory" alone where not
//   even room for that could be had. The functions that return only a
//   string (the result lines, other_file_warning) return an empty one when
//   memory runs out.
// - Bytes over kMaxImageSize are refused unread (image_too_large) by every
//   operation that takes an image, and are no firmware image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fwgui/export.h>

namespace fwgui {

// The image header field that, times 8, gives the block's byte offset, and
// the field that holds the block's CRC-16; both 16-bit little endian.
inline constexpr std::size_t kGuiOffsetField = 0x16;
inline constexpr std::size_t kGuiCrcField = 0x26;
inline constexpr std::size_t kHeaderFieldsEnd = kGuiCrcField + 2;

// Larger than any firmware image: a file this large is refused unread (a
// disk image picked by mistake, say).
inline constexpr std::uint64_t kMaxImageSize = std::uint64_t{1} << 30;
// GUI data is at most this large (the block's decoded-size field has 24 bits).
inline constexpr std::uint64_t kMaxGuiDataSize = (std::uint64_t{1} << 24) - 1;
// A blank slot (no block, only 0xFF or only 0x00) makes a file a firmware
// image only where it runs from the offset to the end of the file, for at
// least this many bytes: runs that pictures have stop sooner, or elsewhere.
inline constexpr std::uint32_t kMinBlankSlot = 0x8000;
// A run of one blank byte value (0xFF or 0x00) counts as blank space (room
// for a block, not data that a longer block overwrites) from this length
// on; fewer such bytes among data are the data's own.
inline constexpr std::uint32_t kMinBlankRun = 16;

// CRC-16/MODBUS of bytes, continuing from start (0xFFFF for a fresh CRC).
[[nodiscard]] FWGUI_IMAGE_API std::uint16_t crc16(std::uint16_t start, std::span<const std::uint8_t> bytes) noexcept;

enum class ImageError : std::uint8_t {
    none,
    // About the image.
    image_too_large,          // larger than any firmware image: refused unread
    image_too_short,          // too short for the header fields
    offset_beyond_image,      // the GUI-data offset lies past the end
    offset_inside_header,     // inject: the block would cover the CRC field
    blank_slot,               // extract: the slot holds no block, only 0xFF or 0x00
    no_block,                 // the slot holds neither a block nor blank: not a firmware image
    image_truncated,          // the image ends inside its block
    block_undecodable,        // the block is damaged beyond decoding
    block_does_not_fit,       // inject: the new block runs past the end of the image
    // About the GUI data.
    gui_data_too_large,
    gui_data_incompressible,  // its block would not fit the format's streams
    gui_data_unreadable,      // its block would hold a tree the console cannot read
    gui_data_is_image,        // the GUI data is a firmware image itself
    // Either.
    out_of_memory,
    internal_error,
    // Added later: about the GUI data.
    gui_data_block_malformed,  // inject: the block handed over is not one the console reads as it stands
};

// A stable name for the code ("blank_slot"), for scripts and bindings.
[[nodiscard]] FWGUI_IMAGE_API const char* image_error_name(ImageError error) noexcept;

// Whether the error is about the GUI data rather than the image.
[[nodiscard]] FWGUI_IMAGE_API bool image_error_concerns_gui_data(ImageError error) noexcept;

// What the block at the offset is worth, as far as the image can tell.
enum class BlockState : std::uint8_t {
    sound,       // decodes, its length is consistent and its CRC-16 matches the header
    damaged,     // decodes, but its CRC-16 does not match, or decoding ran past its length
    unverified,  // decodes, but its length or the CRC field is unusable: the CRC cannot be checked
};

[[nodiscard]] FWGUI_IMAGE_API const char* block_state_name(BlockState state) noexcept;

// A range of bytes of the image, half-open: from `begin` up to, not
// including, `end`; empty when they are equal.
struct ImageRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t size() const { return end - begin; }
    bool empty() const { return begin == end; }
    friend bool operator==(const ImageRange&, const ImageRange&) = default;
};

// What an operation found in the image and did to it.
//
// Where the bytes lie is told once, here, for every face that shows it (a
// warning, a confirmation, a map and its legend): the ranges below are
// half-open [begin, end); the older single offsets (grown_from, grown_to,
// overwritten_first, overwritten_last) say the same, overwritten_last being
// the last byte itself.
struct ImageReport {
    std::uint32_t offset = 0;            // of the GUI-data block
    bool blank_slot = false;             // inject: the slot held no block, only blank bytes
    std::uint32_t old_block_length = 0;  // as its length field says; 0 where the slot was blank or it is unusable
    std::uint32_t new_block_length = 0;  // inject only
    std::uint32_t decoded_size = 0;      // extract and check: size of the GUI data
    std::uint32_t read_extent = 0;       // extract and check: bytes of the block that decoding read
    BlockState state = BlockState::sound;  // extract and check: of the block found
    bool crc_checked = false;            // the CRC could be computed over the block's stated length
    std::uint16_t crc_stored = 0;        // the field at 0x26 as found
    std::uint16_t crc_computed = 0;      // extract and check: of the old block; inject: of the new one
    std::uint32_t blank_after = 0;       // the blank space (below) after the block as it now stands,
                                         // or from the offset where there is no block (also when
                                         // extract refuses a blank slot)
    std::uint32_t room = 0;              // the largest block that fits at the offset without overwriting
                                         // bytes that are neither the old block nor blank, and at most
                                         // kBlockCapacity, the largest block inject takes
    // Inject, when the new block is longer than the old one: the bytes it
    // covers past the old block, [grown_from, grown_to), and the first and
    // last of them that were not blank (both 0 when all were blank).
    std::uint32_t grown_from = 0;
    std::uint32_t grown_to = 0;
    std::uint32_t overwritten_first = 0;
    std::uint32_t overwritten_last = 0;  // the last byte itself (inclusive)
    std::vector<std::string> warnings;   // each one line, without "warning: "

    // Where things lie, half-open. Blank space is made of runs of one blank
    // byte value (0xFF or 0x00) at least kMinBlankRun long, or reaching the
    // end of the image.
    // The block that was at the offset, as far as it really reaches: its
    // stated length where the block is sound, else where its decoding ends
    // (padded to its streams' 4-byte words); empty for a blank slot, and
    // for inject where the old block could not be decoded (its extent is
    // then unknown, and every byte the new one covers counts as data).
    ImageRange old_block;
    // The blank space right after the old block, or from the offset for a
    // blank slot, in the image as it was (also when extract refuses a blank
    // slot): [old_block.end, old_block.end + blank after it).
    ImageRange old_blank;
    // Inject: the new block, and the blank space right after it as the
    // image now stands (the same bytes as blank_after).
    ImageRange new_block;
    ImageRange new_blank;
    // Inject: the bytes the new block covers past the old block's end
    // (empty unless it is longer), and, in order, the runs of them that
    // were not blank before: each a stretch of data the new block
    // overwrote. overwritten_bytes is the sum of their sizes.
    ImageRange grown;
    std::vector<ImageRange> overwritten;
    std::uint32_t overwritten_bytes = 0;
    // Extract and check: whether inject would take GUI data into this image
    // (also where extract refuses it: a blank slot, a block beyond
    // decoding); false where inject refuses the image itself (no firmware
    // image, cut short inside its block, an offset inside the header).
    bool takes_gui_data = false;
};

// A refusal on its own, for checks made before an operation.
struct Refusal {
    ImageError error = ImageError::none;
    std::string message;
    bool ok() const { return error == ImageError::none; }
};

// Whether a file of `size` bytes can be an image, or GUI data, at all: a
// caller checks this before reading the file, and refuses it unread.
// The operations make the same checks themselves.
[[nodiscard]] FWGUI_IMAGE_API Refusal image_size_refusal(std::uint64_t size) noexcept;
[[nodiscard]] FWGUI_IMAGE_API Refusal gui_data_size_refusal(std::uint64_t size) noexcept;

struct ExtractResult {
    ImageError error = ImageError::none;
    std::string message;  // why it failed; empty on success
    ImageReport report;
    std::vector<std::uint8_t> gui_data;
    bool ok() const { return error == ImageError::none; }
};

// Decodes the image's GUI-data block and checks it against its length and
// the CRC-16 in the header. A damaged or unverifiable block still gives its
// data, with warnings that say so (the data may then be wrong).
[[nodiscard]] FWGUI_IMAGE_API ExtractResult extract_gui_data(std::span<const std::uint8_t> image) noexcept;

// As extract_gui_data, without keeping the GUI data.
[[nodiscard]] FWGUI_IMAGE_API ExtractResult check_image(std::span<const std::uint8_t> image) noexcept;

// What a firmware image holds where its header points.
enum class ImageSlot : std::uint8_t {
    block,  // a GUI-data block, sound, damaged, cut short or beyond decoding
    blank,  // a blank slot: no block, only 0xFF or only 0x00 up to the end of the file
};

struct ImageRecognition {
    // none: the bytes are a firmware image. Else why they are not one
    // (image_too_large, image_too_short, offset_beyond_image, no_block, with
    // the message extract gives), or out_of_memory: there was not memory
    // enough to tell, which says nothing about the bytes.
    ImageError error = ImageError::none;
    std::string message;
    std::uint32_t offset = 0;  // of the slot, where the header field is there
    ImageSlot slot = ImageSlot::block;
    bool ok() const { return error == ImageError::none; }
};

// Whether bytes are a firmware image, by the one rule every operation uses
// for it, whatever role the bytes are given: where the header's field at
// 0x16 points, a block whose header fields agree with each other (the marks
// 0x80 0x80, a length and a stream-2 offset the format allows), or a block
// that decodes in full and carries the marks or states the length at which
// its decoding ends, or a blank slot of at least kMinBlankSlot bytes from
// the offset (at 0x28 or above) to the end of the file. recognise.cpp gives
// the reasoning.
[[nodiscard]] FWGUI_IMAGE_API ImageRecognition recognise_firmware_image(std::span<const std::uint8_t> bytes) noexcept;

// recognise_firmware_image(bytes).ok(): false also when memory ran out;
// use recognise_firmware_image to tell.
[[nodiscard]] FWGUI_IMAGE_API bool is_firmware_image(std::span<const std::uint8_t> bytes) noexcept;

// What a file plainly is when it is a picture or an archive rather than GUI
// data: "a PNG picture", "a JPEG picture", "a GIF picture", "a BMP picture",
// "a zip archive", "a gzip archive", "an xz archive" or "a 7z archive"; null
// when its first bytes are none of these. Picking one as GUI data is a
// frequent slip when editing the console's pictures.
[[nodiscard]] FWGUI_IMAGE_API const char* recognise_other_file(std::span<const std::uint8_t> bytes) noexcept;

// The warning for GUI data that is plainly such a file (a sentence fit to
// follow "FILE: warning: "), or empty (also when memory runs out).
// make_gui_block gives it too; a page can ask it before it starts.
[[nodiscard]] FWGUI_IMAGE_API std::string other_file_warning(std::span<const std::uint8_t> gui_data) noexcept;

// The result lines the command line prints (without the newline), which the
// web page shows too; empty when memory runs out (no result line is empty).
[[nodiscard]] FWGUI_IMAGE_API std::string extract_result_line(const ImageReport& report) noexcept;
[[nodiscard]] FWGUI_IMAGE_API std::string inject_result_line(std::size_t block_length) noexcept;

struct BlockResult {
    ImageError error = ImageError::none;
    std::string message;  // why it failed; empty on success
    std::vector<std::uint8_t> block;
    std::vector<std::string> warnings;  // about the GUI data (other_file_warning), each one line
    // Where the exact block is refused but the smallest one is readable and
    // fits (the message then points at --smallest): its length; else 0.
    std::uint32_t smallest_block_length = 0;
    bool ok() const { return error == ImageError::none; }
};

// How GUI data is compressed: into the exact block (the one the format's
// greedy parse gives, which an unchanged round trip reproduces byte for
// byte), or into the smallest block the compressor can find (about 7%
// smaller on GUI data, and much slower), which the console reads as well.
enum class Compression : std::uint8_t { exact, smallest };

// Compresses GUI data into a block and proves, by decoding it, that the
// block gives the data back. Refuses GUI data that is a firmware image, and
// GUI data whose block the console could not read (empty data, data that
// uses a single byte or match length, or no two different match distances)
// or that does not fit kBlockCapacity. The reason comes from the data (the
// exact compressor's parse of it), so it is the same for both compressions;
// where the exact block is refused but the smallest one would be readable
// and fit, the message says so (--smallest). Warns about GUI data that is
// plainly a picture or an archive.
[[nodiscard]] FWGUI_IMAGE_API BlockResult make_gui_block(std::span<const std::uint8_t> gui_data,
                                                         Compression compression = Compression::exact) noexcept;

struct InjectResult {
    ImageError error = ImageError::none;
    std::string message;  // why it failed; empty on success
    ImageReport report;
    std::vector<std::uint8_t> image;
    bool ok() const { return error == ImageError::none; }
    // inject_gui_data: make_gui_block's warnings, about the GUI data (those
    // of the report are about the image); inject_gui_block: none.
    std::vector<std::string> gui_data_warnings;
    // inject_gui_data: make_gui_block's smallest_block_length; else 0.
    std::uint32_t smallest_block_length = 0;
};

// The image with block written at the GUI-data offset and its CRC-16 stored.
// Refuses bytes that are no firmware image (recognise_firmware_image), an
// image cut short inside its block, and a block the console could not read
// as it stands (its header in the compressor's form, stating its own length,
// both trees readable by the console's plain reader, decoding in full
// within it; at most kBlockCapacity bytes). Warns when the new block reaches
// over bytes that are neither the old block nor blank, and when the old
// block was damaged or could not be verified (the new CRC-16 hides that). The image is taken by value so that a caller done with it
// can hand it over (std::move) and spare a copy of a large file.
[[nodiscard]] FWGUI_IMAGE_API InjectResult inject_gui_block(std::vector<std::uint8_t> image,
                                                             std::span<const std::uint8_t> block) noexcept;

// make_gui_block and inject_gui_block in the command line's order, for a
// caller that keeps its image: the GUI data's refusals come first, then an
// image over kMaxImageSize is refused (unread), and the block goes into a
// copy of the image, the result's, with the GUI data's warnings.
[[nodiscard]] FWGUI_IMAGE_API InjectResult inject_gui_data(std::span<const std::uint8_t> image,
                                                            std::span<const std::uint8_t> gui_data,
                                                            Compression compression = Compression::exact) noexcept;

}  // namespace fwgui
