#pragma once
// A console on top of FakeWin32 for the colour, key input and error stop tests: three standard handles, the
// screen buffers among them with their attributes, a queue of input records and the bytes written. Every
// attribute set and every line written is also logged in `events`, so a test sees what was written in which
// colours.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "console_colours.h"
#include "console_in.h"
#include "console_out.h"
#include "fake_win32.h"

namespace brimvale::testing {

inline HANDLE const kStdIn = reinterpret_cast<HANDLE>(0x10);
inline HANDLE const kStdOut = reinterpret_cast<HANDLE>(0x14);
inline HANDLE const kStdErr = reinterpret_cast<HANDLE>(0x18);

inline INPUT_RECORD KeyRecord(bool down, WORD virtualKey, wchar_t character = 0, DWORD state = 0,
                              WORD repeat = 1) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = repeat;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.wVirtualScanCode = 0x1E;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = state;
    return record;
}

inline INPUT_RECORD OtherRecord(WORD eventType) {
    INPUT_RECORD record{};
    record.EventType = eventType;
    return record;
}

inline std::string Hex4(WORD value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0000";
    for (int i = 3; i >= 0; --i, value >>= 4) text[i] = digits[value & 0xF];
    return text;
}

class FakeConsole {
public:
    explicit FakeConsole(FakeWin32& fake) : fake_(fake) {
        fake.GetStdHandle = [this](DWORD which) -> HANDLE {
            switch (which) {
                case STD_INPUT_HANDLE: return in;
                case STD_OUTPUT_HANDLE: return out;
                case STD_ERROR_HANDLE: return err;
            }
            ADD_FAILURE() << "GetStdHandle(" << which << ")";
            return INVALID_HANDLE_VALUE;
        };
        fake.GetConsoleScreenBufferInfo = [this](HANDLE handle, PCONSOLE_SCREEN_BUFFER_INFO info) -> BOOL {
            infoHandles.push_back(handle);
            auto buffer = screenBuffers.find(handle);
            if (buffer == screenBuffers.end()) {
                fake_.lastError = handle == in ? inputInfoError : ERROR_INVALID_HANDLE;
                return FALSE;
            }
            *info = CONSOLE_SCREEN_BUFFER_INFO{};
            info->wAttributes = buffer->second;
            return TRUE;
        };
        fake.SetConsoleTextAttribute = [this](HANDLE handle, WORD attribute) -> BOOL {
            EXPECT_EQ(handle, out) << "colours go to standard output only";
            events.push_back("attr " + Hex4(attribute));
            auto buffer = screenBuffers.find(handle);
            if (buffer == screenBuffers.end()) {
                fake_.lastError = ERROR_INVALID_HANDLE;
                return FALSE;
            }
            buffer->second = attribute;
            return TRUE;
        };
        fake.GetConsoleOutputCP = [] { return 65001u; };
        fake.WriteFile = [this](HANDLE handle, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) -> BOOL {
            EXPECT_EQ(handle, out);
            if (size == 0) return TRUE;  // the channel's probe
            std::string bytes(static_cast<const char*>(data), size);
            events.push_back("write " + bytes);
            if (writeError != 0) {
                fake_.lastError = writeError;
                return FALSE;
            }
            output += bytes;
            *written = size;
            return TRUE;
        };
        fake.GetFileType = [this](HANDLE handle) -> DWORD {
            EXPECT_EQ(handle, in);
            return fileType;
        };
        fake.GetConsoleMode = [this](HANDLE handle, LPDWORD mode) -> BOOL {
            EXPECT_EQ(handle, in);
            if (!inputIsConsole) {
                fake_.lastError = ERROR_INVALID_HANDLE;
                return FALSE;
            }
            *mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
            return TRUE;
        };
        fake.PeekConsoleInputW = [this](HANDLE handle, PINPUT_RECORD record, DWORD length, LPDWORD count) -> BOOL {
            EXPECT_EQ(handle, in);
            EXPECT_EQ(length, 1u);
            EXPECT_EQ(fake_.lastError, 0u) << "last error not cleared before PeekConsoleInputW";
            if (peekError != 0) {
                fake_.lastError = peekError;
                return FALSE;
            }
            *count = input.empty() ? 0 : 1;
            if (!input.empty()) *record = input.front();
            return TRUE;
        };
        fake.ReadConsoleInputW = [this](HANDLE handle, PINPUT_RECORD record, DWORD length, LPDWORD count) -> BOOL {
            EXPECT_EQ(handle, in);
            EXPECT_EQ(length, 1u);
            EXPECT_EQ(fake_.lastError, 0u) << "last error not cleared before ReadConsoleInputW";
            if (readErrors > 0) {
                --readErrors;
                fake_.lastError = readError;
                return FALSE;
            }
            if (emptyReads > 0) {
                --emptyReads;
                *count = 0;
                return TRUE;
            }
            if (input.empty()) {
                // The reader waits: what is typed later arrives now.
                input.swap(later);
                if (input.empty()) {
                    ADD_FAILURE() << "ReadConsoleInputW would wait forever";
                    fake_.lastError = ERROR_INVALID_HANDLE;
                    return FALSE;
                }
            }
            *record = input.front();
            input.pop_front();
            *count = 1;
            return TRUE;
        };
        fake.FormatMessageW = [](DWORD, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD size, va_list*) -> DWORD {
            std::wstring text = L"System text " + std::to_wstring(id) + L".\r\n";
            if (text.size() >= size) return 0;
            text.copy(buffer, text.size());
            return static_cast<DWORD>(text.size());
        };
    }

    // Standard handles and which of them are screen buffers (with their attribute words).
    HANDLE in = kStdIn;
    HANDLE out = kStdOut;
    HANDLE err = kStdErr;
    std::map<HANDLE, WORD> screenBuffers;
    DWORD inputInfoError = ERROR_INVALID_HANDLE;  // of GetConsoleScreenBufferInfo on standard input
    std::vector<HANDLE> infoHandles;               // GetConsoleScreenBufferInfo calls, in order

    // Standard input: its type, whether GetConsoleMode accepts it, the records waiting now and those that
    // arrive only once a read waits.
    DWORD fileType = FILE_TYPE_CHAR;
    bool inputIsConsole = true;
    std::deque<INPUT_RECORD> input;
    std::deque<INPUT_RECORD> later;
    DWORD peekError = 0;
    int readErrors = 0;  // how many reads fail, with readError
    DWORD readError = ERROR_INVALID_HANDLE;
    int emptyReads = 0;  // successful reads without a record before the next real one

    DWORD writeError = 0;
    std::string output;
    std::vector<std::string> events;  // "attr XXXX" and "write <bytes>", in order

    // Output and error on one console screen buffer with the given attributes, as in a console window.
    void OnConsole(WORD attribute) {
        screenBuffers[out] = attribute;
        screenBuffers[err] = attribute;
    }

private:
    FakeWin32& fake_;
};

// The process-wide state of the console classes is forgotten before and after each test.
class ConsoleStateReset {
public:
    ConsoleStateReset() { Forget(); }
    ~ConsoleStateReset() { Forget(); }
    ConsoleStateReset(const ConsoleStateReset&) = delete;
    ConsoleStateReset& operator=(const ConsoleStateReset&) = delete;

private:
    static void Forget() {
        ConsoleColours::ResetForTesting();
        ConsoleIn::ResetForTesting();
        ConsoleOut::ResetForTesting();
    }
};

}  // namespace brimvale::testing
