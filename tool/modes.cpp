// The entry and the two modes. Every failure prints one line
// "fwgui: FILE: what is wrong" on standard error, exits with status 2 and
// leaves every file as it was: all checks come before the one write, and the
// write itself replaces a file whole or not at all.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compressor.h"
#include "gui_block.h"
#include "tool.h"

namespace fwgui {
namespace {

// Larger than any firmware image; keeps a wrong path (a disk image, say)
// from being read into memory whole.
constexpr std::uint64_t kMaxImageSize = std::uint64_t{1} << 30;

// Room the compressor gets for the block.
constexpr std::size_t kBlockBufferSize = 0x40000;

int fail(const Console& console, const std::string& path, const std::string& what)
{
    std::fprintf(console.err, "fwgui: %s: %s\n", path.c_str(), what.c_str());
    return kExitFailure;
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::uint32_t gui_data_offset(std::span<const std::uint8_t> image)
{
    return (image[kGuiOffsetField] | (std::uint32_t{image[kGuiOffsetField + 1]} << 8)) * 8;
}

}  // namespace

void print_usage(const char* program_name)
{
    std::printf("DS firmware GUI data extractor and injector\n"
                "Usage:\n"
                "%s firmware.bin [-e or -i] gui.bin\n"
                " firmware.bin: filename of firmware\n"
                " -e: extract gui data\n"
                " -i: inject gui data\n"
                " gui.bin: output or input of gui data\n",
                program_name);
}

int run_extract(const Console& console, const std::string& image_path, const std::string& gui_path)
{
    if (same_file(image_path, gui_path))
        return fail(console, gui_path, "is the firmware image itself; extracting onto it would destroy it");
    const FileRead image = read_whole_file(image_path, kMaxImageSize);
    if (!image.error.empty())
        return fail(console, image_path, image.error);
    if (image.bytes.size() < kGuiOffsetField + 2)
        return fail(console, image_path, "image is too short to hold the GUI-data offset (" +
                                    std::to_string(image.bytes.size()) + " bytes)");
    const std::uint32_t offset = gui_data_offset(image.bytes);
    if (offset >= image.bytes.size())
        return fail(console, image_path, "GUI-data offset " + hex(offset) +
                                    " lies beyond the end of the image (" +
                                    std::to_string(image.bytes.size()) + " bytes)");

    const std::span<const std::uint8_t> block = std::span(image.bytes).subspan(offset);
    const Result<std::uint32_t> size = gui_block_decoded_size(block);
    if (!size.ok())
        return fail(console, image_path, "malformed GUI-data block at " + hex(offset) + ": " + error_message(size.error));
    std::vector<std::uint8_t> gui(size.value);
    const Result<std::uint32_t> decoded = decompress_gui_data(gui, block);
    if (!decoded.ok())
        return fail(console, image_path, "malformed GUI-data block at " + hex(offset) + ": " + error_message(decoded.error));

    // GUI data streamed to standard output keeps it clean of the result line.
    std::FILE* const report = is_standard_output(gui_path) ? console.err : console.out;
    const std::string error = write_file_replacing(gui_path, gui);
    if (!error.empty())
        return fail(console, gui_path, error);
    std::fprintf(report, "Decompressed gui data from %08x, size %d\n", offset, static_cast<int>(size.value));
    return kExitOk;
}

namespace {

// Decoding the new block before anything is written catches a compressor
// fault before it can reach a firmware image.
bool block_restores(std::span<const std::uint8_t> block, std::span<const std::uint8_t> gui)
{
    std::vector<std::uint8_t> decoded(gui.size());
    const Result<std::uint32_t> produced = decompress_gui_data(decoded, block);
    return produced.ok() && produced.value == gui.size() &&
           std::equal(decoded.begin(), decoded.end(), gui.begin());
}

std::string check_image_for_block(std::span<const std::uint8_t> image, std::uint32_t offset,
                                  std::size_t block_size)
{
    const std::string image_size = std::to_string(image.size()) + " bytes";
    if (image.size() < kHeaderFieldsEnd)
        return "image is too short to hold the GUI-data header fields (" + image_size + ", need 40)";
    if (offset < kHeaderFieldsEnd)
        return "GUI-data offset " + hex(offset) +
               " lies inside the header fields it would have to update (below 0x28)";
    if (offset > image.size())
        return "GUI-data offset " + hex(offset) + " lies beyond the end of the image (" + image_size + ")";
    if (block_size > image.size() - offset)
        return "new block of " + std::to_string(block_size) + " bytes does not fit between " +
               hex(offset) + " and the end of the image (" + image_size + ")";
    return {};
}

}  // namespace

int run_inject(const Console& console, const std::string& image_path, const std::string& gui_path)
{
    if (same_file(image_path, gui_path))
        return fail(console, gui_path, "is the firmware image itself, not GUI data");
    const FileRead gui = read_whole_file(gui_path, kMaxInputSize);
    if (!gui.error.empty())
        return fail(console, gui_path, gui.error);

    std::vector<std::uint8_t> block(kBlockBufferSize);
    const Result<std::uint32_t> length = compress_gui_data(block, gui.bytes);
    if (!length.ok())
        return fail(console, gui_path, std::string("cannot compress: ") + error_message(length.error));
    block.resize(length.value);
    if (!block_restores(block, gui.bytes))
        return fail(console, gui_path, "internal error: the new block does not decode to the GUI data");
    std::fprintf(console.out, "Compressed gui data to size %d\n", static_cast<int>(length.value));
    std::fflush(console.out);

    FileRead image = read_whole_file(image_path, kMaxImageSize);
    if (!image.error.empty())
        return fail(console, image_path, image.error);
    const std::uint32_t offset = image.bytes.size() >= kGuiOffsetField + 2 ? gui_data_offset(image.bytes) : 0;
    const std::string problem = check_image_for_block(image.bytes, offset, block.size());
    if (!problem.empty())
        return fail(console, image_path, problem);

    std::copy(block.begin(), block.end(), image.bytes.begin() + offset);
    const std::uint16_t crc = crc16(0xFFFF, block);
    image.bytes[kGuiCrcField] = static_cast<std::uint8_t>(crc);
    image.bytes[kGuiCrcField + 1] = static_cast<std::uint8_t>(crc >> 8);
    const std::string error = write_file_replacing(image_path, image.bytes);
    if (!error.empty())
        return fail(console, image_path, error);
    return kExitOk;
}

int run_fwgui(int argc, char** argv)
{
    const char* program_name = argc > 0 ? argv[0] : "fwgui";
    if (argc != 4) {
        print_usage(program_name);
        return kExitUsage;
    }
    const Console console{stdout, stderr};
    if (std::strcmp(argv[2], "-i") == 0)
        return run_inject(console, argv[1], argv[3]);
    return run_extract(console, argv[1], argv[3]);
}

}  // namespace fwgui
