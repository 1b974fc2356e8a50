// What the image operations' files share: the words of their messages, the
// decode of a slot, and the survey of what lies where an image's header
// points (recognise.cpp), which extract, check, inject and the GUI data's
// own check all start from. Not part of the public interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>
#include <fwgui/image.h>

#include "format.h"

namespace fwgui {

// The longest block the format holds: the header and two full streams.
inline constexpr std::uint32_t kMaxBlockLength = kHeaderSize + 2 * kStreamCapacity;
// A block starts past the field that locates it; a blank slot past the CRC
// field too, which a blank slot would otherwise have to hold as blank.
inline constexpr std::uint32_t kFirstBlockOffset = kGuiOffsetField + 2;
inline constexpr std::uint32_t kFirstBlankSlotOffset = kHeaderFieldsEnd;

std::string hex(std::uint64_t value);
std::string hex16(std::uint16_t value);
std::string bytes_text(std::uint64_t count);

bool is_blank_byte(std::uint8_t byte);

// The refusal for memory that ran out, which makes no allocation that could
// fail in its turn: without memory for its message, the code alone says it.
Refusal out_of_memory(const char* message) noexcept;

// How many bytes at the start of `bytes` repeat its first byte, when that
// is a blank byte (0xFF or 0x00); else 0.
std::uint32_t blank_run(std::span<const std::uint8_t> bytes);

struct Decoded {
    Error error = Error::none;
    std::vector<std::uint8_t> bytes;
    std::uint32_t read_extent = 0;  // bytes from the block's start that the decode read
};

// Decodes the block at the start of `slot`. Throws std::bad_alloc when the
// output cannot be allocated (the decoder's own tables fail with
// Error::out_of_memory). Without `keep_data`, the data are neither kept nor
// allocated: whatever size the block declares, only the decoder's tables.
Decoded decode_slot(std::span<const std::uint8_t> slot, bool keep_data = true);

// Where a block ends whose decode read `read_extent` bytes: its streams are
// padded to whole 4-byte words, and stream 2 starts on one.
std::uint32_t padded_end(std::uint32_t read_extent, std::span<const std::uint8_t> slot);

// What lies where an image's header points.
struct Survey {
    // none: a firmware image; else not one, or out_of_memory.
    ImageError error = ImageError::none;
    std::string message;
    std::uint32_t offset = 0;
    std::span<const std::uint8_t> slot;  // from the offset to the end of the image
    ImageSlot kind = ImageSlot::block;
    std::uint32_t blank_run = 0;  // of the slot's first byte, where it is blank
    bool marks = false;           // bytes 3-4 are 0x80 0x80
    bool header_agrees = false;   // the marks, and length and stream-2 fields the format allows
    bool decoded = false;         // `decode` holds the decode of the slot
    Decoded decode;
    bool ok() const { return error == ImageError::none; }
};

// Surveys the bytes as a firmware image. With `decode`, a block is always
// decoded (and its data kept, unless `keep_data` is false); without, only
// where its header alone does not show it. Throws std::bad_alloc.
Survey survey_image(std::span<const std::uint8_t> bytes, bool decode, bool keep_data = true);

// A block surveyed whose decode failed: whether the image ends before it
// does (its header agrees and states more than the image holds).
bool cut_short(const Survey& survey);

// The refusal of an image that ends inside its block, in extract's and
// inject's words alike.
Refusal truncated_refusal(const Survey& survey);

// The checks make_gui_block makes on a block compressed from gui_data
// (either way): the console can read it, by the data's own reason where it
// cannot, and it decodes back to the data. Every block make_gui_block gives
// passes here; a test hands it a block of its own to see a compressor's
// fault stopped. `warnings` go into the result. Throws std::bad_alloc.
BlockResult finish_gui_block(std::span<const std::uint8_t> gui_data, Compression compression,
                             std::vector<std::uint8_t> block, std::vector<std::string> warnings);

// Whether inject may write the block as it stands: its header in the
// compressor's form stating its own length, at most kBlockCapacity bytes,
// both trees readable by the console's plain reader, and the block decoding
// in full within its length. The refusal, or the data the block holds.
// Throws std::bad_alloc.
struct NewBlockCheck {
    Refusal refusal;
    std::vector<std::uint8_t> data;
};
NewBlockCheck check_new_block(std::span<const std::uint8_t> block);

}  // namespace fwgui
