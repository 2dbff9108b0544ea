#pragma once
// Reading a Windows error: the last-error value cleared before a call and read right after it, kept across calls
// that must not change it, and the failures that carry such an error.

#include <cstdint>
#include <string_view>
#include <utility>

#include "failure.h"
#include "win32_api.h"

namespace brimvale {

template <class Result>
struct WithLastError {
    Result result;
    DWORD error;  // the thread's last-error value right after the call; 0 when the call set none
};

// Makes the call with the last-error value cleared first and reads it right after, with no call in between.
template <class Function, class... Arguments>
[[nodiscard]] auto CallWithLastError(Function function, Arguments&&... arguments) {
    win32.SetLastError(0);
    auto result = function(std::forward<Arguments>(arguments)...);
    const DWORD error = win32.GetLastError();
    return WithLastError<decltype(result)>{result, error};
}

// Keeps the thread's last-error value across a scope whose calls would leave values of their own behind.
class PreservedLastError {
public:
    PreservedLastError() noexcept : saved_(win32.GetLastError()) {}
    ~PreservedLastError() { win32.SetLastError(saved_); }
    PreservedLastError(const PreservedLastError&) = delete;
    PreservedLastError& operator=(const PreservedLastError&) = delete;

private:
    DWORD saved_;
};

// An input/output failure with the system's text for the code, and the code; a stream name, when given, is
// added as " : '<stream>'".
[[nodiscard]] Failure InputOutputFailure(DWORD error, std::wstring_view stream = {});
// The system-error failure for the code, with the system's text for it.
[[nodiscard]] Failure SystemFailure(DWORD error);

}  // namespace brimvale
