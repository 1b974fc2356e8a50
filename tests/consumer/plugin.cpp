// A user's shared library built with fwgui, compiled with hidden visibility
// as plugins are: it exports its own function, and none of fwgui's, also
// when it links the static libraries (CI checks its exports).
#include <cstddef>

#include <fwgui/image.h>

extern "C" __attribute__((visibility("default"))) int plugin_is_image(const unsigned char* bytes, std::size_t size)
{
    return fwgui::is_firmware_image({bytes, size}) ? 1 : 0;
}
