// The entry and the two modes: read the files, hand the bytes to the image
// operations, print, write. Every failure prints one line
// "fwgui: FILE: what is wrong" on standard error, exits with status 2 and
// leaves every file as it was: all checks come before the one write, and the
// write itself replaces a file whole or not at all. Warnings go to standard
// error as "fwgui: FILE: warning: ..." and leave the status at 0.
#include <cstdio>
#include <cstring>

#include <fwgui/compressor.h>

#include "tool.h"

namespace fwgui {
namespace {

// Larger than any firmware image; keeps a wrong path (a disk image, say)
// from being read into memory whole.
constexpr std::uint64_t kMaxImageSize = std::uint64_t{1} << 30;

int fail(const Console& console, const std::string& path, const std::string& what)
{
    std::fprintf(console.err, "fwgui: %s: %s\n", path.c_str(), what.c_str());
    return kExitFailure;
}

void warn(const Console& console, const std::string& path, const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings)
        std::fprintf(console.err, "fwgui: %s: warning: %s\n", path.c_str(), warning.c_str());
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
    FileView image;
    if (const std::string error = view_whole_file(image_path, kMaxImageSize, image); !error.empty())
        return fail(console, image_path, error);
    const ExtractResult extracted = extract_gui_data(image.bytes);
    if (!extracted.error.empty())
        return fail(console, image_path, extracted.error);
    warn(console, image_path, extracted.report.warnings);

    // GUI data streamed to standard output keeps it clean of the result line.
    std::FILE* const report = is_standard_output(gui_path) ? console.err : console.out;
    const std::string error = write_file_replacing(gui_path, extracted.gui);
    if (!error.empty())
        return fail(console, gui_path, error);
    std::fprintf(report, "%s\n", extract_result_line(extracted.report).c_str());
    return kExitOk;
}

int run_inject(const Console& console, const std::string& image_path, const std::string& gui_path)
{
    if (same_file(image_path, gui_path))
        return fail(console, gui_path, "is the firmware image itself, not GUI data");
    FileView gui;
    if (const std::string error = view_whole_file(gui_path, kMaxInputSize, gui); !error.empty())
        return fail(console, gui_path, error);
    const BlockResult block = make_gui_block(gui.bytes);
    if (!block.error.empty())
        return fail(console, gui_path, block.error);
    std::fprintf(console.out, "%s\n", inject_result_line(block.block.size()).c_str());
    std::fflush(console.out);

    // The lock is held from reading the image to replacing it, so that runs
    // on one image take turns.
    FileLock lock;
    FileRead image = read_file_for_update(image_path, kMaxImageSize, lock);
    if (!image.error.empty())
        return fail(console, image_path, image.error);
    const InjectResult injected = inject_gui_block(std::move(image.bytes), block.block);
    if (!injected.error.empty())
        return fail(console, image_path, injected.error);
    warn(console, image_path, injected.report.warnings);
    const std::string error = write_file_replacing(image_path, injected.image);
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
