// Errors as values: every fallible codec operation returns a Result whose
// error is null on success and otherwise a fixed, human-readable reason.
#pragma once

namespace fwgui {

template <typename T>
struct Result {
    T value{};
    const char* error = nullptr;

    bool ok() const { return error == nullptr; }
};

template <typename T>
Result<T> success(T value) { return Result<T>{value, nullptr}; }

template <typename T>
Result<T> failure(const char* reason) { return Result<T>{T{}, reason}; }

}  // namespace fwgui
