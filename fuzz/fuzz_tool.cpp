// The whole extract and inject path on arbitrary images, through the files
// the tool reads and writes. The tool must succeed exactly when the image
// (and GUI data) are valid, write exactly the expected bytes then, and leave
// every file as it was, with no temporary file behind, when it fails.
//
// Input: byte 0 picks the mode (odd: inject). For inject, bytes 1 and 2 give
// the length of the GUI data that follows them; the rest is the image.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "test_support.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;
using fwgui::test::Bytes;

struct Scene {
    fs::path dir;
    std::FILE* quiet;
};

const Scene& scene()
{
    static const Scene s = [] {
        std::string pattern = (fs::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/fwgui-fuzz-XXXXXX");
        Scene made{::mkdtemp(pattern.data()), std::fopen("/dev/null", "w")};
        if (made.dir.empty() || made.quiet == nullptr)
            std::abort();
        return made;
    }();
    static const int cleanup = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scene().dir, ignored);
    });
    static_cast<void>(cleanup);
    return s;
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::uint32_t offset_of(const Bytes& image)
{
    return (image[0x16] | image[0x17] << 8) * 8u;
}

bool decodes(std::span<const std::uint8_t> block, Bytes* out = nullptr)
{
    const fwgui::Result<std::uint32_t> size = fwgui::gui_block_decoded_size(block);
    if (!size.ok())
        return false;
    Bytes gui(size.value);
    if (!fwgui::decompress_gui_data(gui, block).ok())
        return false;
    if (out != nullptr)
        *out = std::move(gui);
    return true;
}

// What extract must write, or nothing when it must fail: what the image
// operations say (what a firmware image is, and when its block is sound
// enough to extract, is theirs to decide and their tests' to hold them to),
// which an independent decode of the slot must agree with.
std::optional<Bytes> expected_extract(const Bytes& image)
{
    fwgui::ExtractResult extracted = fwgui::extract_gui_data(image);
    if (!extracted.ok())
        return std::nullopt;
    Bytes gui;
    require(image.size() >= 0x18 && offset_of(image) < image.size() &&
            decodes(std::span(image).subspan(offset_of(image)), &gui) && gui == extracted.gui_data);
    return gui;
}

// Whether the console's plain tree reader can read the block: each stream
// opens with an internal node (a 1 bit).
bool console_readable(const Bytes& block)
{
    const std::uint32_t stream2 = block[8] << 24 | block[9] << 16 | block[10] << 8 | block[11];
    return stream2 > 12 && (block[12] & 0x80) && block.size() > stream2 && (block[stream2] & 0x80);
}

// The image inject must write, or nothing when it must fail: the exact block
// of the GUI data, readable by the console, written at the offset with its
// CRC-16 into an image the image operations accept (GUI data that is a
// firmware image is refused).
std::optional<Bytes> expected_inject(Bytes image, const Bytes& gui)
{
    Bytes block(0x40000);
    const fwgui::Result<std::uint32_t> length = fwgui::compress_gui_data(block, gui);
    const fwgui::ImageRecognition gui_is = fwgui::recognise_firmware_image(gui);
    require(gui_is.error != fwgui::ImageError::out_of_memory);
    if (!length.ok() || image.size() < 0x28 || gui_is.ok())
        return std::nullopt;
    block.resize(length.value);
    if (!console_readable(block) || !fwgui::inject_gui_block(image, block).ok())
        return std::nullopt;
    const std::uint32_t offset = offset_of(image);
    require(offset >= 0x28 && offset < image.size() && block.size() <= image.size() - offset);
    std::copy(block.begin(), block.end(), image.begin() + offset);
    const std::uint16_t crc = fwgui::crc16(0xFFFF, block);
    image[0x26] = static_cast<std::uint8_t>(crc);
    image[0x27] = static_cast<std::uint8_t>(crc >> 8);
    return image;
}

void check_extract(const Bytes& image)
{
    const Scene& s = scene();
    const Bytes earlier = fwgui::test::bytes_of("earlier output");
    fwgui::test::write_file(s.dir / "image.bin", image);
    fwgui::test::write_file(s.dir / "gui.bin", earlier);
    const int status = fwgui::run_extract({s.quiet, s.quiet}, s.dir / "image.bin", s.dir / "gui.bin");
    const std::optional<Bytes> expected = expected_extract(image);
    require((status == 0) == expected.has_value());
    require(fwgui::test::read_file(s.dir / "gui.bin") == (expected ? *expected : earlier));
    require(fwgui::test::read_file(s.dir / "image.bin") == image);
    require(names_in(s.dir) == std::set<std::string>{"gui.bin", "image.bin"});
}

void check_inject(const Bytes& image, const Bytes& gui)
{
    const Scene& s = scene();
    fwgui::test::write_file(s.dir / "image.bin", image);
    fwgui::test::write_file(s.dir / "gui.bin", gui);
    const int status = fwgui::run_inject({s.quiet, s.quiet}, s.dir / "image.bin", s.dir / "gui.bin");
    const std::optional<Bytes> expected = expected_inject(image, gui);
    require((status == 0) == expected.has_value());
    require(fwgui::test::read_file(s.dir / "image.bin") == (expected ? *expected : image));
    require(names_in(s.dir) == std::set<std::string>{"gui.bin", "image.bin"});
    if (expected)
        require(expected_extract(*expected) == gui);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if ((data[0] & 1) == 0) {
        check_extract(Bytes(data + 1, data + size));
        return 0;
    }
    if (size < 3)
        return 0;
    const std::size_t gui_size = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
    const Bytes gui(data + 3, data + 3 + gui_size);
    check_inject(Bytes(data + 3 + gui_size, data + size), gui);
    return 0;
}
