// Firmware-image operations over in-memory buffers: finding the GUI-data
// block, taking it out and putting a new one in, with the checks that keep a
// user from flashing a damaged or wrongly patched image. No file or platform
// code lives here: the command line and the web page call the same functions
// and differ only in how bytes arrive and leave.
//
// Every function returns a report; a failure is a message (about the image,
// or about the GUI data for make_gui_block) and produces nothing else.
// Warnings leave the operation's result valid.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fwgui {

// The image header field that, times 8, gives the block's byte offset, and
// the field that holds the block's CRC-16; both 16-bit little endian.
inline constexpr std::size_t kGuiOffsetField = 0x16;
inline constexpr std::size_t kGuiCrcField = 0x26;
inline constexpr std::size_t kHeaderFieldsEnd = kGuiCrcField + 2;

// CRC-16/MODBUS of bytes, continuing from start (0xFFFF for a fresh CRC).
std::uint16_t crc16(std::uint16_t start, std::span<const std::uint8_t> bytes);

// What an operation found in the image and did to it.
struct ImageReport {
    std::uint32_t offset = 0;            // of the GUI-data block
    std::uint32_t old_block_length = 0;  // 0 where the slot was blank or the length is unknown
    std::uint32_t new_block_length = 0;  // inject only
    std::uint32_t decoded_size = 0;      // extract: size of the GUI data
    bool crc_checked = false;            // extract: the block's length was usable
    std::uint16_t crc_stored = 0;        // the field at 0x26 as found
    std::uint16_t crc_computed = 0;      // extract: of the old block; inject: of the new one
    std::uint32_t blank_after = 0;       // blank bytes (0xFF or 0x00) after the block as it now stands
    std::vector<std::string> warnings;   // each one line, without "warning: "
};

struct ExtractResult {
    std::string error;  // empty on success
    ImageReport report;
    std::vector<std::uint8_t> gui;
};

// Decodes the image's GUI-data block and checks it against the CRC-16 in
// the header (a mismatch, or a block whose length field is unusable, is a
// warning: older tools may not have kept the CRC).
ExtractResult extract_gui_data(std::span<const std::uint8_t> image);

// The result lines the command line prints (without the newline), which the
// web page shows too.
std::string extract_result_line(const ImageReport& report);
std::string inject_result_line(std::size_t block_length);

struct BlockResult {
    std::string error;  // empty on success
    std::vector<std::uint8_t> block;
};

// Compresses GUI data into a block and proves, by decoding it, that the
// block gives the data back.
BlockResult make_gui_block(std::span<const std::uint8_t> gui);

struct InjectResult {
    std::string error;  // empty on success
    ImageReport report;
    std::vector<std::uint8_t> image;
};

// The image with block written at the GUI-data offset and its CRC-16 stored.
// Refuses an image without a GUI-data block (or a blank slot) at the offset,
// and warns when the new block reaches over bytes that are neither the old
// block nor blank. The image is taken by value so that a caller done with it
// can hand it over (std::move) and spare a copy of a large file.
InjectResult inject_gui_block(std::vector<std::uint8_t> image, std::span<const std::uint8_t> block);

}  // namespace fwgui
