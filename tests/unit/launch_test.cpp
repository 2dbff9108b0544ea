/*
 * Tests Launch::Wendrall and LaunchFailureLine against a FakeWin32 in which standard output is a
 * pipe that appends to the fixture's output string. ShellExecuteEx is reached through
 * LoadLibraryExW and GetProcAddress as FakeShellExecuteEx, which forwards to g_shell. SetUp
 * installs every fake, and each test sets fixture fields (shellError, process, failingWrites,
 * apartmentThrows) before running the launch. A successful run returns normally. A failing run
 * ends in the error stop, which FailureLine catches as FakeExit before it cuts the start line and
 * the final line break off the output. The last test checks the failure-line format on hand-built
 * Failure values, with no launch at all.
 */
#include "launch.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_out.h"
#include "failure.h"
#include "fake_win32.h"
#include "shell_binding.h"
#include "shell_start.h"

namespace brimvale {
namespace {

using testing::FakeExit;
using testing::FakeWin32;

// Made-up handle values that are compared only by identity: WriteFile checks that it got kOut, and
// CloseHandle records which handle was closed.
HANDLE const kOut = reinterpret_cast<HANDLE>(0x44);
HANDLE const kIn = reinterpret_cast<HANDLE>(0x48);
HANDLE const kErr = reinterpret_cast<HANDLE>(0x4C);
HMODULE const kShell32 = reinterpret_cast<HMODULE>(0x5000);
HANDLE const kProcess = reinterpret_cast<HANDLE>(0x78);

// The path handed to the launch. kStartLine and kRefusal both contain it verbatim, and the shell
// fake must receive it unchanged.
const std::wstring kPath = L"C:\\Program Files\\Orvane\\intern\\Wendrall.exe";
const std::string kStartLine = "Interne app starten.. C:\\Program Files\\Orvane\\intern\\Wendrall.exe\r\n";
// The text expected from a refused start: the path, the working directory that the
// GetCurrentDirectoryW fake reports, and the system text for code 2 without its trailing line
// break.
const std::wstring kRefusal =
    L"An error occurred trying to start process 'C:\\Program Files\\Orvane\\intern\\Wendrall.exe' with working "
    L"directory 'C:\\Orvane'. The system cannot find the file specified.";

// Set in SetUp and cleared in TearDown. The free function below is what GetProcAddress hands out,
// because a capturing lambda cannot serve as a WINAPI function pointer.
std::function<BOOL(SHELLEXECUTEINFOW*)> g_shell;
BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOW* info) { return g_shell(info); }

// Keeps only the low byte of each wide character, so it matches the narrow output only for ASCII
// text such as kRefusal.
std::string Narrow(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) bytes.push_back(static_cast<char>(c));
    return bytes;
}

// Counts overlapping matches, because the search resumes one past the last hit: "aaa" holds "aa"
// twice.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A run with standard output on a pipe and no console anywhere: the start line and any failure line end up
// in `output`. The calling thread is a single-threaded apartment, so the shell is called right here.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleOut::ResetForTesting();
        ResetShellBindingForTesting();
        // Output and input get their own handles; every other request, standard error included,
        // gets kErr.
        fake.GetStdHandle = [](DWORD which) {
            return which == STD_OUTPUT_HANDLE ? kOut : which == STD_INPUT_HANDLE ? kIn : kErr;
        };
        fake.GetConsoleOutputCP = [] { return 65001u; };
        // Zero-length writes succeed without using up a failure. The first failingWrites non-empty
        // writes fail with access denied and append nothing.
        fake.WriteFile = [this](HANDLE handle, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) -> BOOL {
            EXPECT_EQ(handle, kOut);
            if (size == 0) return TRUE;
            if (failingWrites > 0) {
                --failingWrites;
                fake.lastError = ERROR_ACCESS_DENIED;
                return FALSE;
            }
            output.append(static_cast<const char*>(data), size);
            *written = size;
            return TRUE;
        };
        // The console calls here and below fail with an invalid handle, so none of the standard
        // handles behaves as a console.
        fake.GetConsoleScreenBufferInfo = [this](HANDLE, PCONSOLE_SCREEN_BUFFER_INFO) {
            fake.lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        };
        fake.SetConsoleTextAttribute = [this](HANDLE, WORD) {
            fake.lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        };
        fake.GetFileType = [](HANDLE) { return static_cast<DWORD>(FILE_TYPE_PIPE); };
        fake.GetConsoleMode = [this](HANDLE, LPDWORD) {
            fake.lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        };
        fake.PeekConsoleInputW = [this](HANDLE, PINPUT_RECORD, DWORD, LPDWORD) {
            fake.lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        };
        fake.ReadConsoleInputW = [this](HANDLE, PINPUT_RECORD, DWORD, LPDWORD) {
            fake.lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        };

        // Reports the main single-threaded apartment. When apartmentThrows is set, it raises from
        // inside the launch, which is how the foreign-exception test injects its exceptions.
        fake.CoGetApartmentType = [this](APTTYPE* type, APTTYPEQUALIFIER* qualifier) -> HRESULT {
            if (apartmentThrows) apartmentThrows();
            *type = APTTYPE_MAINSTA;
            *qualifier = APTTYPEQUALIFIER_NONE;
            return S_OK;
        };
        fake.SetThreadErrorMode = [](DWORD, LPDWORD previous) {
            if (previous != nullptr) *previous = 0;
            return TRUE;
        };
        // Every library load and every symbol lookup resolve to FakeShellExecuteEx, so the shell
        // call lands in g_shell.
        fake.LoadLibraryExW = [](LPCWSTR, HANDLE, DWORD) { return kShell32; };
        fake.GetProcAddress = [](HMODULE, LPCSTR) {
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&FakeShellExecuteEx));
        };
        // Records the file, whether parameters were passed and the output as it stood at the call.
        // It then fills hProcess and succeeds, unless shellError is set, in which case that code
        // becomes the last error and the call fails.
        g_shell = [this](SHELLEXECUTEINFOW* info) {
            files.emplace_back(info->lpFile);
            parametersGiven.push_back(info->lpParameters != nullptr);
            outputBeforeShell = output;
            info->hProcess = process;
            if (shellError != 0) fake.lastError = shellError;
            return shellError == 0 ? TRUE : FALSE;
        };
        // Only records the handle; tests compare the list to see whether the started process
        // handle was closed.
        fake.CloseHandle = [this](HANDLE handle) {
            closed.push_back(handle);
            return TRUE;
        };
        // Follows the GetCurrentDirectoryW contract: a buffer that is too small gets back the
        // needed size including the NUL, otherwise the length without it.
        fake.GetCurrentDirectoryW = [](DWORD size, LPWSTR buffer) -> DWORD {
            const std::wstring directory = L"C:\\Orvane";
            if (size <= directory.size()) return static_cast<DWORD>(directory.size() + 1);
            directory.copy(buffer, directory.size());
            buffer[directory.size()] = L'\0';
            return static_cast<DWORD>(directory.size());
        };
        // Only message id 2, the value of ERROR_FILE_NOT_FOUND, has text. Any other id, or a
        // buffer with no room for the NUL, fails with ERROR_MR_MID_NOT_FOUND.
        fake.FormatMessageW = [this](DWORD, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD size, va_list*) -> DWORD {
            const std::wstring text = id == 2 ? L"The system cannot find the file specified.\r\n" : L"";
            if (text.empty() || size <= text.size()) {
                fake.lastError = ERROR_MR_MID_NOT_FOUND;
                return 0;
            }
            text.copy(buffer, text.size());
            buffer[text.size()] = L'\0';
            return static_cast<DWORD>(text.size());
        };
    }

    // Resets the shared console and shell-binding state again and drops g_shell, whose lambda
    // captures this fixture.
    void TearDown() override {
        ConsoleOut::ResetForTesting();
        ResetShellBindingForTesting();
        g_shell = nullptr;
    }

    // Runs the launch expecting the error stop; gives the failure line that it wrote.
    std::string FailureLine() {
        try {
            Launch::Wendrall(kPath);
            // Reaching this line means the launch returned instead of ending in the error stop.
            ADD_FAILURE() << "the launch returned";
        } catch (const FakeExit& exit) {
            // 0xFFFFFFFE is -2 seen as an unsigned exit code.
            EXPECT_EQ(exit.code, 0xFFFFFFFEu);
        }
        // The WriteFile fake counts failingWrites down to zero, so after a run it is the
        // start-line check that decides. When the start line's write failed, output holds only the
        // failure line.
        const std::string prefix = failingWrites == 0 && output.rfind(kStartLine, 0) == 0 ? kStartLine : "";
        std::string line = output.substr(prefix.size());
        EXPECT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        return line.substr(0, line.size() - 2);
    }

    FakeWin32 fake;
    std::string output;
    int failingWrites = 0;
    DWORD shellError = 0;
    // The handle the shell fake returns in hProcess; null stands for a start that yields no
    // process handle.
    HANDLE process = kProcess;
    std::function<void()> apartmentThrows;
    std::vector<std::wstring> files;
    std::vector<bool> parametersGiven;
    std::string outputBeforeShell;
    std::vector<HANDLE> closed;
};

TEST_F(LaunchTest, AnnouncesTheStartThenHandsThePathToTheShellUnchanged) {
    Launch::Wendrall(kPath);
    EXPECT_EQ(output, kStartLine);
    EXPECT_EQ(outputBeforeShell, kStartLine) << "the start line is out before the shell is asked";
    EXPECT_EQ(files, std::vector<std::wstring>{kPath});
    EXPECT_EQ(parametersGiven, std::vector<bool>{false});
    EXPECT_TRUE(fake.exitCodes.empty());
    // Nobody watches the started application.
    EXPECT_EQ(closed, std::vector<HANDLE>{kProcess});
}

TEST_F(LaunchTest, SuccessWithoutAProcessReturnsNormally) {
    // With no process handle there is nothing to close, and the launch still returns normally.
    process = nullptr;
    Launch::Wendrall(kPath);
    EXPECT_EQ(output, kStartLine);
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(fake.exitCodes.empty());
}

TEST_F(LaunchTest, ARefusalShowsDescriptionAndMessageAndEndsWithMinusTwo) {
    shellError = ERROR_FILE_NOT_FOUND;
    const std::string line = FailureLine();
    EXPECT_EQ(output.rfind(kStartLine, 0), 0u) << "the start line comes first";
    const std::string refusal = Narrow(kRefusal);
    const std::string head = "Woeps kon intern app niet starten... SystemError (2): " + refusal +
                             "\r\n   at ShellStart in shell_start.cpp:line ";
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_NE(line.find("\r\n   at Launch.Wendrall in launch.cpp:line "), std::string::npos) << line;
    // The three characters before the final message are the " | " separator that LaunchFailureLine
    // puts after the trace.
    EXPECT_EQ(line.substr(line.size() - refusal.size() - 3), " | " + refusal);
    EXPECT_EQ(Occurrences(line, refusal), 2u);
    EXPECT_EQ(Occurrences(line, "\r\n"), 2u) << "one line break before each of the two trace lines";
    EXPECT_EQ(fake.exitCodes, std::vector<UINT>{0xFFFFFFFEu});
}

TEST_F(LaunchTest, AFailedStartLineIsCaughtTooAndTracedThroughEveryRoutine) {
    // Only the first write fails, so the start line is lost but the failure line itself gets
    // written. The write error becomes AccessDenied, traced through ConsoleOut.WriteLine, Log.Info
    // and Launch.Wendrall in that order.
    failingWrites = 1;
    const std::string line = FailureLine();
    EXPECT_TRUE(files.empty()) << "nothing is sent to the shell";
    const std::string message = "Access to the path is denied.";
    const std::string head =
        "Woeps kon intern app niet starten... AccessDenied: " + message + "\r\n   at ConsoleOut.WriteLine in ";
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    const std::size_t log = line.find("\r\n   at Log.Info in ");
    const std::size_t launch = line.find("\r\n   at Launch.Wendrall in launch.cpp:line ");
    EXPECT_NE(log, std::string::npos);
    EXPECT_NE(launch, std::string::npos);
    EXPECT_LT(log, launch);
    EXPECT_EQ(line.substr(line.size() - message.size() - 3), " | " + message);
}

struct ForeignCase {
    const char* name;
    void (*raise)();
    std::string expected;
};

// Each case throws a standard exception from CoGetApartmentType and gives the prefix the failure
// line must start with. bad_alloc becomes OutOfMemory with a fixed text, and runtime_error becomes
// InvalidOperation with its what() text.
const ForeignCase kForeignCases[] = {
    {"out of memory", [] { throw std::bad_alloc(); },
     "Woeps kon intern app niet starten... OutOfMemory: Insufficient memory to continue the execution of the "
     "program.\r\n   at Launch.Wendrall in launch.cpp:line "},
    {"other exception", [] { throw std::runtime_error("broken"); },
     "Woeps kon intern app niet starten... InvalidOperation: broken\r\n   at Launch.Wendrall in launch.cpp:line "},
};

TEST_F(LaunchTest, ExceptionsOfTheLanguageEndInTheErrorStopToo) {
    for (const ForeignCase& c : kForeignCases) {
        SCOPED_TRACE(c.name);
        // The fixture is set up once for the whole loop, so console state and output are cleared
        // by hand before each case.
        ConsoleOut::ResetForTesting();
        output.clear();
        apartmentThrows = c.raise;
        const std::string line = FailureLine();
        EXPECT_EQ(line.rfind(c.expected, 0), 0u) << line;
        // A language exception carries only the Launch.Wendrall trace line, hence a single line
        // break.
        EXPECT_EQ(Occurrences(line, "\r\n"), 1u);
    }
}

// The expected line is built from these parts in order: the prefix, the kind, the code in brackets
// for system errors, then ": " and the message when the message is not empty. Each trace line
// follows after a CRLF, and " | " plus the message comes last. An empty message drops the colon
// and leaves the line ending in the bar.
TEST(LaunchFailureLine, HoldsTheMessageTwiceOrEndsInTheBarWhenItIsEmpty) {
    Failure refused = Failure::SystemError(5, L"No.");
    refused.trace = {L"   at ShellStart in a.cpp:line 1", L"   at Launch.Wendrall in b.cpp:line 2"};
    EXPECT_EQ(LaunchFailureLine(refused),
              L"Woeps kon intern app niet starten... SystemError (5): No.\r\n   at ShellStart in a.cpp:line 1\r\n"
              L"   at Launch.Wendrall in b.cpp:line 2 | No.");

    Failure silent(FailureKind::InvalidOperation, L"");
    silent.trace = {L"   at Launch.Wendrall in b.cpp:line 2"};
    EXPECT_EQ(LaunchFailureLine(silent),
              L"Woeps kon intern app niet starten... InvalidOperation\r\n   at Launch.Wendrall in b.cpp:line 2 | ");
}

}  // namespace
}  // namespace brimvale
