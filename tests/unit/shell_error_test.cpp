/*
 * Checks how a refused shell launch becomes a Failure. Each table row scripts the fake shell's
 * last-error value and hInstApp, runs the request through FailureOf, and compares the kind, error
 * number, message and single-frame trace. Further tests pin down which working directory the
 * message names, and show that a failing directory read raises its own two-frame failure. They
 * also show that ShellErrorNumber prefers a nonzero last error over translating hInstApp. All
 * tests share the FakeShellTest fixture's scripted state, such as shellSucceeds, shellError,
 * hInstApp, formatted and fake.calls.
 */
#include "shell_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fake_shell.h"

namespace brimvale::testing {
namespace {

using ShellErrorTest = FakeShellTest;

// One refusal scenario: the scripted last error and hInstApp go in, and the expected kind, number
// and text come out. asksSystem says whether the text must come from a FormatMessageW call.
struct RefusalCase {
    const char* name;
    DWORD lastError;
    INT_PTR hInstApp;
    FailureKind kind;
    std::int32_t errorNumber;
    const wchar_t* errorText;  // null: the failure names no file
    bool asksSystem;
};

// Shared by both bad-image rows and by the row where last error 193 outweighs hInstApp 31. These
// rows expect no FormatMessageW call even though they carry text.
constexpr const wchar_t* kBadExe = L"The specified executable is not a valid application for this OS platform.";

// Rows with a zero last error take their number from hInstApp, so 31 gives 1155. A nonzero last
// error such as 193 is kept even alongside hInstApp 31. The "no text" row expects the hex
// fallback, since 1234567 is 0x12d687.
const RefusalCase kRefusalCases[] = {
    {"last error 2", 2, 42, FailureKind::SystemError, 2, L"The system cannot find the file specified.", true},
    {"no association", 0, 31, FailureKind::SystemError, 1155,
     L"No application is associated with the specified file for this operation.", true},
    {"sharing", 0, 26, FailureKind::SystemError, 32,
     L"The process cannot access the file because it is being used by another process.", true},
    {"DDE timeout", 0, 28, FailureKind::SystemError, 1156,
     L"An error occurred in sending the command to the application.", true},
    {"DDE busy", 0, 30, FailureKind::SystemError, 1156,
     L"An error occurred in sending the command to the application.", true},
    {"DLL not found", 0, 32, FailureKind::SystemError, 1157,
     L"One of the library files needed to run this application cannot be found.", true},
    {"27 is itself", 0, 27, FailureKind::SystemError, 27, L"The drive cannot find the sector requested.", true},
    {"no number at all", 0, 0, FailureKind::SystemError, 0, L"The operation completed successfully.", true},
    {"bad executable", 193, 0, FailureKind::SystemError, 193, kBadExe, false},
    {"machine type", 216, 0, FailureKind::SystemError, 216, kBadExe, false},
    {"hInstApp only matters without a last error", 193, 31, FailureKind::SystemError, 193, kBadExe, false},
    {"no text", 1234567, 0, FailureKind::SystemError, 1234567, L"Unknown error (0x12d687)", true},
    {"not implemented", 120, 0, FailureKind::NotSupported, 0, nullptr, false},
};

TEST_F(ShellErrorTest, RefusalsBecomeFailuresNamingFileDirectoryAndErrorText) {
    const std::wstring file = L"C:\\O r\\x.exe";
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        // The fixture's state persists across rows, so the captured formatting requests and the
        // call log are cleared before each one.
        formatted.clear();
        fake.calls.clear();
        shellSucceeds = FALSE;
        shellError = c.lastError;
        hInstApp = c.hInstApp;
        Failure failure = FailureOf(LauncherRequest(file));
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.errorNumber, c.errorNumber);
        // Every refusal carries this same result code, whatever its error number.
        EXPECT_EQ(failure.resultCode, static_cast<std::int32_t>(0x80004005));
        EXPECT_FALSE(failure.inner);
        if (c.errorText != nullptr) {
            // LauncherRequest sets no working directory, so the directory named here is the
            // fixture's current directory, read from the system.
            EXPECT_EQ(failure.Message(), L"An error occurred trying to start process 'C:\\O r\\x.exe' with working "
                                         L"directory 'C:\\Orvane'. " + std::wstring(c.errorText));
        } else {
            // A not-implemented refusal gets a fixed message and must not read the current
            // directory at all.
            EXPECT_EQ(failure.Message(), kNotSupported);
            EXPECT_EQ(fake.Count("GetCurrentDirectoryW"), 0);
        }
        EXPECT_EQ(fake.Count("FormatMessageW") > 0, c.asksSystem);
        if (c.asksSystem) {
            // The first formatting request must be for the failure's own number, for example 1155
            // in the no-association row.
            EXPECT_EQ(formatted.at(0), static_cast<DWORD>(c.errorNumber));
        }
        ASSERT_EQ(failure.trace.size(), 1u);
        // rfind at position 0 works as a starts-with test, so the line number after the prefix is
        // left unchecked.
        EXPECT_EQ(failure.trace[0].rfind(L"   at ShellStart in shell_start.cpp:line ", 0), 0u);
    }
}

// duringShell runs inside the shell call, so a directory read after the shell returns sees the
// moved directory rather than the one current when the request was made.
TEST_F(ShellErrorTest, TheFailureNamesTheDirectoryCurrentAtTheMomentOfTheFailure) {
    shellSucceeds = FALSE;
    shellError = ERROR_FILE_NOT_FOUND;
    duringShell = [this] { currentDirectory = L"D:\\Moved\\Elsewhere"; };
    Failure failure = FailureOf(LauncherRequest());
    EXPECT_NE(failure.Message().find(L"with working directory 'D:\\Moved\\Elsewhere'. "), std::wstring::npos);
}

TEST_F(ShellErrorTest, TheRequestsOwnWorkingDirectoryIsTheOneNamed) {
    shellSucceeds = FALSE;
    shellError = ERROR_FILE_NOT_FOUND;
    StartRequest request = LauncherRequest();
    request.WorkingDirectory = L"E:\\Work";
    Failure failure = FailureOf(request);
    EXPECT_NE(failure.Message().find(L"with working directory 'E:\\Work'. "), std::wstring::npos);
    // An explicit working directory is used as given, and the system is never asked for the
    // current one.
    EXPECT_EQ(fake.Count("GetCurrentDirectoryW"), 0);
}

// When GetCurrentDirectoryW fails, its error replaces the shell's. The result is kind InputOutput
// with number 5 and the system text stripped of its trailing CRLF. Its trace puts the reader's
// frame above ShellStart's.
TEST_F(ShellErrorTest, ADirectoryThatCannotBeReadRaisesItsOwnFailureThroughShellStart) {
    shellSucceeds = FALSE;
    shellError = ERROR_FILE_NOT_FOUND;
    fake.GetCurrentDirectoryW = [this](DWORD, LPWSTR) -> DWORD {
        fake.lastError = ERROR_ACCESS_DENIED;
        return 0;
    };
    systemTexts[ERROR_ACCESS_DENIED] = L"Access is denied.\r\n";
    Failure failure = FailureOf(LauncherRequest());
    EXPECT_EQ(failure.kind, FailureKind::InputOutput);
    EXPECT_EQ(failure.errorNumber, 5);
    EXPECT_EQ(failure.Message(), L"Access is denied.");
    ASSERT_EQ(failure.trace.size(), 2u);
    EXPECT_EQ(failure.trace[0].rfind(L"   at ReadCurrentDirectory in orvane.cpp:line ", 0), 0u);
    EXPECT_EQ(failure.trace[1].rfind(L"   at ShellStart in shell_start.cpp:line ", 0), 0u);
}

// --- The error number of a refusal: every answer of the shell's hInstApp ---

TEST(ShellErrorNumber, TakesTheLastErrorOrTranslatesHInstApp) {
    // One expected mapping from a last error and an hInstApp to the reported number.
    struct Row {
        std::int32_t lastError;
        INT_PTR hInstApp;
        std::int32_t number;
    };
    const Row rows[] = {
        {0, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {0, SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
        {0, SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
        {0, SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY},
        {0, SE_ERR_SHARE, ERROR_SHARING_VIOLATION},
        {0, SE_ERR_DDETIMEOUT, ERROR_DDE_FAIL},
        {0, SE_ERR_DDEFAIL, ERROR_DDE_FAIL},
        {0, SE_ERR_DDEBUSY, ERROR_DDE_FAIL},
        {0, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {0, SE_ERR_DLLNOTFOUND, ERROR_DLL_NOT_FOUND},
        // Any other value stands for itself.
        {0, 0, 0},
        {0, 4, 4},
        {0, 6, 6},
        {0, 7, 7},
        {0, 27, 27},
        {0, 33, 33},
        {0, -1, -1},
        // A last-error value wins over hInstApp.
        {ERROR_BAD_EXE_FORMAT, SE_ERR_NOASSOC, ERROR_BAD_EXE_FORMAT},
        {ERROR_FILE_NOT_FOUND, 42, ERROR_FILE_NOT_FOUND},
    };
    // ShellErrorNumber is called directly, with no fake shell involved.
    for (const Row& row : rows) {
        SCOPED_TRACE("last error " + std::to_string(row.lastError) + ", hInstApp " + std::to_string(row.hInstApp));
        EXPECT_EQ(ShellErrorNumber(row.lastError, row.hInstApp), row.number);
    }
}

}  // namespace
}  // namespace brimvale::testing
