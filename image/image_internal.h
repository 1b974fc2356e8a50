// What the image operations' files share: the words of their messages, the
// decode of a slot, and the survey of what lies where an image's header
// points (recognise.cpp), which extract, check, inject and the GUI data's
// own check all start from. Not part of the public interface.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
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

// image_size_refusal and other_file_warning, throwing std::bad_alloc.
Refusal too_large_image_refusal(std::uint64_t size);
std::string other_file_warning_text(std::span<const std::uint8_t> gui_data);

// ---- Running out of memory ------------------------------------------------
//
// The work of an operation throws std::bad_alloc where an allocation fails,
// and turns the codec's Error::out_of_memory into one (throw_if_out_of_memory),
// so that running out of memory takes one road, whatever ran out. Each public
// operation catches it at its entry (guarded) and gives ImageError::out_of_memory
// with a message that costs no allocation: room for the longest of these
// texts is reserved in the result's message before the work begins, and the
// handler writes the text into that room. Where not even the room could be
// had, the message is kOutOfMemory alone where an empty string holds it
// without allocating (libstdc++'s, 64-bit libc++'s and Microsoft's hold 15
// characters or more), else empty (32-bit libc++, the page's, holds 10).
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kNoMemory =
    "there is not enough memory for it: close other programs and try again";
inline constexpr std::string_view kNoMemoryToDecode =
    "there is not enough memory to decode its GUI data: close other programs and try again";
inline constexpr std::string_view kNoMemoryToRecognise =
    "there is not enough memory to tell whether it is a firmware image: close other programs and try again";
inline constexpr std::string_view kNoMemoryToCompress =
    "there is not enough memory to compress the GUI data: close other programs and try again";
inline constexpr std::string_view kNoMemoryToInject =
    "there is not enough memory to put the GUI data into it: close other programs and try again";
inline constexpr std::size_t kOutOfMemoryRoom = 112;
static_assert(kNoMemory.size() <= kOutOfMemoryRoom && kNoMemoryToDecode.size() <= kOutOfMemoryRoom &&
                  kNoMemoryToRecognise.size() <= kOutOfMemoryRoom && kNoMemoryToCompress.size() <= kOutOfMemoryRoom &&
                  kNoMemoryToInject.size() <= kOutOfMemoryRoom,
              "room for every out-of-memory text");

inline void throw_if_out_of_memory(Error error)
{
    if (error == Error::out_of_memory)
        throw std::bad_alloc();
}

// Writes `text` into `message` without allocating: the text where the
// message has room for it, else kOutOfMemory where it has room for that,
// else nothing.
void write_without_allocating(std::string& message, std::string_view text) noexcept;

// Runs work(result) for a result of an operation (ExtractResult,
// BlockResult, InjectResult, ImageRecognition, Refusal): the work fills it,
// or throws std::bad_alloc, which gives a fresh result of
// ImageError::out_of_memory with `text` as its message.
template <typename Outcome, typename Work>
Outcome guarded(std::string_view text, Work&& work) noexcept
{
    Outcome outcome;
    try {
        outcome.message.reserve(kOutOfMemoryRoom);
        work(outcome);
    } catch (const std::bad_alloc&) {
        std::string message = std::move(outcome.message);  // keeps its room
        outcome = Outcome{};
        write_without_allocating(message, text);
        outcome.error = ImageError::out_of_memory;
        outcome.message = std::move(message);
    }
    return outcome;
}

// How many bytes at the start of `bytes` repeat its first byte, when that
// is a blank byte (0xFF or 0x00); else 0.
std::uint32_t blank_run(std::span<const std::uint8_t> bytes);

struct Decoded {
    Error error = Error::none;
    std::vector<std::uint8_t> bytes;
    std::uint32_t read_extent = 0;  // bytes from the block's start that the decode read
};

// Decodes the block at the start of `slot`. Throws std::bad_alloc when
// memory runs out (never Error::out_of_memory). Without `keep_data`, the
// data are neither kept nor allocated: whatever size the block declares,
// only the decoder's tables.
Decoded decode_slot(std::span<const std::uint8_t> slot, bool keep_data = true);

// Where a block ends whose decode read `read_extent` bytes: its streams are
// padded to whole 4-byte words, and stream 2 starts on one.
std::uint32_t padded_end(std::uint32_t read_extent, std::span<const std::uint8_t> slot);

// What lies where an image's header points.
struct Survey {
    // none: a firmware image; else why not (image_too_large, image_too_short,
    // offset_beyond_image, no_block).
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
Survey survey_image(std::span<const std::uint8_t> bytes, bool decode, bool keep_data);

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
// in full within its length. The refusal, or the data the block holds
// where `keep_data` asks for it (a check that only decodes allocates no
// room for the data). Throws std::bad_alloc.
struct NewBlockCheck {
    Refusal refusal;
    std::string problem;  // what the refusal says is wrong with the block, in a few words
    std::vector<std::uint8_t> data;
};
NewBlockCheck check_new_block(std::span<const std::uint8_t> block, bool keep_data);

}  // namespace fwgui
