// The benchmark's data set: files of the kinds a codec for firmware data
// meets (text, program code, bitmaps, tile data, palettes, fonts, mixed
// archives, GUI data), made by deterministic generators, so that every
// build on every host benchmarks the same bytes and nothing large is kept in
// the repository. Integer arithmetic only: no floating point, no standard
// library distribution, whose results may differ between implementations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwgui::bench {

struct DataFile {
    std::string kind;  // text, code, bitmap, tiles, palette, font, mixed, gui
    std::string name;  // unique within its kind, usable in a file name
    std::vector<std::uint8_t> bytes;
};

// The whole set, in kind order. Sizes run from about 50 KB to 2 MB; each
// file's exact block fits the format's two 256 KiB streams.
std::vector<DataFile> make_data_set();

}  // namespace fwgui::bench
