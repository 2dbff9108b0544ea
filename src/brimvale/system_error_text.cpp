/*
 * Turns a Windows error code into the system's message text. The text goes first into a stack
 * buffer of 256 units. When it does not fit there, it goes into a buffer the system allocates,
 * which UniqueLocalMemory frees. CallWithLastError reads each call's last-error value right after
 * the call, and this is how a buffer that is too small is told apart from a code with no message.
 */
#include "system_error_text.h"

#include "number_text.h"
#include "unique_handle.h"
#include "windows_error.h"

namespace brimvale {

namespace {

constexpr DWORD kFlags = FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
constexpr DWORD kBufferUnits = 256;

std::wstring Trimmed(const wchar_t* text, DWORD length) {
    while (length > 0 && text[length - 1] <= L' ') --length;
    return std::wstring(text, length);
}

}  // namespace

std::wstring SystemErrorText(std::int32_t code) {
    // The code keeps its 32 bits, so a negative code is looked up as the same unsigned number.
    const auto id = static_cast<DWORD>(code);
    wchar_t buffer[kBufferUnits];
    const auto [length, error] =
        CallWithLastError(win32.FormatMessageW, kFlags, nullptr, id, 0, buffer, kBufferUnits, nullptr);
    if (length > 0) return Trimmed(buffer, length);
    if (error == ERROR_INSUFFICIENT_BUFFER) {
        wchar_t* allocated = nullptr;
        const DWORD allocatedLength =
            CallWithLastError(win32.FormatMessageW, kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, id, 0,
                              reinterpret_cast<wchar_t*>(&allocated), 0, nullptr)
                .result;
        // Freed on every way out, a failing copy of the text included.
        const UniqueLocalMemory owner(allocated);
        if (allocatedLength > 0 && allocated != nullptr) return Trimmed(allocated, allocatedLength);
    }
    // This is reached on any other error, on an empty message, and when the allocating call also
    // fails or returns no text.
    return L"Unknown error (0x" + HexLower(id) + L")";
}

}  // namespace brimvale
