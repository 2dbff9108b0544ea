/*
 * Unit tests for ConsoleIn, run against a FakeConsole whose input queue the code peeks and reads
 * through FakeWin32. IsKeyPress decides which records count as key presses, and ReadKeyHidden
 * turns the first counting record into a KeyPress. A repeat count above one leaves presses owed,
 * which later calls serve without the console. KeyWaiting peeks and removes records that do not
 * count until a counting one or nothing is left. Further tests check that the decision whether
 * input is a console is made once. They also cover the lock around the read and how each system
 * error maps to a Failure kind and message.
 */
#include "console_in.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "failure.h"
#include "fake_console.h"
#include "fake_win32.h"

namespace brimvale {
namespace {

using testing::FakeConsole;
using testing::FakeWin32;
using testing::KeyRecord;
using testing::OtherRecord;

// Short names for the Win32 control key state flags used to build records in the tables below.
constexpr DWORD kLeftAlt = LEFT_ALT_PRESSED;
constexpr DWORD kRightAlt = RIGHT_ALT_PRESSED;
constexpr DWORD kLeftCtrl = LEFT_CTRL_PRESSED;
constexpr DWORD kRightCtrl = RIGHT_CTRL_PRESSED;
constexpr DWORD kShift = SHIFT_PRESSED;
constexpr DWORD kEnhanced = ENHANCED_KEY;

class ConsoleInTest : public ::testing::Test {
protected:
    testing::ConsoleStateReset state;
    FakeWin32 fake;
    FakeConsole console{fake};
};

// The key filter, and what ReadKeyHidden makes of the records that pass it.
struct FilterCase {
    const char* name;
    INPUT_RECORD record;
    bool counts;
    wchar_t character = 0;  // of the KeyPress, when the record counts
    // Expected KeyPress modifier flags, built from kAlt, kControl and kShift. Like character, it
    // is only compared when counts is true.
    int modifiers = 0;
};

class ConsoleInFilter : public ConsoleInTest, public ::testing::WithParamInterface<FilterCase> {};

// A record that passes the filter is queued, and ReadKeyHidden must return it with the character,
// virtual key and modifiers the case gives.
TEST_P(ConsoleInFilter, DecidesAndGivesTheKeyPress) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(ConsoleIn::IsKeyPress(c.record), c.counts);
    if (!c.counts) return;
    console.input.push_back(c.record);
    KeyPress press = ConsoleIn::ReadKeyHidden();
    EXPECT_EQ(press.Char, c.character);
    EXPECT_EQ(press.VirtualKey, c.record.Event.KeyEvent.wVirtualKeyCode);
    EXPECT_EQ(press.ModifierFlags, c.modifiers);
}

// Modifier and lock keys alone never count. A key-up counts only as VK_MENU carrying a character,
// with no modifiers. With Alt, keypad digits and keypad navigation keys lacking ENHANCED_KEY are
// skipped, while the same virtual key with ENHANCED_KEY counts. Either Ctrl gives kControl, and
// either Alt gives kAlt.
INSTANTIATE_TEST_SUITE_P(
    Records, ConsoleInFilter,
    ::testing::Values(
        FilterCase{"ShiftAlone", KeyRecord(true, VK_SHIFT, 0, kShift), false},
        FilterCase{"CtrlAlone", KeyRecord(true, VK_CONTROL, 0, kLeftCtrl), false},
        FilterCase{"AltAlone", KeyRecord(true, VK_MENU, 0, kLeftAlt), false},
        FilterCase{"CapsLock", KeyRecord(true, VK_CAPITAL), false},
        FilterCase{"NumLock", KeyRecord(true, VK_NUMLOCK, 0, kEnhanced), false},
        FilterCase{"ScrollLock", KeyRecord(true, VK_SCROLL), false},
        FilterCase{"LetterUp", KeyRecord(false, 'A', L'a'), false},
        FilterCase{"EnterUp", KeyRecord(false, VK_RETURN, L'\r'), false},
        FilterCase{"AltUpWithoutCharacter", KeyRecord(false, VK_MENU), false},
        FilterCase{"AltUpWithCharacter", KeyRecord(false, VK_MENU, L'\u00e9'), true, L'\u00e9', 0},
        FilterCase{"AltKeypad0", KeyRecord(true, VK_NUMPAD0, 0, kLeftAlt), false},
        FilterCase{"AltKeypad9", KeyRecord(true, VK_NUMPAD9, 0, kRightAlt | kEnhanced), false},
        FilterCase{"AltKeypadMultiply", KeyRecord(true, VK_MULTIPLY, L'*', kLeftAlt), true, L'*', KeyPress::kAlt},
        FilterCase{"AltKeypadPageUp", KeyRecord(true, VK_PRIOR, 0, kLeftAlt), false},
        FilterCase{"AltPageUpKey", KeyRecord(true, VK_PRIOR, 0, kLeftAlt | kEnhanced), true, 0, KeyPress::kAlt},
        FilterCase{"AltKeypadHome", KeyRecord(true, VK_HOME, 0, kRightAlt), false},
        FilterCase{"AltKeypadDown", KeyRecord(true, VK_DOWN, 0, kLeftAlt), false},
        FilterCase{"AltKeypadClear", KeyRecord(true, VK_CLEAR, 0, kLeftAlt), false},
        FilterCase{"AltKeypadInsert", KeyRecord(true, VK_INSERT, 0, kLeftAlt), false},
        FilterCase{"AltSelect", KeyRecord(true, VK_SELECT, 0, kLeftAlt), true, 0, KeyPress::kAlt},
        FilterCase{"AltLetter", KeyRecord(true, 'X', L'x', kRightAlt), true, L'x', KeyPress::kAlt},
        FilterCase{"CtrlLetter", KeyRecord(true, 'A', 0x01, kLeftCtrl), true, 0x01, KeyPress::kControl},
        FilterCase{"RightCtrlLetter", KeyRecord(true, 'C', 0x03, kRightCtrl), true, 0x03, KeyPress::kControl},
        FilterCase{"CtrlAltLetter", KeyRecord(true, 'X', 0, kLeftCtrl | kRightAlt), true, 0,
                   KeyPress::kAlt | KeyPress::kControl},
        FilterCase{"CtrlAltKeypadHome", KeyRecord(true, VK_HOME, 0, kLeftCtrl | kLeftAlt), false},
        FilterCase{"ShiftLetter", KeyRecord(true, 'A', L'A', kShift), true, L'A', KeyPress::kShift},
        FilterCase{"Enter", KeyRecord(true, VK_RETURN, L'\r'), true, L'\r', 0},
        FilterCase{"UpArrow", KeyRecord(true, VK_UP, 0, kEnhanced), true, 0, 0},
        FilterCase{"KeypadUpWithoutAlt", KeyRecord(true, VK_UP), true, 0, 0},
        FilterCase{"F1", KeyRecord(true, VK_F1), true, 0, 0},
        FilterCase{"Mouse", OtherRecord(MOUSE_EVENT), false},
        FilterCase{"Focus", OtherRecord(FOCUS_EVENT), false},
        FilterCase{"WindowSize", OtherRecord(WINDOW_BUFFER_SIZE_EVENT), false},
        FilterCase{"Menu", OtherRecord(MENU_EVENT), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A repeat count of 3 yields three presses from one ReadConsoleInputW. The two owed presses make
// KeyWaiting true without a peek. Once they are spent, KeyWaiting peeks once, finds nothing and
// returns false.
TEST_F(ConsoleInTest, RepeatCountOwesPressesThatNeedNoConsole) {
    console.input.push_back(KeyRecord(true, 'Z', L'z', 0, 3));
    EXPECT_EQ(ConsoleIn::ReadKeyHidden().Char, L'z');
    for (int owed = 0; owed < 2; ++owed) {
        SCOPED_TRACE(owed);
        EXPECT_TRUE(ConsoleIn::KeyWaiting());
        KeyPress press = ConsoleIn::ReadKeyHidden();
        EXPECT_EQ(press.Char, L'z');
        EXPECT_EQ(press.VirtualKey, 'Z');
    }
    // The owed presses came without the console: one read in all, and no peek.
    EXPECT_EQ(fake.Count("ReadConsoleInputW"), 1);
    EXPECT_EQ(fake.Count("PeekConsoleInputW"), 0);
    EXPECT_FALSE(ConsoleIn::KeyWaiting());
    EXPECT_EQ(fake.Count("PeekConsoleInputW"), 1);
}

// A repeat count of 0 is treated like 1: one press and nothing owed afterwards.
TEST_F(ConsoleInTest, RepeatCountsOfZeroAndOneGiveOnePress) {
    for (WORD repeat : {WORD{0}, WORD{1}}) {
        SCOPED_TRACE(repeat);
        console.input.push_back(KeyRecord(true, 'Q', L'q', 0, repeat));
        EXPECT_EQ(ConsoleIn::ReadKeyHidden().Char, L'q');
        EXPECT_FALSE(ConsoleIn::KeyWaiting());
    }
}

// The focus event, the Enter key-up, the mouse event and Shift alone are read away (four reads).
// KeyWaiting then stops at the shifted 'A' without removing it, leaving 'A' and the trailing mouse
// event.
TEST_F(ConsoleInTest, KeyWaitingRemovesWhatDoesNotCountAndLeavesTheKeyPress) {
    console.input = {OtherRecord(FOCUS_EVENT), KeyRecord(false, VK_RETURN, L'\r'), OtherRecord(MOUSE_EVENT),
                     KeyRecord(true, VK_SHIFT, 0, kShift), KeyRecord(true, 'A', L'A', kShift),
                     OtherRecord(MOUSE_EVENT)};
    EXPECT_TRUE(ConsoleIn::KeyWaiting());
    ASSERT_EQ(console.input.size(), 2u);
    EXPECT_EQ(console.input.front().Event.KeyEvent.wVirtualKeyCode, 'A');
    EXPECT_EQ(fake.Count("ReadConsoleInputW"), 4);
    // Asked again, it finds the same press without removing anything.
    EXPECT_TRUE(ConsoleIn::KeyWaiting());
    EXPECT_EQ(console.input.size(), 2u);
}

TEST_F(ConsoleInTest, KeyWaitingEmptiesAnInputOfRecordsThatDoNotCount) {
    console.input = {OtherRecord(MOUSE_EVENT), OtherRecord(WINDOW_BUFFER_SIZE_EVENT), OtherRecord(MENU_EVENT),
                     KeyRecord(false, 'B', L'b')};
    EXPECT_FALSE(ConsoleIn::KeyWaiting());
    EXPECT_TRUE(console.input.empty());
    // Each record is peeked and removed, the last peek finds nothing; the standard handle is asked for anew
    // before each of those calls, besides once for the console decision.
    EXPECT_EQ(fake.Count("PeekConsoleInputW"), 5);
    EXPECT_EQ(fake.Count("ReadConsoleInputW"), 4);
    EXPECT_EQ(fake.Count("GetStdHandle"), 1 + 5 + 4);
}

// Runs call and requires it to throw a Failure of the given kind, message and errorNumber whose
// first trace frame names routine. A normal return records a test failure, and any other exception
// type escapes to the test.
void ExpectFailure(const std::function<void()>& call, FailureKind kind, const std::wstring& message, int code,
                   const wchar_t* routine) {
    try {
        call();
        ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind, kind);
        EXPECT_EQ(failure.Message(), message);
        EXPECT_EQ(failure.errorNumber, code);
        ASSERT_FALSE(failure.trace.empty());
        EXPECT_NE(failure.trace[0].find(routine), std::wstring::npos);
    }
}

// The message shared by every KeyWaiting failure where standard input is not a console, whether
// found by peeking or by the one-time decision.
const std::wstring kNoConsole =
    L"Cannot tell whether a key has been pressed because the process has no console or its console input is "
    L"redirected from a file.";

// A peek failing with ERROR_INVALID_HANDLE becomes the no-console InvalidOperation with code 0.
// Any other peek error becomes InputOutput, keeps its code, and has " : 'stdin'" added to the
// system text.
TEST_F(ConsoleInTest, PeekErrorsAreNoConsoleOrInputOutputOnStdin) {
    console.peekError = ERROR_INVALID_HANDLE;
    ExpectFailure([] { static_cast<void>(ConsoleIn::KeyWaiting()); }, FailureKind::InvalidOperation, kNoConsole, 0,
                  L"ConsoleIn.KeyWaiting");
    console.peekError = ERROR_NOT_ENOUGH_MEMORY;
    ExpectFailure([] { static_cast<void>(ConsoleIn::KeyWaiting()); }, FailureKind::InputOutput,
                  L"System text 8. : 'stdin'", 8, L"ConsoleIn.KeyWaiting");
}

// The one record does not count, so KeyWaiting reads it away. That read fails, and the failure
// carries code 5 without the stdin suffix the peek failure has.
TEST_F(ConsoleInTest, AFailingRemovalIsAnInputOutputFailureWithItsCode) {
    console.input = {OtherRecord(MOUSE_EVENT)};
    console.readErrors = 1;
    console.readError = ERROR_ACCESS_DENIED;
    ExpectFailure([] { static_cast<void>(ConsoleIn::KeyWaiting()); }, FailureKind::InputOutput, L"System text 5.", 5,
                  L"ConsoleIn.KeyWaiting");
}

// Standard input that is no console: decided once, and every call raises without asking the system again.
struct NotConsoleCase {
    const char* name;
    DWORD fileType;
    // Disk and unknown file types are refused by GetFileType alone. Pipes and character devices
    // are also asked GetConsoleMode, which the fake makes fail because inputIsConsole is false.
    bool modeAsked;
};

class ConsoleInNotConsole : public ConsoleInTest, public ::testing::WithParamInterface<NotConsoleCase> {};

// Each of the three calls raises the same failure. One GetFileType, at most one GetConsoleMode and
// no peek or read show that the decision was stored after the first call.
TEST_P(ConsoleInNotConsole, EveryKeyWaitingRaisesAndOnlyTheFirstAsks) {
    const NotConsoleCase& c = GetParam();
    console.fileType = c.fileType;
    console.inputIsConsole = false;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        ExpectFailure([] { static_cast<void>(ConsoleIn::KeyWaiting()); }, FailureKind::InvalidOperation, kNoConsole,
                      0, L"ConsoleIn.KeyWaiting");
    }
    EXPECT_FALSE(ConsoleIn::InputIsConsole());
    EXPECT_EQ(fake.Count("GetFileType"), 1);
    EXPECT_EQ(fake.Count("GetConsoleMode"), c.modeAsked ? 1 : 0);
    EXPECT_EQ(fake.Count("PeekConsoleInputW") + fake.Count("ReadConsoleInputW"), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConsoleInNotConsole,
                         ::testing::Values(NotConsoleCase{"DiskFile", FILE_TYPE_DISK, false},
                                           NotConsoleCase{"Unknown", FILE_TYPE_UNKNOWN, false},
                                           NotConsoleCase{"Pipe", FILE_TYPE_PIPE, true},
                                           NotConsoleCase{"NulDevice", FILE_TYPE_CHAR, true},
                                           NotConsoleCase{"RemoteCharacter", FILE_TYPE_CHAR | FILE_TYPE_REMOTE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Over an empty console input, both calls peek once each, while the file type and mode are asked
// only for the first.
TEST_F(ConsoleInTest, TheConsoleDecisionIsMadeOnce) {
    EXPECT_FALSE(ConsoleIn::KeyWaiting());
    EXPECT_FALSE(ConsoleIn::KeyWaiting());
    EXPECT_TRUE(ConsoleIn::InputIsConsole());
    EXPECT_EQ(fake.Count("GetFileType"), 1);
    EXPECT_EQ(fake.Count("GetConsoleMode"), 1);
    EXPECT_EQ(fake.Count("PeekConsoleInputW"), 2);
}

// Two empty reads, then five records are read away: focus, Alt down, Alt+keypad 1 down (skipped),
// its key-up, and the Alt key-up carrying U+263A. That makes 2 + 5 = 7 reads and leaves 'N'
// queued.
TEST_F(ConsoleInTest, ReadKeyHiddenSkipsEmptyReadsAndRecordsThatDoNotCountAndEchoesNothing) {
    console.emptyReads = 2;
    console.input = {OtherRecord(FOCUS_EVENT), KeyRecord(true, VK_MENU, 0, kLeftAlt),
                     KeyRecord(true, VK_NUMPAD1, 0, kLeftAlt), KeyRecord(false, VK_NUMPAD1, 0, kLeftAlt),
                     KeyRecord(false, VK_MENU, L'\u263a'), KeyRecord(true, 'N', L'n')};
    KeyPress press = ConsoleIn::ReadKeyHidden();
    EXPECT_EQ(press.Char, L'\u263a');
    EXPECT_EQ(press.VirtualKey, VK_MENU);
    EXPECT_EQ(console.input.size(), 1u);
    EXPECT_EQ(fake.Count("ReadConsoleInputW"), 7);
    // It neither consults the console decision nor writes anything.
    EXPECT_EQ(fake.Count("GetFileType"), 0);
    EXPECT_EQ(fake.Count("WriteFile"), 0);
}

// The first call takes the lock, asks the handle, reads, and releases. The second serves the owed
// press under the lock with no handle or read. Last-error calls are filtered out of the sequence.
TEST_F(ConsoleInTest, ReadKeyHiddenHoldsTheReadLockAroundTheReadOnly) {
    console.input = {KeyRecord(true, 'A', L'a', 0, 2)};
    ConsoleIn::ReadKeyHidden();
    ConsoleIn::ReadKeyHidden();
    EXPECT_EQ(fake.CallsWithout({"SetLastError", "GetLastError"}),
              (std::vector<std::string>{"AcquireSRWLockExclusive", "GetStdHandle", "ReadConsoleInputW",
                                        "ReleaseSRWLockExclusive", "AcquireSRWLockExclusive",
                                        "ReleaseSRWLockExclusive"}));
}

// The failed read still ends with exactly one acquire and one release.
TEST_F(ConsoleInTest, AFailingReadCannotReadKeysAndReleasesTheLock) {
    console.readErrors = 1;
    ExpectFailure([] { ConsoleIn::ReadKeyHidden(); }, FailureKind::InvalidOperation,
                  L"Cannot read keys because the process has no console or its console input is redirected.", 0,
                  L"ConsoleIn.ReadKeyHidden");
    EXPECT_EQ(fake.Count("AcquireSRWLockExclusive"), 1);
    EXPECT_EQ(fake.Count("ReleaseSRWLockExclusive"), 1);
}

// Both calls raise for key 0x100, and the acquires and releases stay balanced. 0xFF, the top of
// the range, is still accepted.
TEST_F(ConsoleInTest, VirtualKeysAbove255AreOutOfRange) {
    console.input = {KeyRecord(true, 0x100, L'x', 0, 2)};
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ExpectFailure([] { ConsoleIn::ReadKeyHidden(); }, FailureKind::ArgumentOutOfRange,
                      L"Console key values must be between 0 and 255 inclusive.", 0, L"ConsoleIn.ReadKeyHidden");
    }
    EXPECT_EQ(fake.Count("AcquireSRWLockExclusive"), fake.Count("ReleaseSRWLockExclusive"));
    console.input = {KeyRecord(true, 0xFF, L'y')};
    EXPECT_EQ(ConsoleIn::ReadKeyHidden().VirtualKey, 0xFF);
}

}  // namespace
}  // namespace brimvale
