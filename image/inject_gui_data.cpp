// Inject for callers that keep their image (the Python module, the C
// interface): the steps of the command line's inject, in its order.
#include <fwgui/image.h>

#include <new>

namespace fwgui {

InjectResult inject_gui_data(std::span<const std::uint8_t> image, std::span<const std::uint8_t> gui_data,
                             Compression compression)
{
    try {
        BlockResult block = make_gui_block(gui_data, compression);
        if (!block.ok())
            return {block.error, std::move(block.message), {}, {}};
        if (Refusal refusal = image_size_refusal(image.size()); !refusal.ok())
            return {refusal.error, std::move(refusal.message), {}, {}};
        return inject_gui_block(std::vector<std::uint8_t>(image.begin(), image.end()), block.block);
    } catch (const std::bad_alloc&) {
        return {ImageError::out_of_memory, "not enough memory to inject the GUI data", {}, {}};
    }
}

}  // namespace fwgui
