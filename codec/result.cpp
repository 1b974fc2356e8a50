// The one table of failure reasons: each one's name and text.
#include <fwgui/result.h>

#include <algorithm>
#include <array>

namespace fwgui {
namespace {

struct Reason {
    const char* name;
    const char* message;
};

// Indexed by the Error value cast to unsigned, so the entries must stay in the order of Error's
// enumerators: the first entry answers for the value 0, and so on.
constexpr std::array<Reason, kErrorCount> kReasons{{
    {"none", "no error"},
    {"header_truncated", "block header is shorter than 12 bytes"},
    {"destination_too_small", "destination is smaller than the declared size"},
    {"stream2_offset_outside_block", "stream 2 offset lies outside the block"},
    {"litlen_tree_truncated", "literal/length tree ends before it is complete"},
    {"litlen_tree_too_many_nodes", "literal/length tree has more internal nodes than its child tables hold"},
    {"litlen_tree_too_deep", "literal/length tree nests deeper than the decoder's pending stack"},
    {"stream1_truncated", "stream 1 ends before all data is decoded"},
    {"distance_tree_truncated", "distance tree ends before it is complete"},
    {"distance_tree_too_many_nodes", "distance tree has more internal nodes than its child tables hold"},
    {"distance_tree_too_deep", "distance tree nests deeper than the decoder's pending stack"},
    {"stream2_truncated", "stream 2 ends before all data is decoded"},
    {"match_before_start", "match reaches before the first output byte"},
    {"match_past_declared_size", "match runs past the declared size"},
    {"input_too_large", "GUI data must be smaller than 16 MiB (2^24 bytes)"},
    {"stream1_full", "compressed literals and lengths would exceed 256 KiB"},
    {"stream2_full", "compressed distances would exceed 256 KiB"},
    {"block_too_large", "compressed block would not fit its output buffer"},
    {"code_too_long", "a Huffman code would be longer than 32 bits"},
    {"stream_size_mismatch", "internal error: stream sizes differ from their estimate"},
    {"out_of_memory", "out of memory"},
    {"length_field_not_multiple_of_4", "block length field is not a multiple of 4"},
}};

// std::array leaves entries without an initializer value-initialized, that is null pointers, so
// this check fails the build if the list above has fewer than kErrorCount entries.
static_assert(std::all_of(kReasons.begin(), kReasons.end(),
                          [](const Reason& reason) { return reason.name != nullptr && reason.message != nullptr; }),
              "every reason has its name and text");

}  // namespace

// Returns the fixed text for the error; a value outside the table returns "unknown error" instead
// of reading past the array.
const char* error_message(Error error)
{
    // Once the value is unsigned, the single comparison below is the only bound the index needs.
    const auto index = static_cast<unsigned>(error);
    return index < kReasons.size() ? kReasons[index].message : "unknown error";
}

// Same lookup as error_message, returning the short identifier; a value outside the table returns
// "unknown".
const char* error_name(Error error)
{
    const auto index = static_cast<unsigned>(error);
    return index < kReasons.size() ? kReasons[index].name : "unknown";
}

}  // namespace fwgui
