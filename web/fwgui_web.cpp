// The page's way into the image operations: the same functions as the
// command line (<fwgui/image.h>), on bytes the page copies into the module's
// memory. Each call leaves its result in one place, read back through
// fwgui_output() and fwgui_output_size(); it returns a report as JSON text:
//
//   {"ok": true or false, "error": the message, "errorCode": its name
//    ("blank_slot", ...), "errorFile": "image" or "gui",
//    "resultLine": the command line's result line, "imageSize": N,
//    "offset": N, "blankSlot": true or false, "oldBlockLength": N,
//    "newBlockLength": N, "decodedSize": N,
//    "state": "sound", "damaged" or "unverified",
//    "crcChecked": true or false, "crcStored": N, "crcComputed": N,
//    "blankAfter": N, "room": N, "grownFrom": N, "grownTo": N,
//    "overwrittenFirst": N, "overwrittenLast": N, "warnings": ["...", ...]}
//
// The fields mean what the same fields of ImageReport mean.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <fwgui/image.h>

namespace {

std::vector<std::uint8_t> g_output;
std::string g_report;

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

const char* report_json(fwgui::ImageError error, const std::string& message, const std::string& result_line,
                        std::size_t image_size, const fwgui::ImageReport& report)
{
    std::string warnings;
    for (const std::string& warning : report.warnings)
        warnings += (warnings.empty() ? "" : ",") + json_string(warning);
    g_report = "{\"ok\":" + std::string(error == fwgui::ImageError::none ? "true" : "false") +
               ",\"error\":" + json_string(message) + ",\"errorCode\":" + json_string(fwgui::image_error_name(error)) +
               ",\"errorFile\":" + json_string(fwgui::image_error_concerns_gui_data(error) ? "gui" : "image") +
               ",\"resultLine\":" + json_string(result_line) + json_number("imageSize", image_size) +
               json_number("offset", report.offset) + json_bool("blankSlot", report.blank_slot) +
               json_number("oldBlockLength", report.old_block_length) +
               json_number("newBlockLength", report.new_block_length) +
               json_number("decodedSize", report.decoded_size) +
               ",\"state\":" + json_string(fwgui::block_state_name(report.state)) +
               json_bool("crcChecked", report.crc_checked) + json_number("crcStored", report.crc_stored) +
               json_number("crcComputed", report.crc_computed) + json_number("blankAfter", report.blank_after) +
               json_number("room", report.room) + json_number("grownFrom", report.grown_from) +
               json_number("grownTo", report.grown_to) + json_number("overwrittenFirst", report.overwritten_first) +
               json_number("overwrittenLast", report.overwritten_last) + ",\"warnings\":[" + warnings + "]}";
    return g_report.c_str();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* fwgui_extract(const std::uint8_t* image, std::uint32_t image_size)
{
    fwgui::ExtractResult result = fwgui::extract_gui_data(std::span(image, image_size));
    g_output = std::move(result.gui_data);
    const std::string result_line = result.ok() ? fwgui::extract_result_line(result.report) : "";
    return report_json(result.error, result.message, result_line, image_size, result.report);
}

EMSCRIPTEN_KEEPALIVE const char* fwgui_inject(const std::uint8_t* image, std::uint32_t image_size,
                                              const std::uint8_t* gui, std::uint32_t gui_size)
{
    g_output.clear();
    const fwgui::BlockResult block = fwgui::make_gui_block(std::span(gui, gui_size));
    if (!block.ok())
        return report_json(block.error, block.message, "", image_size, fwgui::ImageReport{});
    const std::string result_line = fwgui::inject_result_line(block.block.size());
    fwgui::InjectResult result =
        fwgui::inject_gui_block(std::vector<std::uint8_t>(image, image + image_size), block.block);
    g_output = std::move(result.image);
    return report_json(result.error, result.message, result_line, image_size, result.report);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* fwgui_output()
{
    return g_output.data();
}

EMSCRIPTEN_KEEPALIVE std::uint32_t fwgui_output_size()
{
    return static_cast<std::uint32_t>(g_output.size());
}

}  // extern "C"
