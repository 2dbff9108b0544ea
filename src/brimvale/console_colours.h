#pragma once
// Foreground colour changes of standard output, and setting back the colours the console had at first.

#include <optional>

#include "win32_api.h"

namespace brimvale {

class ConsoleColours {
public:
    // Colour numbers are the foreground bits of a console attribute: 1 blue, 2 green, 4 red, 8 intensity.
    static constexpr int kDarkRed = 4;

    // The attribute word of the first standard handle (output, error, input) that is a console screen buffer.
    // Empty when none is, or standard output is INVALID_HANDLE_VALUE; raises a Failure when the last read fails
    // with anything but ERROR_INVALID_HANDLE. The first successful read of the process remembers its low byte.
    [[nodiscard]] static std::optional<WORD> ReadAttributes();
    // New foreground on standard output, background and upper bits kept. Refuses colours outside 0 to 15.
    static void SetForeground(int colour);
    // Sets standard output back to the remembered colours, upper bits cleared.
    static void Reset();

    static void ResetForTesting();
};

}  // namespace brimvale
