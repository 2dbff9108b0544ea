/*
 * Tests the launcher's start sequence by running Brimvale::Main over a fake console and a scripted
 * file system. The tests cover the order of the output lines and the working-directory read, how
 * an unreadable directory, an exception of the language or a failing write ends the run, and which
 * candidate path is found, announced and handed to the shell. Every run must end through
 * ExitProcess, so RunMain returns the exit code the fake caught. The fixture's fields script the
 * file calls: directory and directoryError for the working directory, present and absentFor for
 * lookups, while queried keeps each path looked up, in order.
 */
#include "brimvale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_console.h"
#include "fake_shell.h"
#include "fake_win32.h"
#include "orvane.h"
#include "shell_binding.h"

namespace brimvale {
namespace {

using testing::FakeConsole;
using testing::FakeWin32;

// This is the exit code that the test names call minus two, held as an unsigned UINT.
constexpr UINT kExitFailure = 0xFFFFFFFE;

// These are the two lines written before the working directory is read, and they begin every
// expected output.
const std::string kFirstTwoLines =
    "----INIT----\r\n"
    "Copyright (c) 2026 Orvane. Alle rechten voorbehouden.\r\n";

// The start sequence on a fake console without console input, over a file system the test scripts.
class StartSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared state is reset before and after each test, so no run sees what an earlier run
        // left behind.
        Orvane::ResetForTesting();
        // The console starts with attributes 0x07, the value the error-line test expects to be set
        // back at the end.
        console.OnConsole(0x07);
        console.inputIsConsole = false;
        // This follows the size rule of GetCurrentDirectoryW. When the buffer is too small, the
        // needed size including the terminator comes back; otherwise the length without it. For
        // C:\Orvane, which is 9 units, a size of 9 or less gives 10 and a size of 10 gives 9.
        fake.GetCurrentDirectoryW = [this](DWORD size, LPWSTR buffer) -> DWORD {
            if (directoryError != 0) {
                fake.lastError = directoryError;
                return 0;
            }
            if (size <= directory.size()) return static_cast<DWORD>(directory.size() + 1);
            directory.copy(buffer, directory.size());
            buffer[directory.size()] = L'\0';
            return static_cast<DWORD>(directory.size());
        };
        // The full path is the path itself, returned with the same size rule.
        fake.GetFullPathNameW = [](LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR*) -> DWORD {
            std::wstring text(path);
            if (size <= text.size()) return static_cast<DWORD>(text.size() + 1);
            text.copy(buffer, text.size());
            buffer[text.size()] = L'\0';
            return static_cast<DWORD>(text.size());
        };
        // Setting the error mode always succeeds and reports 0 as the previous mode.
        fake.SetThreadErrorMode = [](DWORD, LPDWORD old) {
            if (old != nullptr) *old = 0;
            return TRUE;
        };
        // Every query is recorded. A path is found only when it is in present and its absentFor
        // count is used up. With a count of 1, the first query sees 1 > 0, drops the count to 0
        // and misses; the second sees 0 > 0 fail and finds the path.
        fake.GetFileAttributesExW = [this](LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID data) -> BOOL {
            queried.emplace_back(path);
            auto found = std::find_if(present.begin(), present.end(), [&](const auto& p) { return p.first == path; });
            auto late = absentFor.find(path);
            const bool notYet = late != absentFor.end() && late->second-- > 0;
            if (found == present.end() || notYet) {
                fake.lastError = ERROR_FILE_NOT_FOUND;
                return FALSE;
            }
            auto* record = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
            *record = WIN32_FILE_ATTRIBUTE_DATA{};
            record->dwFileAttributes = found->second;
            return TRUE;
        };
    }
    void TearDown() override { Orvane::ResetForTesting(); }

    static UINT RunMain() {
        return testing::ExitCodeOf([] { Brimvale::Main({L"--ignored", L"arguments"}); });
    }

    testing::ConsoleStateReset state;
    FakeWin32 fake;
    // The console is declared after fake because it is built on it.
    FakeConsole console{fake};
    std::wstring directory = L"C:\\Orvane";
    DWORD directoryError = 0;
    std::vector<std::pair<std::wstring, DWORD>> present;  // path and attributes
    std::map<std::wstring, int> absentFor;                // how many queries of a path miss it before it appears
    std::vector<std::wstring> queried;
};

TEST_F(StartSequenceTest, WorkingDirectoryIsReadAfterTheSecondLineAndBeforeTheThird) {
    std::vector<std::string> order;
    auto write = fake.WriteFile;
    // This wraps the console's WriteFile, so the output still reaches the fake console. Only
    // writes that carry bytes go into order.
    fake.WriteFile = [&](HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED o) {
        if (size > 0) order.emplace_back(static_cast<const char*>(data), size);
        return write(h, data, size, written, o);
    };
    auto read = fake.GetCurrentDirectoryW;
    fake.GetCurrentDirectoryW = [&](DWORD size, LPWSTR buffer) {
        order.emplace_back("<directory read>");
        return read(size, buffer);
    };
    // Nothing is present, so the run ends after the folder query with the failure code.
    EXPECT_EQ(RunMain(), kExitFailure);
    ASSERT_GE(order.size(), 4u);
    // Entries 0 and 1 are the first two lines, so the directory read falls between the second line
    // and the version line.
    EXPECT_EQ(order[2], "<directory read>");
    EXPECT_EQ(order[3], "Orvane - Brimvale 1.2.0\r\n");
    // The missing folder ends the search, so no candidate inside it is queried.
    EXPECT_EQ(queried, (std::vector<std::wstring>{L"C:\\Orvane\\intern"}));
}

TEST_F(StartSequenceTest, AnUnreadableWorkingDirectoryEndsTheRunBeforeAnyPathIsLookedAt) {
    // The code appears in the error line as its number, 3 for ERROR_PATH_NOT_FOUND.
    directoryError = ERROR_PATH_NOT_FOUND;
    EXPECT_EQ(RunMain(), kExitFailure);
    EXPECT_EQ(console.output,
              kFirstTwoLines +
                  "Woeps de werkmap kon niet gelezen worden.. (System text 3.) (probeer de app opnieuw te "
                  "starten..)\r\n");
    EXPECT_EQ(fake.Count("GetFullPathNameW"), 0);
    EXPECT_EQ(fake.Count("GetFileAttributesExW"), 0);
    // Shown like every error line: in dark red, the colours set back after it.
    EXPECT_NE(std::find(console.events.begin(), console.events.end(), "attr 0004"), console.events.end());
    EXPECT_EQ(console.events.back(), "attr 0007");
}

struct LanguageExceptionCase {
    const char* name;
    void (*raise)();
};

// This gives gtest the case's name to print for each parameter.
void PrintTo(const LanguageExceptionCase& c, std::ostream* out) { *out << c.name; }

class StartSequenceLanguageException : public StartSequenceTest,
                                       public ::testing::WithParamInterface<LanguageExceptionCase> {};

// No Failure but an exception of the language, raised outside the launch: Main must still end the run itself,
// not leave it to std::terminate.
TEST_P(StartSequenceLanguageException, RaisedWhileTheDirectoryIsReadEndsTheRunWithMinusTwoOnce) {
    // The scripted read throws the case's exception instead of setting a last-error value.
    fake.GetCurrentDirectoryW = [](DWORD, LPWSTR) -> DWORD {
        GetParam().raise();
        return 0;
    };
    EXPECT_EQ(RunMain(), kExitFailure);
    // There is exactly one exit code, so the run ended once and did not end again on the way out.
    EXPECT_EQ(fake.exitCodes, std::vector<UINT>{kExitFailure});
    // It ends there: no version line, no error line, no path looked at.
    EXPECT_EQ(console.output, kFirstTwoLines);
    EXPECT_EQ(fake.Count("GetFileAttributesExW"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, StartSequenceLanguageException,
    ::testing::Values(LanguageExceptionCase{"BadAlloc", [] { throw std::bad_alloc(); }},
                      LanguageExceptionCase{"LengthError", [] { throw std::length_error("wstring"); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutputFailureCase {
    const char* name;
    // The write with this number and every write after it fail. Writes that carry no bytes are not
    // counted.
    int failingWrite;  // 1-based among the writes that carry bytes
};

class StartSequenceOutputFailure : public StartSequenceTest,
                                   public ::testing::WithParamInterface<OutputFailureCase> {};

TEST_P(StartSequenceOutputFailure, AWriteFailingOutsideTheLaunchEndsTheRunWithMinusTwo) {
    int writes = 0;
    auto write = fake.WriteFile;
    fake.WriteFile = [&](HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED o) -> BOOL {
        if (size > 0 && ++writes >= GetParam().failingWrite) {
            fake.lastError = ERROR_DISK_FULL;
            return FALSE;
        }
        return write(h, data, size, written, o);
    };
    // With the folder present but no candidate, the sequence writes the first line, the second
    // line, the version line, the blank line and then the error line. That order is why cases 4
    // and 5 fall on the blank line and the error line.
    present = {{L"C:\\Orvane\\intern", FILE_ATTRIBUTE_DIRECTORY}};
    EXPECT_EQ(RunMain(), kExitFailure);
    EXPECT_EQ(fake.exitCodes, std::vector<UINT>{kExitFailure});
}

INSTANTIATE_TEST_SUITE_P(Writes, StartSequenceOutputFailure,
                         ::testing::Values(OutputFailureCase{"FirstLine", 1}, OutputFailureCase{"BlankLine", 4},
                                           OutputFailureCase{"ErrorLine", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartSequenceTest, ADirectoryNamedLikeTheFirstCandidateIsPassedOverAndTheThirdCheckRepeatsTheSecond) {
    // The first candidate exists but is a directory, so the search moves on. The second
    // candidate's path is then queried twice, once for the second candidate and once for the
    // third, and both queries miss.
    present = {{L"C:\\Orvane\\intern", FILE_ATTRIBUTE_DIRECTORY},
               {L"C:\\Orvane\\intern\\Wendrall.exe", FILE_ATTRIBUTE_DIRECTORY}};
    EXPECT_EQ(RunMain(), kExitFailure);
    EXPECT_EQ(queried, (std::vector<std::wstring>{L"C:\\Orvane\\intern", L"C:\\Orvane\\intern\\Wendrall.exe",
                                                  L"C:\\Orvane\\intern\\Wendrall.com",
                                                  L"C:\\Orvane\\intern\\Wendrall.com"}));
    EXPECT_NE(console.output.find("Woeps de Wendrall bestanden ontbreken.. (probeer de app opnieuw te "
                                  "installeren..)\r\n"),
              std::string::npos);
}

// Each case holds the scripted file system, the queries it should cause, the announcement line it
// should print and the path the shell should receive.
struct CandidateCase {
    const char* name;
    std::vector<std::pair<std::wstring, DWORD>> present;
    std::map<std::wstring, int> absentFor;
    std::vector<std::wstring> queried;
    const char* announcement;
    std::wstring launched;
};

void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.name; }

const std::wstring kFolder = L"C:\\Orvane\\intern";
const std::wstring kExe = L"C:\\Orvane\\intern\\Wendrall.exe";
const std::wstring kCom = L"C:\\Orvane\\intern\\Wendrall.com";

// A start that finds a candidate, with the shell of fake_shell.h called right on this thread (the main
// thread's apartment is single-threaded here).
class StartSequenceCandidate : public StartSequenceTest, public ::testing::WithParamInterface<CandidateCase> {
protected:
    void SetUp() override {
        StartSequenceTest::SetUp();
        ResetShellBindingForTesting();
        // The main thread reports a single-threaded apartment, so the shell call runs right here
        // and no shell thread is scripted.
        fake.CoGetApartmentType = [](APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
            *type = APTTYPE_MAINSTA;
            *qualifier = APTTYPEQUALIFIER_NONE;
            return S_OK;
        };
        // Loading the shell library and looking up its entry both succeed, and the lookup returns
        // the fake ShellExecuteEx.
        fake.LoadLibraryExW = [](LPCWSTR, HANDLE, DWORD) { return testing::kShell32; };
        fake.GetProcAddress = [](HMODULE, LPCSTR) { return testing::AsProc(&testing::FakeShellExecuteEx); };
        // Each launch records its file and hands back the fake process handle. CloseHandle then
        // checks that only this handle is closed.
        testing::g_shell = [this](SHELLEXECUTEINFOW* info) {
            launched.emplace_back(info->lpFile != nullptr ? info->lpFile : L"<null>");
            info->hProcess = testing::kProcess;
            return TRUE;
        };
        fake.CloseHandle = [](HANDLE handle) {
            EXPECT_EQ(handle, testing::kProcess);
            return TRUE;
        };
    }
    void TearDown() override {
        // The shell script and binding are cleared before the base teardown, the reverse of their
        // order in SetUp.
        testing::g_shell = nullptr;
        ResetShellBindingForTesting();
        StartSequenceTest::TearDown();
    }

    std::vector<std::wstring> launched;
};

TEST_P(StartSequenceCandidate, TheFirstCandidateFoundIsAnnouncedAndHandedToTheShell) {
    const CandidateCase& c = GetParam();
    present = c.present;
    absentFor = c.absentFor;
    EXPECT_EQ(RunMain(), 0u);
    EXPECT_EQ(fake.exitCodes, std::vector<UINT>{0});
    EXPECT_EQ(queried, c.queried);
    std::string path;
    // Each unit is narrowed to a char to match the byte output, which works because these paths
    // hold only ASCII.
    for (wchar_t unit : c.launched) path.push_back(static_cast<char>(unit));
    // After the version line and the blank line come the announcement and then the starting line
    // with the launched path.
    EXPECT_EQ(console.output, kFirstTwoLines + "Orvane - Brimvale 1.2.0\r\n \r\n" + c.announcement +
                                  "\r\nInterne app starten.. " + path + "\r\n");
    EXPECT_EQ(launched, std::vector<std::wstring>{c.launched});
}

// The third candidate has the second one's name in this build: only a file that appears between the two
// checks of that path is found by the third.
INSTANTIATE_TEST_SUITE_P(
    Candidates, StartSequenceCandidate,
    ::testing::Values(
        // The later candidates are there too: the first found wins.
        CandidateCase{"Windows",
                      {{kFolder, FILE_ATTRIBUTE_DIRECTORY},
                       {kExe, FILE_ATTRIBUTE_NORMAL},
                       {kCom, FILE_ATTRIBUTE_NORMAL}},
                      {},
                      {kFolder, kExe},
                      "Windows app gevonden.",
                      kExe},
        CandidateCase{"Linux",
                      {{kFolder, FILE_ATTRIBUTE_DIRECTORY}, {kCom, FILE_ATTRIBUTE_ARCHIVE}},
                      {},
                      {kFolder, kExe, kCom},
                      "Linux app gevonden.",
                      kCom},
        CandidateCase{"Macos",
                      {{kFolder, FILE_ATTRIBUTE_DIRECTORY}, {kCom, FILE_ATTRIBUTE_ARCHIVE}},
                      {{kCom, 1}},
                      {kFolder, kExe, kCom, kCom},
                      "Macos app gevonden.",
                      kCom}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brimvale
