// Inject for callers that keep their image (the Python module, the C
// interface): the steps of the command line's inject, in its order.
#include <fwgui/image.h>

#include "image_internal.h"

namespace fwgui {

InjectResult inject_gui_data(std::span<const std::uint8_t> image, std::span<const std::uint8_t> gui_data,
                             Compression compression) noexcept
{
    return guarded<InjectResult>(kNoMemoryToInject, [&](InjectResult& result) {
        BlockResult block = make_gui_block(gui_data, compression);
        if (!block.ok()) {
            result.error = block.error;
            result.message = std::move(block.message);
            result.smallest_block_length = block.smallest_block_length;
            return;
        }
        // Refused before the copy, unread.
        if (Refusal refusal = too_large_image_refusal(image.size()); !refusal.ok()) {
            result.error = refusal.error;
            result.message = std::move(refusal.message);
            return;
        }
        result = inject_gui_block(std::vector<std::uint8_t>(image.begin(), image.end()), block.block);
        if (result.ok())
            result.gui_data_warnings = std::move(block.warnings);
    });
}

}  // namespace fwgui
