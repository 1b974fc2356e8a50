// Arbitrary data, compressed and decoded again, must come back unchanged, in
// a block no longer than compress_gui_data_bound() that states its own
// length, by the exact compressor and by the smallest-block one (whose block
// the plain decoder must read too, and which is never larger than the exact
// block unless that one has fewer than two codes in a tree). On small inputs
// the fast match search must also agree with the exhaustive one at every
// position, and the whole block with the reference compressor.
#include <cstdlib>
#include <vector>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "match_finder.h"
#include "reference_codec.h"
#include "reference_decoder.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;      // always fits the streams
constexpr std::size_t kReferenceInput = 512;  // the exhaustive search is slow

// Whether both trees of a block start with an internal node.
bool two_codes_each(const std::vector<std::uint8_t>& block)
{
    const std::uint32_t stream2 = std::uint32_t{block[8]} << 24 | std::uint32_t{block[9]} << 16 |
                                  std::uint32_t{block[10]} << 8 | block[11];
    return stream2 > 12 && stream2 < block.size() && (block[12] & 0x80) != 0 && (block[stream2] & 0x80) != 0;
}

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

    std::vector<std::uint8_t> smallest(0x40000);
    const fwgui::Result<std::uint32_t> smallest_length = fwgui::compress_gui_data_smallest(smallest, input);
    if (!smallest_length.ok())
        std::abort();
    smallest.resize(smallest_length.value);
    std::vector<std::uint8_t> plain(size);
    const fwgui::Result<std::uint32_t> plain_produced = fwgui::test::reference_decompress(plain, smallest);
    if (!plain_produced.ok() || plain_produced.value != size || plain != input)
        std::abort();
    if (smallest.size() > block.size() && two_codes_each(block))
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
