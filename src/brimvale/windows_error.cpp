/*
 * Builds the two Failures that carry a Windows error code, each with the system's text for that
 * code. The DWORD goes in as a signed 32-bit code.
 */
#include "windows_error.h"

#include "system_error_text.h"

namespace brimvale {

Failure InputOutputFailure(DWORD error, std::wstring_view stream) {
    const auto code = static_cast<std::int32_t>(error);
    std::wstring message = SystemErrorText(code);
    if (!stream.empty()) {
        message += L" : '";
        message += stream;
        message += L"'";
    }
    return Failure(FailureKind::InputOutput, std::move(message)).WithCode(code);
}

Failure SystemFailure(DWORD error) {
    const auto code = static_cast<std::int32_t>(error);
    return Failure::SystemError(code, SystemErrorText(code));
}

}  // namespace brimvale
