/*
 * Unit tests for ConsoleColours, run against a FakeWin32 and a FakeConsole that logs each
 * attribute write as an "attr XXXX" event and each handle asked for screen buffer info in
 * infoHandles. The tests fix which standard handle supplies the starting attribute word. They
 * check that the first good read is remembered and reused by later SetForeground and Reset calls,
 * and that colours outside 0 to 15 are refused before any system call. They also cover which read
 * errors are ignored and which become a SystemError failure.
 */
#include "console_colours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "fake_console.h"
#include "fake_win32.h"

namespace brimvale {
namespace {

using testing::FakeConsole;
using testing::FakeWin32;
using testing::kStdErr;
using testing::kStdIn;
using testing::kStdOut;

// Members are built in declaration order: state comes first, and console takes fake in its
// initialiser, so fake must be declared above console.
class ConsoleColoursTest : public ::testing::Test {
protected:
    testing::ConsoleStateReset state;
    FakeWin32 fake;
    FakeConsole console{fake};
};

// Which standard handle gives the attributes: the first that is a screen buffer, in the order output, error,
// input; the colour always goes to standard output.
struct SourceCase {
    const char* name;
    HANDLE out;
    std::vector<HANDLE> screenBuffers;
    std::vector<HANDLE> handlesAsked;
    bool colourSet;
};

class ConsoleColoursSource : public ConsoleColoursTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ConsoleColoursSource, FirstScreenBufferGivesTheWordAndOutputTakesTheColour) {
    const SourceCase& c = GetParam();
    console.out = c.out;
    // Any word stored under a handle makes that handle a screen buffer. 0x1F gives a known
    // background to check the written attribute against.
    for (HANDLE handle : c.screenBuffers) console.screenBuffers[handle] = 0x1F;
    ConsoleColours::SetForeground(ConsoleColours::kDarkRed);
    EXPECT_EQ(console.infoHandles, c.handlesAsked);
    std::vector<std::string> expected;
    // The expected 0x14 is 0x1F with its low four bits replaced by the dark red value: the 0x10
    // background stays and the foreground becomes 4.
    if (c.colourSet) expected.push_back("attr 0014");
    EXPECT_EQ(console.events, expected);
}

// Output, error and input are asked in that order until one is a screen buffer. A null output
// handle is still asked first. INVALID_HANDLE_VALUE stops before any handle is asked. With no
// screen buffer, all three are asked and nothing is set.
INSTANTIATE_TEST_SUITE_P(
    Handles, ConsoleColoursSource,
    ::testing::Values(SourceCase{"output", kStdOut, {kStdOut, kStdErr}, {kStdOut}, true},
                      SourceCase{"error", kStdOut, {kStdErr}, {kStdOut, kStdErr}, true},
                      SourceCase{"input", kStdOut, {kStdIn}, {kStdOut, kStdErr, kStdIn}, true},
                      SourceCase{"nullOutput", nullptr, {kStdErr}, {nullptr, kStdErr}, true},
                      SourceCase{"none", kStdOut, {}, {kStdOut, kStdErr, kStdIn}, false},
                      SourceCase{"invalidOutput", INVALID_HANDLE_VALUE, {kStdErr}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each change is built from the first word read, not from the last one written: 0x1F with 4 gives
// 0x14, with 2 gives 0x12, and Reset writes 0x1F back.
TEST_F(ConsoleColoursTest, LaterChangesKeepTheColoursOfTheFirstRead) {
    console.OnConsole(0x1F);
    ConsoleColours::SetForeground(4);
    ConsoleColours::SetForeground(2);
    ConsoleColours::Reset();
    EXPECT_EQ(console.events, (std::vector<std::string>{"attr 0014", "attr 0012", "attr 001F"}));
    EXPECT_EQ(console.screenBuffers[kStdOut], 0x1F);
}

// SetForeground keeps the high byte (0xC0F0 with 4 gives 0xC0F4), while Reset writes only the low
// byte of the remembered word, 0x00F0. Clearing the call log first shows that Reset reads nothing.
TEST_F(ConsoleColoursTest, ResetAfterARememberedReadAsksNothingAndClearsTheUpperBits) {
    console.OnConsole(0xC0F0);
    ConsoleColours::SetForeground(4);
    fake.calls.clear();
    ConsoleColours::Reset();
    EXPECT_EQ(fake.Count("GetConsoleScreenBufferInfo"), 0);
    EXPECT_EQ(console.events, (std::vector<std::string>{"attr C0F4", "attr 00F0"}));
}

// A first Reset reads and remembers 0x4007 and writes 0x0007. The second Reset ignores the changed
// console and reuses the remembered word, so only one handle is ever asked.
TEST_F(ConsoleColoursTest, ResetAloneReadsAndRemembersFirst) {
    console.OnConsole(0x4007);
    ConsoleColours::Reset();
    console.screenBuffers[kStdOut] = 0x0002;  // someone else changed the console meanwhile
    ConsoleColours::Reset();
    EXPECT_EQ(console.events, (std::vector<std::string>{"attr 0007", "attr 0007"}));
    EXPECT_EQ(console.infoHandles.size(), 1u);
}

// Each of the three operations asks all three handles: 3 × 3 = 9.
TEST_F(ConsoleColoursTest, WithoutAnyConsoleNothingIsSetOrReported) {
    ConsoleColours::Reset();
    ConsoleColours::SetForeground(4);
    ConsoleColours::Reset();
    EXPECT_EQ(fake.Count("SetConsoleTextAttribute"), 0);
    // Nothing was remembered, so each operation tried again.
    EXPECT_EQ(console.infoHandles.size(), 9u);
}

// Only error is a screen buffer, holding 0x07. Setting 4 gives 0x04, and Reset gives 0x07 again.
// Failing sets raise nothing, and the next operation still proceeds.
TEST_F(ConsoleColoursTest, AFailingSetIsIgnored) {
    console.screenBuffers[kStdErr] = 0x07;  // output redirected: its set fails
    ConsoleColours::SetForeground(4);
    ConsoleColours::Reset();
    EXPECT_EQ(console.events, (std::vector<std::string>{"attr 0004", "attr 0007"}));
}

// With no screen buffer, input is read last, and its error 5 becomes a SystemError. The trace
// holds the read routine, then the public entry point. Nothing is remembered, so the Reset pass
// reads again.
TEST_F(ConsoleColoursTest, AnotherErrorOfTheLastReadIsASystemError) {
    console.inputInfoError = ERROR_ACCESS_DENIED;
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "Reset" : "SetForeground");
        try {
            if (reset) {
                ConsoleColours::Reset();
            } else {
                ConsoleColours::SetForeground(4);
            }
            ADD_FAILURE() << "no failure raised";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind, FailureKind::SystemError);
            EXPECT_EQ(failure.errorNumber, 5);
            EXPECT_EQ(failure.Message(), L"System text 5.");
            ASSERT_EQ(failure.trace.size(), 2u);
            EXPECT_NE(failure.trace[0].find(L"ConsoleColours.ReadAttributes"), std::wstring::npos);
            EXPECT_NE(failure.trace[1].find(reset ? L"ConsoleColours.Reset" : L"ConsoleColours.SetForeground"),
                      std::wstring::npos);
        }
    }
    EXPECT_EQ(fake.Count("SetConsoleTextAttribute"), 0);
}

TEST_F(ConsoleColoursTest, OnlyTheLastReadsErrorCounts) {
    // The first two reads fail with something else; only the error right after the third decides.
    fake.GetConsoleScreenBufferInfo = [&](HANDLE handle, PCONSOLE_SCREEN_BUFFER_INFO) -> BOOL {
        // The input read, asked last, leaves ERROR_INVALID_HANDLE, which is treated as having no
        // console. The earlier access-denied errors are never raised.
        fake.lastError = handle == kStdIn ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED;
        return FALSE;
    };
    EXPECT_NO_THROW(ConsoleColours::SetForeground(4));
    EXPECT_EQ(fake.Count("SetConsoleTextAttribute"), 0);
}

// The message shows the refused value in decimal, so 0x104 reads as 260. An empty call log shows
// that the refusal comes before any system call.
TEST_F(ConsoleColoursTest, ColoursOutsideZeroToFifteenAreRefusedBeforeAnyCall) {
    const std::pair<int, std::wstring> rows[] = {
        {16, L"The value 16 is not one of the defined console colours."},
        {-1, L"The value -1 is not one of the defined console colours."},
        {0x104, L"The value 260 is not one of the defined console colours."},
        {0x7FFFFFFF, L"The value 2147483647 is not one of the defined console colours."},
    };
    for (const auto& [colour, message] : rows) {
        SCOPED_TRACE(colour);
        try {
            ConsoleColours::SetForeground(colour);
            ADD_FAILURE() << "colour accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind, FailureKind::InvalidArgument);
            EXPECT_EQ(failure.Message(), message);
        }
    }
    EXPECT_TRUE(fake.calls.empty());
}

// Both ends of the range replace all four foreground bits of 0x8A5C and keep the 0x8A50 above
// them.
TEST_F(ConsoleColoursTest, ZeroAndFifteenReplaceTheWholeForeground) {
    console.OnConsole(0x8A5C);
    ConsoleColours::SetForeground(0);
    ConsoleColours::SetForeground(15);
    EXPECT_EQ(console.events, (std::vector<std::string>{"attr 8A50", "attr 8A5F"}));
}

}  // namespace
}  // namespace brimvale
