// What a file is: a firmware image or not, and a picture or an archive
// picked as GUI data by mistake.
//
// A firmware image is known by what lies where its header's GUI-data field
// (0x16, times 8) points: the GUI-data block, or a blank slot where a block
// goes. The one answer serves every role a file is given: as the image of
// extract, check and inject, a file that is none is refused before anything
// is decoded from it or written into it; as the GUI data of inject, a file
// that is one is refused, whatever state its block is in (a block cut
// short, damaged or beyond decoding is still a firmware image's block, and a
// blank slot a firmware image's slot). A wrong answer destroys a file either
// way: GUI data taken for an image gets a block written over part of it, an
// image taken for GUI data gets compressed into another image. So the
// evidence must be what GUI data (pictures, tiles, fonts, sounds, any bytes
// at all up to 16 MiB) cannot plausibly show where its own bytes 0x16-17
// happen to point:
//
// - A block is known by a header whose fields agree with each other: the
//   marks 0x80 0x80 at bytes 3-4, a length field that states a length from
//   the 12-byte header up to the longest block the format holds (the header
//   and two full streams) in whole 4-byte words, and a stream-2 offset on a
//   word boundary between the header and that length, neither stream longer
//   than its capacity. Besides the 16 bits of the marks that takes some 25
//   more bits of the fields to fall in narrow ranges: pixel data with
//   0x80 0x80 there (a grey run, unsigned silence) states 2 MiB in its length
//   field and fails. The header alone decides, so an image cut short inside
//   its block, or whose streams are damaged beyond decoding, is still known.
// - A block whose header fields were damaged (a flipped bit in the length
//   field) is known by decoding: it decodes in full and carries the marks,
//   or (a block some other tool wrote without the marks) states the length
//   at which its padded streams end. A decode that succeeds proves much
//   (whole trees, every code, every distance inside the output), but a
//   declared size of a few bytes proves little: hence the marks or the
//   length.
// - A blank slot (bytes all 0xFF, erased flash, or all 0x00) is what GUI
//   data can look like most easily: pictures have long runs of black or
//   white. It counts only where an image's slot is blank and a picture's run
//   is not: from the offset to the end of the file, for kMinBlankSlot bytes
//   at least (room for a GUI block), past the header fields. An image whose
//   GUI data was never written, or was erased, is blank from the slot on; a
//   run inside a picture stops where the picture goes on, and a picture
//   would have to end in 32 KiB of one value with its bytes 0x16-17
//   pointing into them. The price: an image whose blank slot is followed by
//   other data cannot be told from a picture by these bytes, and is not
//   taken for an image.
// - Anything else is no firmware image: in particular bytes that decode
//   only by chance (no marks, a length that disagrees), blank runs that
//   stop short, and bytes that end before a block's marks could be seen.
//
// A block starts past the field that locates it (at 0x18 or above; extract
// reads one that covers the CRC field, unverified), a blank slot past the
// CRC field too (at 0x28 or above), as it would otherwise have to hold it.
//
// Decoding takes memory (the output, up to 16 MiB); running out is
// reported as such (ImageError::out_of_memory), never as "not an image".
// So is a file too large to be an image (kMaxImageSize), refused unread in
// every role.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "byte_order.h"
#include "image_internal.h"

namespace fwgui {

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

void write_without_allocating(std::string& message, std::string_view text) noexcept
{
    if (text.size() > message.capacity())
        text = kOutOfMemory;
    if (text.size() > message.capacity())
        message.clear();
    else
        message.assign(text.data(), text.size());  // within its capacity: no allocation
}

bool is_blank_byte(std::uint8_t byte)
{
    return byte == 0xFF || byte == 0x00;
}

std::uint32_t blank_run(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || !is_blank_byte(bytes[0]))
        return 0;
    const auto end = std::find_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b != bytes[0]; });
    return static_cast<std::uint32_t>(end - bytes.begin());
}

Decoded decode_slot(std::span<const std::uint8_t> slot, bool keep_data)
{
    Decoded decoded;
    if (!keep_data) {
        decoded.error = validate_gui_data(slot, decoded.read_extent).error;
        throw_if_out_of_memory(decoded.error);
        return decoded;
    }
    const Result<std::uint32_t> size = gui_block_decoded_size(slot);
    if (!size.ok()) {
        decoded.error = size.error;
        return decoded;
    }
    decoded.bytes.resize(size.value);
    decoded.error = decompress_gui_data(decoded.bytes, slot, decoded.read_extent).error;
    throw_if_out_of_memory(decoded.error);
    return decoded;
}

std::uint32_t padded_end(std::uint32_t read_extent, std::span<const std::uint8_t> slot)
{
    const std::size_t padded =
        (std::size_t{read_extent} + kStreamAlignment - 1) / kStreamAlignment * kStreamAlignment;
    return static_cast<std::uint32_t>(std::min(padded, slot.size()));
}

namespace {

bool has_marks(std::span<const std::uint8_t> slot)
{
    return slot.size() >= kMarksOffset + 2 && slot[kMarksOffset] == kBlockMark && slot[kMarksOffset + 1] == kBlockMark;
}

// The length the block's bytes 0-2 state in bytes, or 0 where the field is
// no whole number of bytes (the slot holds the field).
std::uint32_t stated_length(std::span<const std::uint8_t> slot)
{
    const std::uint32_t field = load_le24(slot.data() + kLengthFieldOffset);
    return field % kLengthFieldUnit == 0 ? field / kLengthFieldUnit : 0;
}

// Whether the header's fields agree with each other as the compressor
// writes them: the marks, a length in whole words from the header up to the
// longest block, and (where the image holds it) stream 2 starting on a word
// between the header and that length, each stream within its capacity. A
// slot cut inside the header is judged by the fields it holds.
bool header_agrees(std::span<const std::uint8_t> slot)
{
    if (!has_marks(slot))
        return false;
    const std::uint32_t length = stated_length(slot);
    if (length < kHeaderSize || length > kMaxBlockLength || length % kStreamAlignment != 0)
        return false;
    if (slot.size() < kHeaderSize)
        return true;
    const std::uint32_t stream2 = load_be32(slot.data() + kStream2OffsetField);
    return stream2 >= kHeaderSize && stream2 <= length && stream2 % kStreamAlignment == 0 &&
           stream2 - kHeaderSize <= kStreamCapacity && length - stream2 <= kStreamCapacity;
}

std::string not_an_image_message(std::uint32_t offset)
{
    return "is not a firmware image: there is no GUI-data block at " + hex(offset) +
           ", where its header points, nor a blank slot";
}

// Blank bytes where the header points that are no blank slot: a run in a
// picture or other data, or an image that cannot be told from one.
std::string blank_run_message(std::uint32_t offset, std::span<const std::uint8_t> slot, std::uint32_t run)
{
    std::string why;
    if (offset < kFirstBlankSlotOffset)
        why = "starts inside the header fields (below 0x28)";
    else if (run < slot.size())
        why = "stops " + bytes_text(slot.size() - run) + " before the end of the file";
    else
        why = "is too short for a blank slot (" + std::to_string(kMinBlankSlot) + " bytes or more)";
    char fill[8];
    std::snprintf(fill, sizeof fill, "0x%02x", slot[0]);
    return "is not a firmware image: there is no GUI-data block at " + hex(offset) +
           ", where its header points, only a run of " + bytes_text(run) + " of " + fill + " that " + why +
           ", as runs in pictures and other data do; a firmware image's blank slot runs from there to its end";
}

}  // namespace

Survey survey_image(std::span<const std::uint8_t> bytes, bool decode, bool keep_data)
{
    Survey survey;
    const auto refuse = [&](ImageError error, std::string message) {
        survey.error = error;
        survey.message = std::move(message);
        return std::move(survey);
    };
    constexpr std::size_t kFieldEnd = kGuiOffsetField + 2;
    if (Refusal refusal = too_large_image_refusal(bytes.size()); !refusal.ok())
        return refuse(refusal.error, std::move(refusal.message));  // unread, as a caller refuses such a file
    if (bytes.size() < kFieldEnd)
        return refuse(ImageError::image_too_short, "is too short to be a firmware image (" + bytes_text(bytes.size()) +
                                                       "; its header alone takes " + std::to_string(kFieldEnd) + ")");
    survey.offset = std::uint32_t{load_le16(bytes.data() + kGuiOffsetField)} * 8;
    if (survey.offset >= bytes.size())
        return refuse(ImageError::offset_beyond_image,
                      "is not a firmware image, or a copy cut short: the GUI-data offset in its header (" +
                          hex(survey.offset) + ") lies beyond its end (" + bytes_text(bytes.size()) + ")");
    const std::span<const std::uint8_t> slot = bytes.subspan(survey.offset);
    survey.slot = slot;
    survey.blank_run = blank_run(slot);

    // A blank header is no block (the marks are 0x80): a blank slot, or no
    // image at all.
    if (survey.blank_run >= kHeaderSize || survey.blank_run == slot.size()) {
        if (survey.offset >= kFirstBlankSlotOffset && survey.blank_run == slot.size() &&
            survey.blank_run >= kMinBlankSlot) {
            survey.kind = ImageSlot::blank;
            return survey;
        }
        return refuse(ImageError::no_block, blank_run_message(survey.offset, slot, survey.blank_run));
    }
    if (survey.offset < kFirstBlockOffset)
        return refuse(ImageError::no_block, not_an_image_message(survey.offset));

    survey.marks = has_marks(slot);
    survey.header_agrees = header_agrees(slot);
    if (survey.header_agrees && !decode)
        return survey;
    survey.decode = decode_slot(slot, keep_data);
    survey.decoded = true;
    if (survey.header_agrees)
        return survey;
    if (survey.decode.error == Error::none &&
        (survey.marks || stated_length(slot) == padded_end(survey.decode.read_extent, slot)))
        return survey;
    return refuse(ImageError::no_block, not_an_image_message(survey.offset));
}

bool cut_short(const Survey& survey)
{
    if (!survey.header_agrees)
        return false;
    const std::uint32_t length = stated_length(survey.slot);
    if (length <= survey.slot.size())
        return false;
    // A block that decodes was cut in its streams' padding only where its
    // decoding ends where its length says; else its length field is wrong.
    return !survey.decoded || survey.decode.error != Error::none ||
           length == (survey.decode.read_extent + kStreamAlignment - 1) / kStreamAlignment * kStreamAlignment;
}

Refusal truncated_refusal(const Survey& survey)
{
    return {ImageError::image_truncated, "the image is truncated: it ends " + bytes_text(survey.slot.size()) +
                                             " into the GUI-data block at " + hex(survey.offset) + ", which is " +
                                             bytes_text(stated_length(survey.slot)) +
                                             " long: use a complete copy of the image"};
}

ImageRecognition recognise_firmware_image(std::span<const std::uint8_t> bytes) noexcept
{
    return guarded<ImageRecognition>(kNoMemoryToRecognise, [&](ImageRecognition& recognition) {
        Survey survey = survey_image(bytes, false, false);
        recognition.error = survey.error;
        recognition.message = std::move(survey.message);
        recognition.offset = survey.offset;
        recognition.slot = survey.kind;
    });
}

bool is_firmware_image(std::span<const std::uint8_t> bytes) noexcept
{
    return recognise_firmware_image(bytes).ok();
}

// ---- Pictures and archives ------------------------------------------------
//
// Each kind is known by the signature its format opens with, long enough
// that GUI data (which opens with whatever its own layout puts first) does
// not start with it by chance; BMP's two letters are backed by its header's
// fields.

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> signature)
{
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// "BM", the file's size (or 0), a pixel offset inside the file past the
// headers, and an information header of one of the sizes the format's
// versions use.
bool is_bmp(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t kFileHeader = 14;
    if (bytes.size() < kFileHeader + 4 || !starts_with(bytes, {'B', 'M'}))
        return false;
    const std::uint32_t size = load_le32(bytes.data() + 2);
    const std::uint32_t pixels = load_le32(bytes.data() + 10);
    const std::uint32_t info = load_le32(bytes.data() + kFileHeader);
    constexpr std::array<std::uint32_t, 7> kInfoSizes{12, 40, 52, 56, 64, 108, 124};
    return (size == bytes.size() || size == 0) && pixels >= kFileHeader + info && pixels <= bytes.size() &&
           std::find(kInfoSizes.begin(), kInfoSizes.end(), info) != kInfoSizes.end();
}

}  // namespace

const char* recognise_other_file(std::span<const std::uint8_t> bytes) noexcept
{
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        return "a PNG picture";
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF}))
        return "a JPEG picture";
    if (starts_with(bytes, {'G', 'I', 'F', '8', '7', 'a'}) || starts_with(bytes, {'G', 'I', 'F', '8', '9', 'a'}))
        return "a GIF picture";
    if (is_bmp(bytes))
        return "a BMP picture";
    if (starts_with(bytes, {'P', 'K', 0x03, 0x04}) || starts_with(bytes, {'P', 'K', 0x05, 0x06}) ||
        starts_with(bytes, {'P', 'K', 0x07, 0x08}))
        return "a zip archive";
    if (starts_with(bytes, {0x1F, 0x8B, 0x08}))
        return "a gzip archive";
    if (starts_with(bytes, {0xFD, '7', 'z', 'X', 'Z', 0x00}))
        return "an xz archive";
    if (starts_with(bytes, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}))
        return "a 7z archive";
    return nullptr;
}

std::string other_file_warning_text(std::span<const std::uint8_t> gui_data)
{
    const char* kind = recognise_other_file(gui_data);
    if (kind == nullptr)
        return {};
    return std::string("looks like ") + kind +
           ", not GUI data: its bytes go into the image as they are, and the console would read them as its GUI "
           "data; is this the right file? (GUI data is what extracting from a firmware image gives)";
}

std::string other_file_warning(std::span<const std::uint8_t> gui_data) noexcept
{
    try {
        return other_file_warning_text(gui_data);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace fwgui
