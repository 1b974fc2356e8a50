// Arbitrary data, compressed and decoded again, must come back unchanged, in
// a block no longer than compress_gui_data_bound() that states its own
// length. On small inputs the fast match search must also agree with the
// exhaustive one at every position, and the whole block with the reference
// compressor.
#include <cstdlib>
#include <vector>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "match_finder.h"
#include "reference_codec.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;      // always fits the streams
constexpr std::size_t kReferenceInput = 512;  // the exhaustive search is slow

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::vector<std::uint8_t> input(data, data + size);
    std::vector<std::uint8_t> block(fwgui::kBlockCapacity);
    const fwgui::Result<std::uint32_t> length = fwgui::compress_gui_data(block, input);
    if (!length.ok() || length.value > fwgui::compress_gui_data_bound(size))
        std::abort();
    block.resize(length.value);
    if (fwgui::gui_block_stated_length(block).value != length.value)
        std::abort();
    std::vector<std::uint8_t> output(size);
    const fwgui::Result<std::uint32_t> produced = fwgui::decompress_gui_data(output, block);
    if (!produced.ok() || produced.value != size || output != input)
        std::abort();

    if (size > kReferenceInput)
        return 0;
    fwgui::MatchFinder finder = fwgui::match_finder_over(input);
    for (std::uint32_t pos = 0; pos < size; ++pos) {
        const fwgui::Match fast = fwgui::find_longest_match(finder, pos);
        const fwgui::Match slow = fwgui::test::reference_find_longest_match(input, pos);
        if (fast.distance != slow.distance || fast.length != slow.length)
            std::abort();
    }
    if (block != fwgui::test::reference_compress(input))
        std::abort();
    return 0;
}
