#include "console_in.h"

#include <atomic>

#include "failure.h"
#include "srw_guard.h"
#include "windows_error.h"

namespace brimvale {

namespace {

constexpr DWORD kAltFlags = RIGHT_ALT_PRESSED | LEFT_ALT_PRESSED;
constexpr DWORD kControlFlags = RIGHT_CTRL_PRESSED | LEFT_CTRL_PRESSED;

enum class Decision : int { Unmade, Console, NotConsole };

std::atomic<Decision> g_decision{Decision::Unmade};

// The pending repeat: a key event whose repeat count still owes presses. The copy is touched under the read
// lock only; KeyWaiting merely looks whether presses are owed.
SRWLOCK g_readLock = SRWLOCK_INIT;
KEY_EVENT_RECORD g_pending{};
std::atomic<unsigned> g_owed{0};

Failure NoConsoleFailure() {
    return Failure(FailureKind::InvalidOperation,
                   L"Cannot tell whether a key has been pressed because the process has no console or its "
                   L"console input is redirected from a file.");
}

struct ConsoleRead {
    BOOL ok;
    DWORD count;
    DWORD error;
};

// One record of standard input, the handle asked for anew before each call.
template <class Call>
ConsoleRead OneRecord(Call call, INPUT_RECORD& record) {
    HANDLE input = win32.GetStdHandle(STD_INPUT_HANDLE);
    DWORD count = 0;
    const auto [ok, error] = CallWithLastError(call, input, &record, 1, &count);
    return {ok, count, error};
}

}  // namespace

bool ConsoleIn::IsKeyPress(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT) return false;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const WORD virtualKey = key.wVirtualKeyCode;
    // The release of Alt carries the character of an Alt + numeric keypad entry.
    if (!key.bKeyDown) return virtualKey == VK_MENU && key.uChar.UnicodeChar != 0;
    if ((virtualKey >= VK_SHIFT && virtualKey <= VK_MENU) || virtualKey == VK_CAPITAL ||
        virtualKey == VK_NUMLOCK || virtualKey == VK_SCROLL) {
        return false;
    }
    const DWORD state = key.dwControlKeyState;
    if ((state & kAltFlags) == 0) return true;
    // With Alt held, keypad digits (and keypad navigation keys with Num Lock off) compose a character.
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9) return false;
    if ((state & ENHANCED_KEY) != 0) return true;
    return !(virtualKey == VK_CLEAR || virtualKey == VK_INSERT || (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN));
}

bool ConsoleIn::InputIsConsole() {
    Decision decision = g_decision.load(std::memory_order_relaxed);
    if (decision == Decision::Unmade) {
        HANDLE input = win32.GetStdHandle(STD_INPUT_HANDLE);
        // A pipe has the character bit set as well; GetConsoleMode tells it apart.
        bool console = false;
        if ((win32.GetFileType(input) & FILE_TYPE_CHAR) != 0) {
            DWORD mode = 0;
            console = win32.GetConsoleMode(input, &mode) != FALSE;
        }
        decision = console ? Decision::Console : Decision::NotConsole;
        g_decision.store(decision, std::memory_order_relaxed);
    }
    return decision == Decision::Console;
}

bool ConsoleIn::KeyWaiting() {
    if (!InputIsConsole()) throw NoConsoleFailure().At(L"ConsoleIn.KeyWaiting");
    if (g_owed.load(std::memory_order_acquire) != 0) return true;
    for (;;) {
        INPUT_RECORD record{};
        ConsoleRead peek = OneRecord(win32.PeekConsoleInputW, record);
        if (!peek.ok) {
            if (peek.error == ERROR_INVALID_HANDLE) throw NoConsoleFailure().At(L"ConsoleIn.KeyWaiting");
            throw InputOutputFailure(peek.error, L"stdin").At(L"ConsoleIn.KeyWaiting");
        }
        if (peek.count == 0) return false;
        if (IsKeyPress(record)) return true;
        ConsoleRead removal = OneRecord(win32.ReadConsoleInputW, record);
        if (!removal.ok) throw InputOutputFailure(removal.error).At(L"ConsoleIn.KeyWaiting");
    }
}

KeyPress ConsoleIn::ReadKeyHidden() {
    KEY_EVENT_RECORD key{};
    {
        SrwGuard hold(g_readLock);
        unsigned owed = g_owed.load(std::memory_order_relaxed);
        if (owed != 0) {
            key = g_pending;
            g_owed.store(owed - 1, std::memory_order_release);
        } else {
            for (;;) {
                INPUT_RECORD record{};
                ConsoleRead read = OneRecord(win32.ReadConsoleInputW, record);
                if (!read.ok) {
                    throw Failure(FailureKind::InvalidOperation,
                                  L"Cannot read keys because the process has no console or its console input "
                                  L"is redirected.")
                        .At(L"ConsoleIn.ReadKeyHidden");
                }
                if (read.count == 0 || !IsKeyPress(record)) continue;
                key = record.Event.KeyEvent;
                if (key.wRepeatCount > 1) {
                    g_pending = key;
                    g_owed.store(key.wRepeatCount - 1u, std::memory_order_release);
                }
                break;
            }
        }
    }
    if (key.wVirtualKeyCode > 0xFF) {
        throw Failure(FailureKind::ArgumentOutOfRange, L"Console key values must be between 0 and 255 inclusive.")
            .At(L"ConsoleIn.ReadKeyHidden");
    }
    KeyPress press;
    press.Char = key.uChar.UnicodeChar;
    press.VirtualKey = static_cast<std::uint8_t>(key.wVirtualKeyCode);
    if ((key.dwControlKeyState & kAltFlags) != 0) press.ModifierFlags |= KeyPress::kAlt;
    if ((key.dwControlKeyState & SHIFT_PRESSED) != 0) press.ModifierFlags |= KeyPress::kShift;
    if ((key.dwControlKeyState & kControlFlags) != 0) press.ModifierFlags |= KeyPress::kControl;
    return press;
}

void ConsoleIn::ResetForTesting() {
    SrwGuard hold(g_readLock);
    g_decision.store(Decision::Unmade, std::memory_order_relaxed);
    g_owed.store(0, std::memory_order_relaxed);
    g_pending = {};
}

}  // namespace brimvale
