// The decoder on arbitrary blocks, checked against the plain bit-by-bit
// decoder: both must produce the same bytes or fail for the same reason; and
// validation, which keeps no output, must give the same verdict, size and
// read extent.
// The block is copied into an allocation of exactly its size, and the output
// buffer is exactly the declared size, so AddressSanitizer catches any read
// or write past either.
#include <cstdlib>
#include <vector>

#include <fwgui/gui_block.h>

#include "reference_decoder.h"

namespace {

// Declared sizes are cut to 20 bits: larger outputs only slow the fuzzer
// down without reaching new code.
constexpr std::uint32_t kSizeMask = (1u << 20) - 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> block(data, data + size);
    if (block.size() >= fwgui::kHeaderSize)
        block[5] &= kSizeMask >> 16;
    const fwgui::Result<std::uint32_t> declared = fwgui::gui_block_decoded_size(block);
    if (!declared.ok())
        return 0;
    std::vector<std::uint8_t> fast(declared.value);
    std::vector<std::uint8_t> plain(declared.value);
    std::uint32_t extent = 0;
    const fwgui::Result<std::uint32_t> a = fwgui::decompress_gui_data(fast, block, extent);
    const fwgui::Result<std::uint32_t> b = fwgui::test::reference_decompress(plain, block);
    if (a.ok() != b.ok())
        std::abort();
    if (a.ok() && (a.value != declared.value || b.value != declared.value || fast != plain))
        std::abort();
    if (a.error != b.error)
        std::abort();
    std::uint32_t validated_extent = 0;
    const fwgui::Result<std::uint32_t> v = fwgui::validate_gui_data(block, validated_extent);
    if (v.error != a.error || (a.ok() && (v.value != a.value || validated_extent != extent)))
        std::abort();
    return 0;
}
