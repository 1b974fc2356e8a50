// The entry, the options and the modes: read the files, hand the bytes to
// the image operations, print, write. Every failure prints one line
// "fwgui: FILE: what is wrong" on standard error, exits with status 2 and
// leaves every file as it was: all checks come before the one write, and the
// write itself replaces a file whole or not at all. Warnings go to standard
// error as "fwgui: FILE: warning: ..." and leave the status at 0.
//
// The three-argument form is the tool's own: "-i" injects and any other mode
// extracts. A mode that is not exactly "-e" (a mistyped "-I", "--inject",
// a dash pasted from a web page) still extracts, but never over an existing
// file: the user meant something else, and that file may be their new GUI
// data. Options come before the image.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool.h"

#ifndef FWGUI_VERSION
#define FWGUI_VERSION "unknown"
#endif

namespace fwgui {
namespace {

// A message about a file: "fwgui: FILE: what" (an empty name shown as '').
void say(const Console& console, const std::string& path, const std::string& what)
{
    write_text(console.err, "fwgui: " + (path.empty() ? std::string("''") : printable(path)) + ": " + what + "\n");
}

int fail(const Console& console, const std::string& path, const std::string& what)
{
    say(console, path, what);
    return kExitFailure;
}

void warn(const Console& console, const std::string& path, const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings)
        say(console, path, "warning: " + warning);
}

// Output that cannot be written (standard output on a full disk, a closed
// pipe) is a failure: whoever reads it would not learn the outcome.
int print_output(const Console& console, std::FILE* stream, const std::string& text)
{
    errno = 0;
    if (write_text(stream, text))
        return kExitOk;
    const std::string why = errno != 0 ? std::strerror(errno) : "write error";
    return fail(console, stream == console.err ? "standard error" : "standard output", "cannot write: " + why);
}

// The result line, printed once the mode's file has been written: a line
// that cannot be written is a failure, and its message says what was done
// all the same.
int print_result(const Console& console, std::FILE* stream, const std::string& line, const std::string& done)
{
    errno = 0;
    if (write_text(stream, line))
        return kExitOk;
    const std::string why = errno != 0 ? std::strerror(errno) : "write error";
    return fail(console, stream == console.err ? "standard error" : "standard output",
                "cannot write the result line: " + why + " (" + done + ")");
}

// Why a path given on the command line cannot be used in any role, or empty.
std::string path_problem(const std::string& path)
{
    if (path.empty())
        return "the file name is empty: name a file";
    return path_refusal(path);
}

// A refusal of a file that standard error writes into goes to standard
// output instead, so that it does not land in the file; when standard output
// writes there too, the status alone tells.
int fail_about(const Console& console, const FileFacts& file, const std::string& path, const std::string& what)
{
    if (file.kind != FileKind::regular || !file.standard_error)
        return fail(console, path, what);
    if (file.standard_output)
        return kExitFailure;
    return fail(Console{console.out, console.out}, path, what);
}

// Why inject cannot replace the image at path, or empty: it must be a file
// on disk, and no standard stream may write into it while the run reads and
// replaces it. A missing file is left for the read to report.
std::string image_replace_refusal(const FileFacts& image)
{
    switch (image.kind) {
    case FileKind::directory:
        return "is a directory, not a file";
    case FileKind::stream:
        return "is a pipe or a FIFO, not a file: inject replaces the image file, so it needs one on disk; save the "
               "image to a file first and inject into that file";
    case FileKind::device:
        return "is a device, not a file: inject replaces the image file, so it needs one on disk; copy the image "
               "from the device to a file first and inject into that file";
    default:
        break;
    }
    if (image.standard_output)
        return "is where standard output goes: the result line would be written into the image; send standard "
               "output elsewhere";
    if (image.standard_error)
        return "is where standard error goes: messages would be written into the image; send standard error "
               "elsewhere";
    return {};
}

// Why a file that could not be read was refused: one refused unread for its
// size is told in the image operations' words.
std::string read_error(const FileRead& read, Refusal (*size_refusal)(std::uint64_t))
{
    return read.too_large != 0 ? size_refusal(read.too_large).message : read.error;
}

// For an extract whose image is no firmware image: when the GUI-data path
// names one, the arguments were most likely swapped.
std::string swapped_hint(const std::string& gui_path)
{
    if (!is_existing_regular_file(gui_path))
        return {};
    const FileRead other = read_whole_file(gui_path, kMaxImageSize);
    if (!other.error.empty() || !is_firmware_image(other.bytes))
        return {};
    return "; " + printable(gui_path) + " is one: are the arguments swapped? The firmware image comes first";
}

// An argument in quotes, as printable shows it.
std::string quoted(const std::string& text)
{
    std::string out(1, '\'');
    out += printable(text);
    out += '\'';
    return out;
}

std::string hex(std::uint32_t value, int digits = 0)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// One image's report for --check.
std::string check_report(const std::string& path, const ImageReport& report)
{
    std::string text = printable(path) + ": " + block_state_name(report.state) + "\n";
    text += "  block offset: " + hex(report.offset) + "\n";
    text += "  block length: " + (report.crc_checked ? std::to_string(report.old_block_length) : "unknown") + "\n";
    text += "  decoded size: " + std::to_string(report.decoded_size) + "\n";
    text += "  crc stored: " + hex(report.crc_stored, 4) + "\n";
    text += "  crc computed: " + (report.crc_checked ? hex(report.crc_computed, 4) : "not checked") + "\n";
    text += "  blank after block: " + std::to_string(report.blank_after) + "\n";
    text += "  largest block that fits: " + std::to_string(report.room) + "\n";
    return text;
}

std::string usage_text(const char* program_name)
{
    return std::string("DS firmware GUI data extractor and injector\n"
                       "Usage:\n") +
           program_name +
           " firmware.bin [-e or -i] gui.bin\n"
           " firmware.bin: filename of firmware\n"
           " -e: extract gui data\n"
           " -i: inject gui data\n"
           " gui.bin: output or input of gui data\n";
}

std::string help_text(const char* program_name)
{
    return usage_text(program_name) +
           "Options, before the firmware image:\n"
           " --check firmware.bin...: check each image's GUI-data block and CRC-16 and report them;\n"
           "   status 0 when every image is sound, 3 when one is damaged or cannot be verified,\n"
           "   2 when one cannot be read or decoded\n"
           " --smallest firmware.bin -i gui.bin: inject the smallest block fwgui can find instead of\n"
           "   the exact one (about 7% smaller on GUI data, and slower); the console reads it alike\n"
           " --help, -h: show this text\n"
           " --version: show the version\n";
}

}  // namespace

std::string printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

void print_usage(const char* program_name)
{
    write_text(stdout, usage_text(program_name));
}

int run_extract(const Console& console, const std::string& image_path, const std::string& gui_path)
{
    for (const std::string* path : {&image_path, &gui_path})
        if (const std::string refusal = path_problem(*path); !refusal.empty())
            return fail(console, *path, refusal);
    if (same_file(image_path, gui_path))
        return fail(console, gui_path, "is the firmware image itself; extracting onto it would destroy it");
    const FileFacts output = examine_file(gui_path);
    if (output.kind == FileKind::regular && output.standard_error)
        return fail_about(console, output, gui_path,
                    "is where standard error goes: messages would be written into the GUI data; send standard "
                    "error elsewhere");
    const FileRead image = read_whole_file(image_path, kMaxImageSize);
    if (!image.error.empty())
        return fail(console, image_path, read_error(image, image_size_refusal));
    ExtractResult extracted = extract_gui_data(image.bytes);
    if (!extracted.ok()) {
        const bool not_an_image = extracted.error == ImageError::image_too_short ||
                                  extracted.error == ImageError::offset_beyond_image ||
                                  extracted.error == ImageError::no_block;
        return fail(console, image_path, extracted.message + (not_an_image ? swapped_hint(gui_path) : ""));
    }
    warn(console, image_path, extracted.report.warnings);

    // GUI data streamed to standard output keeps it clean of the result line.
    std::FILE* const report = output.standard_output ? console.err : console.out;
    const std::string error = write_file_replacing(gui_path, extracted.gui_data);
    if (!error.empty())
        return fail(console, gui_path, error);
    return print_result(console, report, extract_result_line(extracted.report) + "\n",
                        "the GUI data was written to " + printable(gui_path) + " all the same");
}

int run_inject(const Console& console, const std::string& image_path, const std::string& gui_path,
               Compression compression)
{
    for (const std::string* path : {&image_path, &gui_path})
        if (const std::string refusal = path_problem(*path); !refusal.empty())
            return fail(console, *path, refusal);
    const FileFacts image_file = examine_file(image_path);
    if (const std::string refusal = image_replace_refusal(image_file); !refusal.empty())
        return fail_about(console, image_file, image_path, refusal);
    if (same_file(image_path, gui_path))
        return fail(console, gui_path, "is the firmware image itself, not GUI data: the image comes first");
    const FileRead gui = read_whole_file(gui_path, kMaxGuiDataSize);
    if (!gui.error.empty())
        return fail(console, gui_path, read_error(gui, gui_data_size_refusal));
    const BlockResult block = make_gui_block(gui.bytes, compression);
    if (!block.ok())
        return fail(console, image_error_concerns_gui_data(block.error) ? gui_path : image_path, block.message);
    warn(console, gui_path, block.warnings);

    // The lock is held from reading the image to replacing it, so that runs
    // on one image take turns.
    FileLock lock;
    FileRead image = read_file_for_update(image_path, kMaxImageSize, lock, [&] {
        say(console, image_path, "waiting for another fwgui run on this file to finish");
    });
    if (!image.error.empty())
        return fail(console, image_path, read_error(image, image_size_refusal));
    const InjectResult injected = inject_gui_block(std::move(image.bytes), block.block);
    if (!injected.ok())
        return fail(console, image_error_concerns_gui_data(injected.error) ? gui_path : image_path,
                    injected.message);
    warn(console, image_path, injected.report.warnings);
    const std::string error = write_file_replacing(image_path, injected.image);
    if (!error.empty())
        return fail(console, image_path, error);
    // The result line means success: it comes once the image is replaced.
    return print_result(console, console.out, inject_result_line(block.block.size()) + "\n",
                        "the new image was written to " + printable(image_path) + " all the same");
}

int run_check(const Console& console, const std::vector<std::string>& image_paths)
{
    bool unreadable = false;
    bool unsound = false;
    for (const std::string& path : image_paths) {
        if (const std::string refusal = path_problem(path); !refusal.empty()) {
            unreadable = fail(console, path, refusal) != kExitOk;
            continue;
        }
        const FileRead image = read_whole_file(path, kMaxImageSize);
        if (!image.error.empty()) {
            unreadable = fail(console, path, read_error(image, image_size_refusal)) != kExitOk;
            continue;
        }
        const ExtractResult checked = check_image(image.bytes);
        if (!checked.ok()) {
            unreadable = fail(console, path, checked.message) != kExitOk;
            continue;
        }
        if (const int status = print_output(console, console.out, check_report(path, checked.report));
            status != kExitOk)
            return status;
        warn(console, path, checked.report.warnings);
        unsound = unsound || checked.report.state != BlockState::sound;
    }
    if (unreadable)
        return kExitFailure;
    return unsound ? kExitDamaged : kExitOk;
}

int run_fwgui(int argc, char** argv)
{
    const char* program_name = argc > 0 ? argv[0] : "fwgui";
    const Console console{stdout, stderr};
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const bool help = !args.empty() && (args[0] == "--help" || args[0] == "-h");
    if (help && args.size() == 1)
        return print_output(console, console.out, help_text(program_name));
    if (!args.empty() && args[0] == "--version" && args.size() == 1)
        return print_output(console, console.out, std::string("fwgui ") + FWGUI_VERSION + "\n");
    if (!args.empty() && args[0] == "--check" && args.size() >= 2) {
        std::vector<std::string> image_paths;
        for (auto word = args.begin() + 1; word != args.end(); ++word)
            for (std::string& path : expand_wildcards(*word))
                image_paths.push_back(std::move(path));
        return run_check(console, image_paths);
    }
    if (!args.empty() && args[0] == "--smallest" && args.size() == 4 && args[2] == "-i")
        return run_inject(console, args[1], args[3], Compression::smallest);
    const bool known = help || args.empty() || args[0] == "--version" || args[0] == "--check" ||
                       args[0] == "--smallest" || args[0] == "-e" || args[0] == "-i";
    if (!known && args[0].size() > 1 && args[0][0] == '-') {
        say(console, args[0],
            "unknown option; " + printable(program_name) +
                " --help lists the options, which come before the firmware image (a file whose name begins with "
                "- can be given as ./" +
                printable(args[0]) + ")");
        return kExitUsage;
    }
    if (args.size() != 3 || help || args[0] == "--version" || args[0] == "--check" || args[0] == "--smallest") {
        print_usage(program_name);
        return kExitUsage;
    }
    // A mode where a file belongs: the arguments are in the wrong order, and
    // that "file" must be neither created nor read.
    for (const std::string* word : {&args[0], &args[2]})
        if (*word == "-e" || *word == "-i")
            return fail(console, *word,
                        "is a mode, not a file: are the arguments swapped? The firmware image comes first, then "
                        "the mode: " +
                            printable(program_name) + " firmware.bin " + *word + " gui.bin");
    const std::string& mode = args[1];
    if (mode == "-i")
        return run_inject(console, args[0], args[2]);
    if (mode != "-e" && is_existing_regular_file(args[2]))
        return fail(console, args[2],
                    quoted(mode) + " is neither -e nor -i, and extracting would replace this file: use -e to "
                                   "extract over it, or -i to inject it");
    return run_extract(console, args[0], args[2]);
}

}  // namespace fwgui
