// The page's way into the image operations: the same functions as the
// command line (image.h), on bytes the page copies into the module's memory.
// Each call leaves its result in one place, read back through fwgui_output()
// and fwgui_output_size(); it returns a report as JSON text:
//
//   {"ok": true or false, "error": "...", "errorFile": "image" or "gui",
//    "resultLine": the command line's result line, "imageSize": N,
//    "offset": N, "oldBlockLength": N, "newBlockLength": N, "decodedSize": N,
//    "crcChecked": true or false, "crcStored": N, "crcComputed": N,
//    "blankAfter": N, "warnings": ["...", ...]}
#include <emscripten/emscripten.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "image.h"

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

const char* report_json(const std::string& error, const char* error_file, const std::string& result_line,
                        std::size_t image_size, const fwgui::ImageReport& report)
{
    std::string warnings;
    for (const std::string& warning : report.warnings)
        warnings += (warnings.empty() ? "" : ",") + json_string(warning);
    g_report = "{\"ok\":" + std::string(error.empty() ? "true" : "false") + ",\"error\":" + json_string(error) +
               ",\"errorFile\":" + json_string(error_file) + ",\"resultLine\":" + json_string(result_line) +
               ",\"imageSize\":" + std::to_string(image_size) + ",\"offset\":" + std::to_string(report.offset) +
               ",\"oldBlockLength\":" + std::to_string(report.old_block_length) +
               ",\"newBlockLength\":" + std::to_string(report.new_block_length) +
               ",\"decodedSize\":" + std::to_string(report.decoded_size) +
               ",\"crcChecked\":" + (report.crc_checked ? "true" : "false") +
               ",\"crcStored\":" + std::to_string(report.crc_stored) +
               ",\"crcComputed\":" + std::to_string(report.crc_computed) +
               ",\"blankAfter\":" + std::to_string(report.blank_after) + ",\"warnings\":[" + warnings + "]}";
    return g_report.c_str();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* fwgui_extract(const std::uint8_t* image, std::uint32_t image_size)
{
    fwgui::ExtractResult result = fwgui::extract_gui_data(std::span(image, image_size));
    g_output = std::move(result.gui);
    const std::string result_line = result.error.empty() ? fwgui::extract_result_line(result.report) : "";
    return report_json(result.error, "image", result_line, image_size, result.report);
}

EMSCRIPTEN_KEEPALIVE const char* fwgui_inject(const std::uint8_t* image, std::uint32_t image_size,
                                              const std::uint8_t* gui, std::uint32_t gui_size)
{
    g_output.clear();
    const fwgui::BlockResult block = fwgui::make_gui_block(std::span(gui, gui_size));
    if (!block.error.empty())
        return report_json(block.error, "gui", "", image_size, fwgui::ImageReport{});
    const std::string result_line = fwgui::inject_result_line(block.block.size());
    fwgui::InjectResult result =
        fwgui::inject_gui_block(std::vector<std::uint8_t>(image, image + image_size), block.block);
    g_output = std::move(result.image);
    return report_json(result.error, "image", result_line, image_size, result.report);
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
