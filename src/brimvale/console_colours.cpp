#include "console_colours.h"

#include "failure.h"
#include "number_text.h"
#include "windows_error.h"

namespace brimvale {

namespace {

constexpr WORD kForegroundBits = 0x000F;

// The colours of the first successful read of the process; never changed once set.
bool g_coloursRemembered = false;
BYTE g_rememberedColours = 0;

void SetOutputAttribute(WORD attribute) {
    // Standard output may be a file or pipe while the colours came from standard error: the call then fails,
    // and that is as it should be.
    static_cast<void>(win32.SetConsoleTextAttribute(win32.GetStdHandle(STD_OUTPUT_HANDLE), attribute));
}

}  // namespace

std::optional<WORD> ConsoleColours::ReadAttributes() {
    HANDLE output = win32.GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE) return std::nullopt;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!win32.GetConsoleScreenBufferInfo(output, &info) &&
        !win32.GetConsoleScreenBufferInfo(win32.GetStdHandle(STD_ERROR_HANDLE), &info)) {
        HANDLE input = win32.GetStdHandle(STD_INPUT_HANDLE);
        const auto [ok, error] = CallWithLastError(win32.GetConsoleScreenBufferInfo, input, &info);
        if (!ok) {
            // No standard handle is a console screen buffer: no console, or all three redirected.
            if (error == ERROR_INVALID_HANDLE) return std::nullopt;
            throw SystemFailure(error).At(L"ConsoleColours.ReadAttributes");
        }
    }
    if (!g_coloursRemembered) {
        g_rememberedColours = static_cast<BYTE>(info.wAttributes & 0xFF);
        g_coloursRemembered = true;
    }
    return info.wAttributes;
}

void ConsoleColours::SetForeground(int colour) {
    if ((colour & ~static_cast<int>(kForegroundBits)) != 0) {
        throw Failure(FailureKind::InvalidArgument,
                      L"The value " + DecimalText(colour) + L" is not one of the defined console colours.")
            .At(L"ConsoleColours.SetForeground");
    }
    Traced(L"ConsoleColours.SetForeground", [&] {
        std::optional<WORD> attributes = ReadAttributes();
        if (!attributes) return;
        SetOutputAttribute(static_cast<WORD>((*attributes & ~kForegroundBits) | colour));
    });
}

void ConsoleColours::Reset() {
    Traced(L"ConsoleColours.Reset", [] {
        if (!g_coloursRemembered && !ReadAttributes()) return;
        SetOutputAttribute(static_cast<WORD>(g_rememberedColours));
    });
}

void ConsoleColours::ResetForTesting() {
    g_coloursRemembered = false;
    g_rememberedColours = 0;
}

}  // namespace brimvale
