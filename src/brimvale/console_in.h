#pragma once
// Key presses from the console input of standard input, read without echo.

#include <cstdint>

#include "win32_api.h"

namespace brimvale {

struct KeyPress {
    static constexpr std::uint8_t kAlt = 1;
    static constexpr std::uint8_t kShift = 2;
    static constexpr std::uint8_t kControl = 4;

    wchar_t Char = 0;                 // 0 for keys without a character (arrows, F1)
    std::uint8_t VirtualKey = 0;      // virtual-key code, 0 to 255
    std::uint8_t ModifierFlags = 0;   // kAlt | kShift | kControl
};

class ConsoleIn {
public:
    // The key filter: whether an input record counts as a key press.
    [[nodiscard]] static bool IsKeyPress(const INPUT_RECORD& record);
    // Whether standard input is a console; decided once, on the first call.
    [[nodiscard]] static bool InputIsConsole();
    // Whether a key press waits, without ever blocking; records that do not count are removed on the way.
    // Raises an InvalidOperation failure when standard input is no console, InputOutput for other errors.
    [[nodiscard]] static bool KeyWaiting();
    // Takes one key press, waiting for it when none is there; echoes nothing. Raises InvalidOperation when
    // the console cannot be read, ArgumentOutOfRange for a virtual key above 255.
    static KeyPress ReadKeyHidden();

    static void ResetForTesting();
};

}  // namespace brimvale
