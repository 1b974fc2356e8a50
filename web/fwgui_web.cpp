// The page's way into the image operations: the same functions as the
// command line (<fwgui/image.h>), on bytes the page writes straight into the
// module's memory.
//
// The page asks for a buffer of the file's size (fwgui_web_image_buffer,
// fwgui_web_gui_buffer) and reads the file into it piece by piece, so that a
// large image is held once and never copied on the way in. The image stays
// until the next one: each inject works on a copy of it, so that new GUI
// data can be tried again and again on the image as it was picked. Each
// operation leaves its result (GUI data or the new image) in one place, read
// back through fwgui_web_output() and fwgui_web_output_size() and dropped by
// fwgui_web_release_output(); it returns a report as JSON text:
//
//   {"ok": true or false, "error": the message, "errorCode": its name
//    ("blank_slot", ...), "errorFile": "image" or "gui",
//    "smallestHelps": true where the smallest block would be taken
//    (BlockResult::smallest_block_length), "takesGuiData": true where
//    inject takes GUI data into the image (ImageReport::takes_gui_data),
//    "resultLine": the command line's result line,
//    "imageSize": N, "blockCapacity": N, "offset": N, "blankSlot": true or
//    false, "oldBlockLength": N, "newBlockLength": N, "decodedSize": N,
//    "readExtent": N, "state": "sound", "damaged" or "unverified",
//    "crcChecked": true or false, "crcStored": N, "crcComputed": N,
//    "blankAfter": N, "room": N, "oldBlock": [begin, end],
//    "oldBlank": [begin, end], "newBlock": [begin, end],
//    "newBlank": [begin, end], "grown": [begin, end],
//    "overwritten": [[begin, end], ...], "overwrittenBytes": N,
//    "warnings": ["...", ...], "guiWarnings": ["...", ...]}
//
// The fields mean what the same fields of ImageReport mean (ranges are
// half-open); guiWarnings are the warnings about the GUI data
// (BlockResult::warnings), blockCapacity is kBlockCapacity. The page draws
// and names every range from these fields and computes none of its own.
//
// The exports are named fwgui_web_*: fwgui_extract, fwgui_inject and the
// like belong to the C interface (<fwgui/fwgui.h>).
#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fwgui/compressor.h>
#include <fwgui/image.h>

namespace {

// A buffer the page fills. It comes from malloc, uninitialized: the page
// writes every byte, and zeroing a large image first (as a vector would)
// took a third of the time it takes to read it. Running out of memory is
// then a null pointer, which the page reports, not an abort.
struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
struct Buffer {
    std::unique_ptr<std::uint8_t, FreeBytes> bytes;
    std::size_t size = 0;
    std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

// The image as picked, the GUI data to put into it, and the last result.
Buffer g_image;
Buffer g_gui;
std::vector<std::uint8_t> g_output;
std::string g_report;

static_assert(fwgui::kMaxImageSize < (std::uint64_t{1} << 32) && fwgui::kMaxGuiDataSize < (std::uint64_t{1} << 32),
              "the page passes sizes as 32-bit numbers");

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_number(const char* name, std::uint64_t value)
{
    return ",\"" + std::string(name) + "\":" + std::to_string(value);
}

std::string json_bool(const char* name, bool value)
{
    return ",\"" + std::string(name) + "\":" + (value ? "true" : "false");
}

std::string json_pair(const fwgui::ImageRange& range)
{
    return "[" + std::to_string(range.begin) + "," + std::to_string(range.end) + "]";
}

std::string json_range(const char* name, const fwgui::ImageRange& range)
{
    return ",\"" + std::string(name) + "\":" + json_pair(range);
}

std::string json_ranges(const char* name, const std::vector<fwgui::ImageRange>& ranges)
{
    std::string items;
    for (const fwgui::ImageRange& range : ranges)
        items += (items.empty() ? "" : ",") + json_pair(range);
    return ",\"" + std::string(name) + "\":[" + items + "]";
}

std::string json_strings(const char* name, const std::vector<std::string>& texts)
{
    std::string items;
    for (const std::string& text : texts)
        items += (items.empty() ? "" : ",") + json_string(text);
    return ",\"" + std::string(name) + "\":[" + items + "]";
}

const char* report_json(fwgui::ImageError error, const std::string& message, const std::string& result_line,
                        const fwgui::ImageReport& report, const std::vector<std::string>& gui_warnings = {},
                        std::uint32_t smallest_block_length = 0)
{
    g_report = "{\"ok\":" + std::string(error == fwgui::ImageError::none ? "true" : "false") +
               ",\"error\":" + json_string(message) + ",\"errorCode\":" + json_string(fwgui::image_error_name(error)) +
               ",\"errorFile\":" + json_string(fwgui::image_error_concerns_gui_data(error) ? "gui" : "image") +
               json_bool("smallestHelps", smallest_block_length != 0) +
               json_bool("takesGuiData", report.takes_gui_data) +
               ",\"resultLine\":" + json_string(result_line) + json_number("imageSize", g_image.size) +
               json_number("blockCapacity", fwgui::kBlockCapacity) + json_number("offset", report.offset) +
               json_bool("blankSlot", report.blank_slot) + json_number("oldBlockLength", report.old_block_length) +
               json_number("newBlockLength", report.new_block_length) +
               json_number("decodedSize", report.decoded_size) + json_number("readExtent", report.read_extent) +
               ",\"state\":" + json_string(fwgui::block_state_name(report.state)) +
               json_bool("crcChecked", report.crc_checked) + json_number("crcStored", report.crc_stored) +
               json_number("crcComputed", report.crc_computed) + json_number("blankAfter", report.blank_after) +
               json_number("room", report.room) + json_range("oldBlock", report.old_block) +
               json_range("oldBlank", report.old_blank) + json_range("newBlock", report.new_block) +
               json_range("newBlank", report.new_blank) + json_range("grown", report.grown) +
               json_ranges("overwritten", report.overwritten) +
               json_number("overwrittenBytes", report.overwritten_bytes) + json_strings("warnings", report.warnings) +
               json_strings("guiWarnings", gui_warnings) + "}";
    return g_report.c_str();
}

// Null when there is no memory for `size` bytes (and size is not 0).
std::uint8_t* resized(Buffer& buffer, std::uint32_t size)
{
    buffer.bytes.reset();
    buffer.size = 0;
    if (size == 0)
        return nullptr;
    buffer.bytes.reset(static_cast<std::uint8_t*>(std::malloc(size)));
    if (buffer.bytes)
        buffer.size = size;
    return buffer.bytes.get();
}

}  // namespace

extern "C" {

// The largest files the page reads: larger ones are refused unread.
EMSCRIPTEN_KEEPALIVE std::uint32_t fwgui_web_max_image_size()
{
    return static_cast<std::uint32_t>(fwgui::kMaxImageSize);
}

EMSCRIPTEN_KEEPALIVE std::uint32_t fwgui_web_max_gui_data_size()
{
    return static_cast<std::uint32_t>(fwgui::kMaxGuiDataSize);
}

// The refusal of a file above its limit (fwgui_web_max_image_size() for
// an image, fwgui_web_max_gui_data_size() for GUI data), which the page
// makes before reading it. The size comes as a double: files may be larger
// than 32 bits can say.
EMSCRIPTEN_KEEPALIVE const char* fwgui_web_size_refusal(int gui_data, double size)
{
    const auto bytes = static_cast<std::uint64_t>(size);
    const fwgui::Refusal refusal = gui_data ? fwgui::gui_data_size_refusal(bytes) : fwgui::image_size_refusal(bytes);
    if (!gui_data)
        resized(g_image, 0);
    return report_json(refusal.error, refusal.message, "", fwgui::ImageReport{});
}

// Buffers of `size` bytes for the page to fill, or null when there is no
// memory for them; the old contents are gone.
EMSCRIPTEN_KEEPALIVE std::uint8_t* fwgui_web_image_buffer(std::uint32_t size)
{
    return resized(g_image, size);
}

EMSCRIPTEN_KEEPALIVE std::uint8_t* fwgui_web_gui_buffer(std::uint32_t size)
{
    return resized(g_gui, size);
}

EMSCRIPTEN_KEEPALIVE const char* fwgui_web_extract()
{
    fwgui::ExtractResult result = fwgui::extract_gui_data(g_image.view());
    g_output = std::move(result.gui_data);
    const std::string result_line = result.ok() ? fwgui::extract_result_line(result.report) : "";
    return report_json(result.error, result.message, result_line, result.report);
}

// Puts the GUI data into a copy of the image, as the exact block or (with
// smallest) the smallest block.
EMSCRIPTEN_KEEPALIVE const char* fwgui_web_inject(int smallest)
{
    g_output.clear();
    const fwgui::BlockResult block = fwgui::make_gui_block(
        g_gui.view(), smallest ? fwgui::Compression::smallest : fwgui::Compression::exact);
    if (!block.ok())
        return report_json(block.error, block.message, "", fwgui::ImageReport{}, block.warnings,
                           block.smallest_block_length);
    const std::string result_line = fwgui::inject_result_line(block.block.size());
    const std::span<const std::uint8_t> image = g_image.view();
    fwgui::InjectResult result =
        fwgui::inject_gui_block(std::vector<std::uint8_t>(image.begin(), image.end()), block.block);
    g_output = std::move(result.image);
    return report_json(result.error, result.message, result_line, result.report, block.warnings);
}

// What the GUI data plainly is, when it is a picture or an archive rather
// than GUI data: the image layer's warning about it (to follow "FILE: "),
// or "". The page asks about such a file before it compresses it.
EMSCRIPTEN_KEEPALIVE const char* fwgui_web_gui_warning()
{
    g_report = fwgui::other_file_warning(g_gui.view());
    return g_report.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* fwgui_web_output()
{
    return g_output.data();
}

EMSCRIPTEN_KEEPALIVE std::uint32_t fwgui_web_output_size()
{
    return static_cast<std::uint32_t>(g_output.size());
}

// Frees the result and the GUI data once the page has taken its copy.
EMSCRIPTEN_KEEPALIVE void fwgui_web_release_output()
{
    g_output = {};
    resized(g_gui, 0);
}

}  // extern "C"
