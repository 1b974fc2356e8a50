// The entry and the two modes. Every failure prints one line
// "fwgui: FILE: what is wrong" on standard error and exits with status 2,
// before any file has been touched.
#include <cstdio>
#include <cstring>

#include "gui_block.h"
#include "tool.h"

namespace fwgui {
namespace {

// Larger than any firmware image; keeps a wrong path (a disk image, say)
// from being read into memory whole.
constexpr std::uint64_t kMaxImageSize = std::uint64_t{1} << 30;

int fail(const std::string& path, const std::string& what)
{
    std::fprintf(stderr, "fwgui: %s: %s\n", path.c_str(), what.c_str());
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

int run_extract(const std::string& image_path, const std::string& gui_path)
{
    if (same_file(image_path, gui_path))
        return fail(gui_path, "is the firmware image itself; extracting onto it would destroy it");
    const FileRead image = read_whole_file(image_path, kMaxImageSize);
    if (!image.error.empty())
        return fail(image_path, image.error);
    if (image.bytes.size() < kGuiOffsetField + 2)
        return fail(image_path, "image is too short to hold the GUI-data offset (" +
                                    std::to_string(image.bytes.size()) + " bytes)");
    const std::uint32_t offset = gui_data_offset(image.bytes);
    if (offset >= image.bytes.size())
        return fail(image_path, "GUI-data offset " + hex(offset) +
                                    " lies beyond the end of the image (" +
                                    std::to_string(image.bytes.size()) + " bytes)");

    const std::span<const std::uint8_t> block = std::span(image.bytes).subspan(offset);
    const Result<std::uint32_t> size = gui_block_decoded_size(block);
    if (!size.ok())
        return fail(image_path, "malformed GUI-data block at " + hex(offset) + ": " + size.error);
    std::vector<std::uint8_t> gui(size.value);
    const Result<std::uint32_t> decoded = decompress_gui_data(gui, block);
    if (!decoded.ok())
        return fail(image_path, "malformed GUI-data block at " + hex(offset) + ": " + decoded.error);

    const std::string error = write_file_replacing(gui_path, gui);
    if (!error.empty())
        return fail(gui_path, error);
    std::printf("Decompressed gui data from %08x, size %d\n", offset, static_cast<int>(size.value));
    return kExitOk;
}

int run_fwgui(int argc, char** argv)
{
    const char* program_name = argc > 0 ? argv[0] : "fwgui";
    if (argc != 4) {
        print_usage(program_name);
        return kExitUsage;
    }
    if (std::strcmp(argv[2], "-i") == 0)
        return fail(argv[1], "inject mode is not available yet");
    return run_extract(argv[1], argv[3]);
}

}  // namespace fwgui
