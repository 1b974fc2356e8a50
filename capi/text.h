// Texts into the C interface's fixed-size arrays.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace fwgui {

// Copies UTF-8 text into a fixed array, NUL-terminated; text too long is
// cut before the first character that does not fit whole.
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text)
{
    static_assert(N > 0);
    std::size_t length = std::min(text.size(), N - 1);
    if (length < text.size())  // back to the first byte of the character cut
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

}  // namespace fwgui
