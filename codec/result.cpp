// The one table of failure reasons' texts.
#include <fwgui/result.h>

#include <algorithm>
#include <array>

namespace fwgui {
namespace {

constexpr std::array<const char*, kErrorCount> kMessages{
    "no error",
    "block header is shorter than 12 bytes",
    "destination is smaller than the declared size",
    "stream 2 offset lies outside the block",
    "literal/length tree ends before it is complete",
    "literal/length tree has more internal nodes than its child tables hold",
    "literal/length tree nests deeper than the decoder's pending stack",
    "stream 1 ends before all data is decoded",
    "distance tree ends before it is complete",
    "distance tree has more internal nodes than its child tables hold",
    "distance tree nests deeper than the decoder's pending stack",
    "stream 2 ends before all data is decoded",
    "match reaches before the first output byte",
    "match runs past the declared size",
    "GUI data must be smaller than 16 MiB (2^24 bytes)",
    "compressed literals and lengths would exceed 256 KiB",
    "compressed distances would exceed 256 KiB",
    "compressed block would not fit its output buffer",
    "a Huffman code would be longer than 32 bits",
    "internal error: stream sizes differ from their estimate",
    "out of memory",
    "block length field is not a multiple of 4",
};

static_assert(std::all_of(kMessages.begin(), kMessages.end(), [](const char* text) { return text != nullptr; }),
              "every reason has its text");

}  // namespace

const char* error_message(Error error)
{
    const auto index = static_cast<unsigned>(error);
    return index < kMessages.size() ? kMessages[index] : "unknown error";
}

}  // namespace fwgui
