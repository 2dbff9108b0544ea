/*
 * Scripts each system call a shell start makes. SetUp installs a handler on FakeWin32 for each,
 * and the public fields below serve as both the script a test sets before calling ShellStart and
 * the record it reads afterwards. GetProcAddress cannot hand out a lambda bound to the fixture, so
 * it hands out two WINAPI free functions that forward to the globals g_shell and g_describe. SetUp
 * fills those globals and TearDown empties them. The event, thread and wait calls are installed
 * only by OnShellThread, which a test calls before ShellStart.
 */
#pragma once
// A shell on top of FakeWin32 for the tests of the shell start, its binding, its thread and its errors.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "fake_win32.h"
#include "shell_binding.h"
#include "shell_start.h"

namespace brimvale::testing {

inline HMODULE const kShell32 = reinterpret_cast<HMODULE>(0x5000);
inline HMODULE const kKernel32 = reinterpret_cast<HMODULE>(0x6000);
inline HANDLE const kEvent = reinterpret_cast<HANDLE>(0x70);
inline HANDLE const kThread = reinterpret_cast<HANDLE>(0x74);
inline HANDLE const kProcess = reinterpret_cast<HANDLE>(0x78);

inline const std::wstring kPath = L"C:\\Program Files\\Orvane\\intern\\Wendrall.exe";

// The shell as the test scripts it; GetProcAddress hands out these two in place of the system's.
inline std::function<BOOL(SHELLEXECUTEINFOW*)> g_shell;
inline std::function<HRESULT(HANDLE, PCWSTR)> g_describe;
// Declared WINAPI to match the calling convention the entry types require. Each forwards to its
// global, so calling one while the global is empty throws std::bad_function_call.
inline BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOW* info) { return g_shell(info); }
inline HRESULT WINAPI FakeSetThreadDescription(HANDLE thread, PCWSTR name) { return g_describe(thread, name); }

template <class Function>
FARPROC AsProc(Function function) {
    // A function pointer reaches another function pointer type only through reinterpret_cast, and
    // the receiver must cast it back to its real type before calling it.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

inline constexpr const wchar_t* kNotSupported =
    L"Opening files through the shell is not supported on this platform.";

inline StartRequest LauncherRequest(const std::wstring& file = kPath) {
    StartRequest request;
    request.FileName = file;
    request.UseShell = true;
    request.Arguments = L"";
    return request;
}

// What the fake shell saw at the moment it was called.
struct ShellCallSeen {
    SHELLEXECUTEINFOW info{};
    std::wstring file;
    DWORD lastErrorOnEntry = 0;
    DWORD threadId = 0;
};

// A system whose shell32 loads and answers as scripted; the calling thread is a single-threaded apartment
// unless a test says otherwise. Thread calls run the shell thread synchronously inside ResumeThread.
class FakeShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called in both SetUp and TearDown so that no test starts with binding state left by
        // another.
        ResetShellBindingForTesting();
        fake.CoGetApartmentType = [this](APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
            *type = apartment;
            *qualifier = apartmentQualifier;
            return apartmentResult;
        };
        fake.SetThreadErrorMode = [this](DWORD mode, LPDWORD previous) {
            errorModes.push_back(mode);
            if (previous != nullptr) *previous = 0x10;
            return TRUE;
        };
        fake.LoadLibraryExW = [this](LPCWSTR name, HANDLE file, DWORD flags) -> HMODULE {
            EXPECT_EQ(file, nullptr);
            // Each SetThreadErrorMode call is recorded, so an odd count means a mode was set and
            // not yet restored. For example, set, load, restore gives a count of 1 at the load and
            // 2 after it.
            EXPECT_EQ(errorModes.size() % 2, 1u) << "loaded outside the quiet error mode";
            loads.emplace_back(name, flags);
            const std::size_t attempt = loads.size() - 1;
            // Read by attempt index, and attempts past the end succeed. With loadErrors = {5, 0},
            // the first load fails with 5 and every later one returns kShell32.
            const DWORD error = attempt < loadErrors.size() ? loadErrors[attempt] : 0;
            // The loader leaves values of its own behind even when it succeeds.
            fake.LastErrorHere() = error != 0 ? error : ERROR_MOD_NOT_FOUND;
            return error != 0 ? nullptr : kShell32;
        };
        fake.GetModuleHandleW = [](LPCWSTR name) {
            EXPECT_STREQ(name, L"kernel32.dll");
            return kKernel32;
        };
        fake.GetProcAddress = [this](HMODULE module, LPCSTR name) -> FARPROC {
            lookups.emplace_back(name);
            // Set on every lookup, whether the name is found or not, so code that reads the last
            // error after a successful lookup sees a stale value.
            fake.LastErrorHere() = ERROR_PROC_NOT_FOUND;
            if (module == kKernel32) {
                EXPECT_STREQ(name, "SetThreadDescription");
                // Setting describes to false makes SetThreadDescription look absent; changing
                // entryName does the same for the shell entry.
                return describes ? AsProc(&FakeSetThreadDescription) : nullptr;
            }
            EXPECT_EQ(module, kShell32);
            if (std::string(name) == entryName) return AsProc(&FakeShellExecuteEx);
            return nullptr;
        };
        g_shell = [this](SHELLEXECUTEINFOW* info) {
            ShellCallSeen call;
            call.info = *info;
            call.file = info->lpFile != nullptr ? info->lpFile : L"";
            // Taken before the script changes anything, so a test can check whether the caller
            // cleared the last error before the call.
            call.lastErrorOnEntry = fake.LastErrorHere();
            call.threadId = ::GetCurrentThreadId();
            shellCalls.push_back(call);
            // Runs inside the call, before the outputs are written, for tests that act while the
            // shell is busy.
            if (duringShell) duringShell();
            info->hInstApp = reinterpret_cast<HINSTANCE>(hInstApp);
            info->hProcess = process;
            // On success the last error is left as it was.
            if (!shellSucceeds) fake.LastErrorHere() = shellError;
            return shellSucceeds ? TRUE : FALSE;
        };
        g_describe = [this](HANDLE thread, PCWSTR name) {
            threadNames.emplace_back(thread, name);
            return S_OK;
        };
        fake.CloseHandle = [this](HANDLE handle) {
            closed.push_back(handle);
            return TRUE;
        };
        fake.GetCurrentDirectoryW = [this](DWORD size, LPWSTR buffer) -> DWORD {
            // Follows the system's size rule. With the 9-character default, a size of 9 returns 10
            // (the length with its terminator) and writes nothing, while a size of 10 copies the
            // text and returns 9.
            if (size <= currentDirectory.size()) return static_cast<DWORD>(currentDirectory.size() + 1);
            currentDirectory.copy(buffer, currentDirectory.size());
            buffer[currentDirectory.size()] = L'\0';
            return static_cast<DWORD>(currentDirectory.size());
        };
        fake.FormatMessageW = [this](DWORD flags, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD size,
                                     va_list*) -> DWORD {
            formatted.push_back(id);
            auto text = systemTexts.find(id);
            // Only listed texts are known, and only into a caller's buffer with room for the
            // terminator. An allocating request or a short buffer fails the same way as an unknown
            // id does.
            if (text == systemTexts.end() || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0 ||
                size <= text->second.size()) {
                fake.lastError = ERROR_MR_MID_NOT_FOUND;
                return 0;
            }
            text->second.copy(buffer, text->second.size());
            buffer[text->second.size()] = L'\0';
            return static_cast<DWORD>(text->second.size());
        };
    }

    void TearDown() override {
        ResetShellBindingForTesting();
        g_shell = nullptr;
        g_describe = nullptr;
    }

    // The caller is in the multi-threaded apartment; the shell thread runs inside ResumeThread.
    void OnShellThread() {
        apartment = APTTYPE_MTA;
        fake.CreateEventW = [](LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, LPCWSTR name) {
            EXPECT_EQ(security, nullptr);
            EXPECT_FALSE(initial);
            EXPECT_EQ(name, nullptr);
            static_cast<void>(manual);
            return kEvent;
        };
        fake.CreateThread = [this](LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE routine,
                                   LPVOID parameter, DWORD flags, LPDWORD id) -> HANDLE {
            EXPECT_EQ(security, nullptr);
            EXPECT_EQ(stack, 0u);
            creationFlags = flags;
            static_cast<void>(id);
            // With threadCreated false, creation fails and pending stays unset.
            if (!threadCreated) {
                fake.lastError = ERROR_NOT_ENOUGH_MEMORY;
                return nullptr;
            }
            // CreateThread only stores the routine. ResumeThread then runs it on the calling
            // thread and keeps its exit code, so ResumeThread must follow a successful
            // CreateThread or pending is empty.
            pending = [routine, parameter] { return routine(parameter); };
            return kThread;
        };
        fake.SetThreadPriority = [this](HANDLE thread, int priority) {
            EXPECT_EQ(thread, kThread);
            priorities.push_back(priority);
            return TRUE;
        };
        fake.ResumeThread = [this](HANDLE thread) -> DWORD {
            EXPECT_EQ(thread, kThread);
            threadExit = pending();
            return 1;
        };
        fake.CoInitializeEx = [this](LPVOID reserved, DWORD mode) {
            EXPECT_EQ(reserved, nullptr);
            EXPECT_EQ(mode, static_cast<DWORD>(COINIT_APARTMENTTHREADED));
            // Lets a test make the shell thread's apartment entry fail.
            return threadApartment;
        };
        fake.SetEvent = [this](HANDLE event) {
            EXPECT_EQ(event, kEvent);
            signalled = true;
            return TRUE;
        };
        fake.WaitForMultipleObjectsEx = [this](DWORD count, const HANDLE* handles, BOOL all, DWORD timeout,
                                               BOOL alertable) -> DWORD {
            EXPECT_FALSE(all);
            EXPECT_EQ(timeout, INFINITE);
            EXPECT_FALSE(alertable);
            waits.emplace_back(handles, handles + count);
            // After the push, waits.size() is this wait's 1-based number. Because at least one
            // wait is always recorded first, a scriptedWait of 0 never matches.
            if (waits.size() == scriptedWait) {
                fake.LastErrorHere() = scriptedError;
                return scriptedResult;
            }
            // The thread has already run to its end inside ResumeThread; a signal it gave comes first.
            return count == 2 && !signalled ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0;
        };
    }

    // Runs ShellStart and gives the Failure it raised; fails the test when it raised none.
    Failure FailureOf(const StartRequest& request) {
        // If ShellStart returns, the handle is released at the end of the try block and the test
        // is marked failed; the placeholder failure below only gives the caller a value.
        try {
            UniqueHandle process = ShellStart(request);
            ADD_FAILURE() << "no failure raised";
        } catch (const Failure& failure) {
            return failure;
        }
        return Failure(FailureKind::InvalidOperation, L"<none>");
    }

    // Returns the position of the first significant call with this name, or the count of those
    // calls when it is absent. An absent call therefore sorts after every present one, so a check
    // that A comes before B fails when A is missing.
    [[nodiscard]] std::size_t IndexOf(const std::string& name) const {
        std::vector<std::string> calls = fake.SignificantCalls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == name) return i;
        }
        return calls.size();
    }

    FakeWin32 fake;
    APTTYPE apartment = APTTYPE_STA;
    APTTYPEQUALIFIER apartmentQualifier = APTTYPEQUALIFIER_NONE;
    HRESULT apartmentResult = S_OK;
    std::vector<DWORD> errorModes;
    std::vector<std::pair<std::wstring, DWORD>> loads;
    std::vector<DWORD> loadErrors;  // one per load attempt, 0 for success
    std::vector<std::string> lookups;
    std::string entryName = "ShellExecuteExW";
    bool describes = true;
    std::vector<std::pair<HANDLE, std::wstring>> threadNames;

    BOOL shellSucceeds = TRUE;
    DWORD shellError = 0;
    INT_PTR hInstApp = 42;
    HANDLE process = kProcess;
    std::function<void()> duringShell;
    std::vector<ShellCallSeen> shellCalls;

    bool threadCreated = true;
    HRESULT threadApartment = S_OK;
    DWORD creationFlags = 0;
    std::vector<int> priorities;
    std::function<DWORD()> pending;
    // Keeps this starting value unless ResumeThread ran the thread's routine.
    DWORD threadExit = 0xFFFF;
    bool signalled = false;
    std::vector<std::vector<HANDLE>> waits;  // the handles of each wait, in order
    std::size_t scriptedWait = 0;            // 1: the first wait answers as scripted, 2: the second; 0: neither
    DWORD scriptedResult = WAIT_FAILED;
    DWORD scriptedError = 0;

    std::vector<HANDLE> closed;
    std::wstring currentDirectory = L"C:\\Orvane";
    // Keyed by system error number. An error that is not listed cannot be formatted, which lets a
    // test take the path where no text is found.
    std::map<DWORD, std::wstring> systemTexts = {
        {0, L"The operation completed successfully.\r\n"},
        {2, L"The system cannot find the file specified.\r\n"},
        {27, L"The drive cannot find the sector requested.\r\n"},
        {32, L"The process cannot access the file because it is being used by another process.\r\n"},
        {1155, L"No application is associated with the specified file for this operation.\r\n"},
        {1156, L"An error occurred in sending the command to the application.\r\n"},
        {1157, L"One of the library files needed to run this application cannot be found.\r\n"},
    };
    // The message ids that were asked for, in order, including those that found no text.
    std::vector<DWORD> formatted;
};

}  // namespace brimvale::testing
