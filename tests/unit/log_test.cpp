/*
 * Tests Log::Woeps, the error stop, on a FakeConsole over FakeWin32. The error stop writes the
 * text as a dark red line on whichever of standard output or standard error has readable colours,
 * then puts the earlier colours back. It then drains pending console input, waits for one new key
 * and ends the process with 0xFFFFFFFE. Each test shapes the console (colours, file type, queued
 * records, injected errors) and checks the console's event list, the order of recorded calls and
 * how many reads happened. The wait is skipped when standard input is not a console, and a failed
 * attribute read, write or input read still lets the process end.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_out.h"
#include "fake_console.h"
#include "fake_win32.h"

namespace brimvale {
namespace {

using testing::FakeConsole;
using testing::FakeWin32;
using testing::KeyRecord;
using testing::kStdErr;
using testing::kStdOut;
using testing::OtherRecord;

constexpr UINT kExitCode = 0xFFFFFFFE;

// The error stop on a fake console. The output channel already exists, as it does after the launcher's first
// lines, so the calls seen are the error stop's own.
class ErrorStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A key that arrives only after the drain; the final wait consumes it, which tests check
        // by finding later empty.
        console.later = {KeyRecord(true, VK_SPACE, L' ')};
        ConsoleOut::Flush();
        fake.calls.clear();
    }

    // Runs the error stop and gives the exit code it ended the process with.
    UINT Woeps(std::wstring_view text = L"Woeps") {
        // ExitCodeOf runs the error stop and returns the code of its exit. The check below makes
        // sure the process was ended exactly once.
        UINT code = testing::ExitCodeOf([&] { Log::Woeps(text); });
        EXPECT_EQ(fake.exitCodes, std::vector<UINT>{code});
        return code;
    }

    testing::ConsoleStateReset state;
    FakeWin32 fake;
    FakeConsole console{fake};
};

// before is the attribute already on the console. whileWritten and after are the values, as four
// hex digits, expected during the write and afterwards.
struct AttributeCase {
    WORD before;
    std::string whileWritten;
    std::string after;
};

class ErrorStopColours : public ErrorStopTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ErrorStopColours, LineInDarkRedThenTheColoursFromBeforeThenTheWait) {
    const AttributeCase& c = GetParam();
    console.OnConsole(c.before);
    EXPECT_EQ(Woeps(L"Woeps de map"), kExitCode);
    EXPECT_EQ(console.events,
              (std::vector<std::string>{"attr " + c.whileWritten, "write Woeps de map\r\n", "attr " + c.after}));
    // The order matters. Attributes are read before the red is set and restored after the write.
    // Only then is input checked for being a console, peeked for the drain, and read once for the
    // final key before ExitProcess.
    EXPECT_EQ(fake.SignificantCalls(),
              (std::vector<std::string>{"GetStdHandle", "GetConsoleScreenBufferInfo", "GetStdHandle",
                                        "SetConsoleTextAttribute", "WriteFile", "GetStdHandle",
                                        "SetConsoleTextAttribute", "GetStdHandle", "GetFileType", "GetConsoleMode",
                                        "GetStdHandle", "PeekConsoleInputW", "GetStdHandle", "ReadConsoleInputW",
                                        "ExitProcess"}));
}

// The low four bits become 4 while the line is written and the other bits stay, so 0x1F gives 0014
// and 0x4007 gives 4004. Afterwards the earlier value returns, with 0x4007 expected back as 0007.
INSTANTIATE_TEST_SUITE_P(Attributes, ErrorStopColours,
                         ::testing::Values(AttributeCase{0x07, "0004", "0007"}, AttributeCase{0x1F, "0014", "001F"},
                                           AttributeCase{0xF0, "00F4", "00F0"},
                                           AttributeCase{0x4007, "4004", "0007"}),
                         [](const auto& info) { return "attributes" + testing::Hex4(info.param.before); });

TEST_F(ErrorStopTest, EveryLineOfALongTextIsRedUntilTheLastLineEnd) {
    console.OnConsole(0x07);
    // Long enough to need several writes; every event between the red and the restore must be a
    // write.
    std::wstring text = L"SystemError (5): No.\r\n   at ShellStart in a.cpp:line 1\r\n" + std::wstring(600, L'x');
    Woeps(text);
    ASSERT_GE(console.events.size(), 5u);
    EXPECT_EQ(console.events.front(), "attr 0004");
    EXPECT_EQ(console.events.back(), "attr 0007");
    for (std::size_t i = 1; i + 1 < console.events.size(); ++i) {
        EXPECT_EQ(console.events[i].rfind("write ", 0), 0u) << console.events[i];
    }
    // The text is ASCII, so widening each byte back matches what was written, plus the CRLF that
    // the error stop adds.
    EXPECT_EQ(console.output, std::string(text.begin(), text.end()) + "\r\n");
}

TEST_F(ErrorStopTest, OutputRedirectedWithErrorOnAConsole) {
    console.screenBuffers[kStdErr] = 0x1F;
    EXPECT_EQ(Woeps(), kExitCode);
    // Read from standard error, set on standard output (where it fails), the file gets plain text.
    EXPECT_EQ(console.infoHandles, (std::vector<HANDLE>{kStdOut, kStdErr}));
    EXPECT_EQ(console.events, (std::vector<std::string>{"attr 0014", "write Woeps\r\n", "attr 001F"}));
    EXPECT_EQ(console.output, "Woeps\r\n");
    EXPECT_EQ(fake.Count("ReadConsoleInputW"), 1);
}

TEST_F(ErrorStopTest, NoConsoleAtAll) {
    // Output goes to a disk file and input is no console, so only the write remains, with no
    // colours and no reads.
    console.fileType = FILE_TYPE_DISK;
    console.inputIsConsole = false;
    EXPECT_EQ(Woeps(), kExitCode);
    EXPECT_EQ(console.events, (std::vector<std::string>{"write Woeps\r\n"}));
    EXPECT_EQ(fake.Count("PeekConsoleInputW") + fake.Count("ReadConsoleInputW"), 0);
}

// Standard input that is no console: the line as usual, no wait, the same exit code.
struct NoWaitCase {
    const char* name;
    DWORD fileType;
};

class ErrorStopWithoutConsoleInput : public ErrorStopTest, public ::testing::WithParamInterface<NoWaitCase> {};

TEST_P(ErrorStopWithoutConsoleInput, SkipsTheWait) {
    console.OnConsole(0x07);
    console.fileType = GetParam().fileType;
    console.inputIsConsole = false;
    EXPECT_EQ(Woeps(), kExitCode);
    EXPECT_EQ(console.events, (std::vector<std::string>{"attr 0004", "write Woeps\r\n", "attr 0007"}));
    EXPECT_EQ(fake.Count("PeekConsoleInputW") + fake.Count("ReadConsoleInputW"), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ErrorStopWithoutConsoleInput,
                         ::testing::Values(NoWaitCase{"File", FILE_TYPE_DISK}, NoWaitCase{"Pipe", FILE_TYPE_PIPE},
                                           NoWaitCase{"Nul", FILE_TYPE_CHAR}, NoWaitCase{"None", FILE_TYPE_UNKNOWN}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorStopTest, TheDrainTakesEverythingWaitingBeforeTheFinalWait) {
    console.OnConsole(0x07);
    // Two presses typed while the launcher was at work, one of them standing for three, with their releases
    // and other traffic; the final wait must end only on the key typed afterwards.
    console.input = {KeyRecord(true, 'A', L'a'),  KeyRecord(false, 'A', L'a'), OtherRecord(FOCUS_EVENT),
                     KeyRecord(true, 'B', L'b', 0, 3), KeyRecord(false, 'B', L'b'), OtherRecord(MOUSE_EVENT)};
    // Releases, focus and mouse records are drained just like presses, and the press standing for
    // three is still a single record.
    EXPECT_EQ(Woeps(), kExitCode);
    EXPECT_TRUE(console.input.empty());
    EXPECT_TRUE(console.later.empty()) << "the final wait did not wait for a new key";
    // Seven records read in all: six waiting, one typed later.
    EXPECT_EQ(fake.Count("ReadConsoleInputW"), 7);
}

TEST_F(ErrorStopTest, AFailingWriteStillSetsTheColoursBackAndWaits) {
    // A disk-full write still counts as done: the colours are set back and the later key is
    // consumed by the wait.
    console.OnConsole(0x1F);
    console.writeError = ERROR_DISK_FULL;
    EXPECT_EQ(Woeps(), kExitCode);
    EXPECT_EQ(console.events, (std::vector<std::string>{"attr 0014", "write Woeps\r\n", "attr 001F"}));
    EXPECT_TRUE(console.later.empty());
}

TEST_F(ErrorStopTest, AnAttributeReadErrorStillWritesWaitsAndEnds) {
    // When the attribute read fails, no colour is set or restored, yet the line is written and the
    // wait still happens.
    console.inputInfoError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(Woeps(), kExitCode);
    EXPECT_EQ(console.events, (std::vector<std::string>{"write Woeps\r\n"}));
    EXPECT_TRUE(console.later.empty());
}

struct FailingReadCase {
    const char* name;
    bool keyWaiting;  // the failing read is the drain's, not the final wait's
};

class ErrorStopFailingRead : public ErrorStopTest, public ::testing::WithParamInterface<FailingReadCase> {};

TEST_P(ErrorStopFailingRead, EndsTheWait) {
    // A single failing read, whether in the drain or in the final wait, ends the waiting at once.
    // Only one ReadConsoleInputW happens, the lock is released as often as it was taken, and the
    // colours are already restored.
    console.OnConsole(0x07);
    if (GetParam().keyWaiting) console.input = {KeyRecord(true, 'A', L'a')};
    console.readErrors = 1;
    console.readError = ERROR_NOT_ENOUGH_MEMORY;
    EXPECT_EQ(Woeps(), kExitCode);
    EXPECT_EQ(fake.Count("ReadConsoleInputW"), 1);
    EXPECT_EQ(fake.Count("AcquireSRWLockExclusive"), fake.Count("ReleaseSRWLockExclusive"));
    EXPECT_EQ(console.events.back(), "attr 0007");
}

INSTANTIATE_TEST_SUITE_P(Reads, ErrorStopFailingRead,
                         ::testing::Values(FailingReadCase{"InTheDrain", true}, FailingReadCase{"FinalWait", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brimvale
