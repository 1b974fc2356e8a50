// The C interface's texts: cut to their arrays at a UTF-8 character
// boundary, always NUL-terminated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text.h"

namespace fwgui {
namespace {

TEST(CInterfaceText, IsCutBeforeTheCharacterThatDoesNotFit)
{
    const struct {
        std::string text;
        std::string kept;  // in an array of 8 bytes: 7 and the NUL
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {"seven!!", "seven!!"},
        {"eight!!!", "eight!!"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"},           // 2-byte: 3 whole, 1 cut
        {"abcde\xe2\x82\xac", "abcde"},                                             // 3-byte cut after 2 bytes
        {"abcdef\xe2\x82\xac", "abcdef"},                                           // cut after 1 byte
        {"abcd\xe2\x82\xacz", "abcd\xe2\x82\xac"},                                  // fits exactly
        {"abc\xf0\x9f\x98\x80z", "abc\xf0\x9f\x98\x80"},                            // 4-byte fits
        {"abcd\xf0\x9f\x98\x80", "abcd"},                                           // 4-byte cut
    };
    for (const auto& c : cases) {
        char out[8];
        std::memset(out, 'x', sizeof out);
        copy_text(out, c.text);
        EXPECT_EQ(std::string(out), c.kept) << c.text;
    }
}

}  // namespace
}  // namespace fwgui
