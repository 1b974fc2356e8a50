// The plain bit-by-bit block decoder, the yardstick for the fast one: the
// same results and the same failure reasons for every input.
#pragma once

#include <cstdint>
#include <span>

#include <fwgui/gui_block.h>

namespace fwgui::test {

Result<std::uint32_t> reference_decompress(std::span<std::uint8_t> dest,
                                           std::span<const std::uint8_t> block);

}  // namespace fwgui::test
