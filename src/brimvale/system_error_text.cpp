#include "system_error_text.h"

#include "number_text.h"
#include "win32_api.h"

namespace brimvale {

namespace {

constexpr DWORD kFlags = FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;

std::wstring Trimmed(const wchar_t* text, DWORD length) {
    while (length > 0 && text[length - 1] <= L' ') --length;
    return std::wstring(text, length);
}

}  // namespace

std::wstring SystemErrorText(std::int32_t code) {
    const auto id = static_cast<DWORD>(code);
    wchar_t buffer[256];
    win32.SetLastError(0);
    DWORD length = win32.FormatMessageW(kFlags, nullptr, id, 0, buffer, 256, nullptr);
    if (length > 0) return Trimmed(buffer, length);
    if (win32.GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        win32.SetLastError(0);
        wchar_t* allocated = nullptr;
        length = win32.FormatMessageW(kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, id, 0,
                                      reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
        std::wstring text;
        if (length > 0 && allocated != nullptr) text = Trimmed(allocated, length);
        if (allocated != nullptr) win32.LocalFree(allocated);
        if (length > 0) return text;
    }
    return L"Unknown error (0x" + HexLower(id) + L")";
}

}  // namespace brimvale
