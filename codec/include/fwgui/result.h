// Errors as values: every fallible codec operation returns a Result whose
// error is Error::none on success and otherwise names the one reason it
// failed. error_message() gives each reason's text and error_name() its
// name, from one table.
//
// What a caller may rely on: the codes keep their meaning; new ones are added
// at the end; the names stay as they are; the texts are for people and may
// be reworded.
#pragma once

#include <cstdint>

#include <fwgui/export.h>

namespace fwgui {

// [[nodiscard]], as Result is: no caller drops a reason unread.
enum class [[nodiscard]] Error : std::uint8_t {
    none,
    // Decoding a block.
    header_truncated,
    destination_too_small,
    stream2_offset_outside_block,
    litlen_tree_truncated,
    litlen_tree_too_many_nodes,
    litlen_tree_too_deep,
    stream1_truncated,
    distance_tree_truncated,
    distance_tree_too_many_nodes,
    distance_tree_too_deep,
    stream2_truncated,
    match_before_start,
    match_past_declared_size,
    // Compressing data.
    input_too_large,
    stream1_full,
    stream2_full,
    block_too_large,
    code_too_long,
    stream_size_mismatch,
    // Either.
    out_of_memory,
    // Reading a block's length field.
    length_field_not_multiple_of_4,
};

inline constexpr unsigned kErrorCount = static_cast<unsigned>(Error::length_field_not_multiple_of_4) + 1;

// The reason's text: lower case, no trailing period, fit to follow "...: ".
[[nodiscard]] FWGUI_API const char* error_message(Error error);

// A stable name for the code, its enumerator's ("stream1_full"), for scripts
// and bindings: unlike the text, it is never reworded.
[[nodiscard]] FWGUI_API const char* error_name(Error error);

// A value, or the reason there is none. [[nodiscard]]: a failure is never
// dropped unread.
template <typename T>
struct [[nodiscard]] Result {
    T value{};
    Error error = Error::none;

    bool ok() const { return error == Error::none; }
};

template <typename T>
Result<T> success(T value) { return Result<T>{value, Error::none}; }

template <typename T>
Result<T> failure(Error reason) { return Result<T>{T{}, reason}; }

}  // namespace fwgui
