#include "shell_start.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "fake_win32.h"

namespace brimvale {
namespace {

using testing::FakeWin32;

HMODULE const kShell32 = reinterpret_cast<HMODULE>(0x5000);
HMODULE const kKernel32 = reinterpret_cast<HMODULE>(0x6000);
HANDLE const kEvent = reinterpret_cast<HANDLE>(0x70);
HANDLE const kThread = reinterpret_cast<HANDLE>(0x74);
HANDLE const kProcess = reinterpret_cast<HANDLE>(0x78);

const std::wstring kPath = L"C:\\Program Files\\Orvane\\intern\\Wendrall.exe";

// The shell as the test scripts it; GetProcAddress hands out these two in place of the system's.
std::function<BOOL(SHELLEXECUTEINFOW*)> g_shell;
std::function<HRESULT(HANDLE, PCWSTR)> g_describe;
BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOW* info) { return g_shell(info); }
HRESULT WINAPI FakeSetThreadDescription(HANDLE thread, PCWSTR name) { return g_describe(thread, name); }

template <class Function>
FARPROC AsProc(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

StartRequest LauncherRequest(const std::wstring& file = kPath) {
    StartRequest request;
    request.FileName = file;
    request.UseShell = true;
    request.Arguments = L"";
    return request;
}

// What the fake shell saw at the moment it was called.
struct ShellCall {
    SHELLEXECUTEINFOW info{};
    std::wstring file;
    DWORD lastErrorOnEntry = 0;
    DWORD threadId = 0;
};

// A system whose shell32 loads and answers as scripted; the calling thread is a single-threaded apartment
// unless a test says otherwise. Thread calls run the shell thread synchronously inside ResumeThread.
class ShellStartTest : public ::testing::Test {
protected:
    void SetUp() override {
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
            EXPECT_EQ(errorModes.size() % 2, 1u) << "loaded outside the quiet error mode";
            loads.emplace_back(name, flags);
            const std::size_t attempt = loads.size() - 1;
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
            fake.LastErrorHere() = ERROR_PROC_NOT_FOUND;
            if (module == kKernel32) {
                EXPECT_STREQ(name, "SetThreadDescription");
                return describes ? AsProc(&FakeSetThreadDescription) : nullptr;
            }
            EXPECT_EQ(module, kShell32);
            if (std::string(name) == entryName) return AsProc(&FakeShellExecuteEx);
            return nullptr;
        };
        g_shell = [this](SHELLEXECUTEINFOW* info) {
            ShellCall call;
            call.info = *info;
            call.file = info->lpFile != nullptr ? info->lpFile : L"";
            call.lastErrorOnEntry = fake.LastErrorHere();
            call.threadId = ::GetCurrentThreadId();
            shellCalls.push_back(call);
            if (duringShell) duringShell();
            info->hInstApp = reinterpret_cast<HINSTANCE>(hInstApp);
            info->hProcess = process;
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
            if (size <= currentDirectory.size()) return static_cast<DWORD>(currentDirectory.size() + 1);
            currentDirectory.copy(buffer, currentDirectory.size());
            buffer[currentDirectory.size()] = L'\0';
            return static_cast<DWORD>(currentDirectory.size());
        };
        fake.FormatMessageW = [this](DWORD flags, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD size,
                                     va_list*) -> DWORD {
            formatted.push_back(id);
            auto text = systemTexts.find(id);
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
            if (!threadCreated) {
                fake.lastError = ERROR_NOT_ENOUGH_MEMORY;
                return nullptr;
            }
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
            return threadApartment;
        };
        fake.SetEvent = [](HANDLE event) {
            EXPECT_EQ(event, kEvent);
            return TRUE;
        };
        fake.WaitForSingleObject = [](HANDLE event, DWORD timeout) -> DWORD {
            EXPECT_EQ(event, kEvent);
            EXPECT_EQ(timeout, INFINITE);
            return WAIT_OBJECT_0;
        };
        fake.WaitForMultipleObjectsEx = [](DWORD count, const HANDLE* handles, BOOL all, DWORD timeout,
                                           BOOL alertable) -> DWORD {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(handles[0], kThread);
            EXPECT_FALSE(all);
            EXPECT_EQ(timeout, INFINITE);
            EXPECT_FALSE(alertable);
            return WAIT_OBJECT_0;
        };
    }

    // Runs ShellStart and gives the Failure it raised; fails the test when it raised none.
    Failure FailureOf(const StartRequest& request) {
        try {
            UniqueHandle process = ShellStart(request);
            ADD_FAILURE() << "no failure raised";
        } catch (const Failure& failure) {
            return failure;
        }
        return Failure(FailureKind::InvalidOperation, L"<none>");
    }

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
    std::vector<ShellCall> shellCalls;

    bool threadCreated = true;
    HRESULT threadApartment = S_OK;
    DWORD creationFlags = 0;
    std::vector<int> priorities;
    std::function<DWORD()> pending;
    DWORD threadExit = 0xFFFF;

    std::vector<HANDLE> closed;
    std::wstring currentDirectory = L"C:\\Orvane";
    std::map<DWORD, std::wstring> systemTexts = {
        {0, L"The operation completed successfully.\r\n"},
        {2, L"The system cannot find the file specified.\r\n"},
        {27, L"The drive cannot find the sector requested.\r\n"},
        {32, L"The process cannot access the file because it is being used by another process.\r\n"},
        {1155, L"No application is associated with the specified file for this operation.\r\n"},
        {1156, L"An error occurred in sending the command to the application.\r\n"},
        {1157, L"One of the library files needed to run this application cannot be found.\r\n"},
    };
    std::vector<DWORD> formatted;
};

TEST_F(ShellStartTest, LauncherRequestReachesTheShellAsItsOwnRecord) {
    UniqueHandle result = ShellStart(LauncherRequest());
    ASSERT_EQ(shellCalls.size(), 1u);
    const SHELLEXECUTEINFOW& info = shellCalls[0].info;
#if defined(_WIN64)
    EXPECT_EQ(info.cbSize, 112u);
#else
    EXPECT_EQ(info.cbSize, 60u);
#endif
    EXPECT_EQ(info.fMask, 0x540u);
    EXPECT_EQ(info.hwnd, nullptr);
    EXPECT_EQ(info.lpVerb, nullptr);
    EXPECT_EQ(shellCalls[0].file, kPath) << "the path goes as it is: not quoted, not split";
    EXPECT_EQ(info.lpParameters, nullptr);
    EXPECT_EQ(info.lpDirectory, nullptr);
    EXPECT_EQ(info.nShow, SW_SHOWNORMAL);
    EXPECT_EQ(info.hInstApp, nullptr);
    EXPECT_EQ(info.lpIDList, nullptr);
    EXPECT_EQ(info.lpClass, nullptr);
    EXPECT_EQ(info.hkeyClass, nullptr);
    EXPECT_EQ(info.dwHotKey, 0u);
    EXPECT_EQ(info.hProcess, nullptr);
}

TEST_F(ShellStartTest, TheLastErrorIsStillZeroWhenTheShellRunsDespiteTheLoader) {
    UniqueHandle result = ShellStart(LauncherRequest());
    ASSERT_EQ(shellCalls.size(), 1u);
    EXPECT_EQ(shellCalls[0].lastErrorOnEntry, 0u);
}

struct RecordCase {
    const char* name;
    void (*change)(StartRequest&);
    ULONG mask;
    HWND hwnd;
    const wchar_t* verb;
    const wchar_t* parameters;
    const wchar_t* directory;
    int show;
};

HWND const kOwner = reinterpret_cast<HWND>(0x9A);

const RecordCase kRecordCases[] = {
    {"launcher", [](StartRequest&) {}, 0x540, nullptr, nullptr, nullptr, nullptr, SW_SHOWNORMAL},
    {"hidden", [](StartRequest& r) { r.Window = WindowStyle::Hidden; }, 0x540, nullptr, nullptr, nullptr, nullptr,
     SW_HIDE},
    {"minimised", [](StartRequest& r) { r.Window = WindowStyle::Minimised; }, 0x540, nullptr, nullptr, nullptr,
     nullptr, SW_SHOWMINIMIZED},
    {"maximised", [](StartRequest& r) { r.Window = WindowStyle::Maximised; }, 0x540, nullptr, nullptr, nullptr,
     nullptr, SW_SHOWMAXIMIZED},
    {"unknown style", [](StartRequest& r) { r.Window = static_cast<WindowStyle>(9); }, 0x540, nullptr, nullptr,
     nullptr, nullptr, SW_SHOWNORMAL},
    {"texts", [](StartRequest& r) {
         r.Verb = L"runas";
         r.Arguments = L"-a \"b c\"";
         r.WorkingDirectory = L"D:\\Work";
     },
     0x540, nullptr, L"runas", L"-a \"b c\"", L"D:\\Work", SW_SHOWNORMAL},
    {"error dialog", [](StartRequest& r) {
         r.ErrorDialog = true;
         r.ErrorDialogOwner = kOwner;
     },
     0x140, kOwner, nullptr, nullptr, nullptr, SW_SHOWNORMAL},
    {"owner without dialog", [](StartRequest& r) { r.ErrorDialogOwner = kOwner; }, 0x540, nullptr, nullptr, nullptr,
     nullptr, SW_SHOWNORMAL},
    {"argument list", [](StartRequest& r) {
         r.ArgumentList = std::vector<std::wstring>{L"plain", L"a b", L"say \"hi\"", L"C:\\dir\\", L"x y\\", L""};
     },
     0x540, nullptr, nullptr, LR"(plain "a b" "say \"hi\"" C:\dir\ "x y\\" "")", nullptr, SW_SHOWNORMAL},
};

TEST(ShellExecuteInfoFor, FillsTheRecordFromTheRequest) {
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.name);
        StartRequest request = LauncherRequest();
        c.change(request);
        const std::wstring parameters = ParameterText(request);
        const SHELLEXECUTEINFOW info = ShellExecuteInfoFor(request, parameters);
        EXPECT_EQ(info.cbSize, sizeof(SHELLEXECUTEINFOW));
        EXPECT_EQ(info.fMask, c.mask);
        EXPECT_EQ(info.hwnd, c.hwnd);
        auto same = [](const wchar_t* actual, const wchar_t* expected) {
            if (expected == nullptr) return actual == nullptr;
            return actual != nullptr && std::wstring(actual) == expected;
        };
        EXPECT_TRUE(same(info.lpVerb, c.verb));
        EXPECT_TRUE(same(info.lpParameters, c.parameters)) << (info.lpParameters ? "" : "(null)");
        EXPECT_TRUE(same(info.lpDirectory, c.directory));
        EXPECT_EQ(info.lpFile, request.FileName.c_str()) << "points at the request's own text";
        EXPECT_EQ(info.nShow, c.show);
    }
}

struct CheckCase {
    const char* name;
    void (*change)(StartRequest&);
    FailureKind kind;
    const wchar_t* message;
};

const CheckCase kCheckCases[] = {
    {"empty file, before every other check", [](StartRequest& r) {
         r.FileName.clear();
         r.RedirectStandardOutput = true;
         r.Environment = std::vector<std::wstring>{};
     },
     FailureKind::InvalidOperation, L"Cannot start process because a file name has not been provided."},
    {"input encoding", [](StartRequest& r) { r.StandardInputEncoding = 65001; }, FailureKind::InvalidOperation,
     L"A standard input encoding can be given only when standard input is redirected."},
    {"output encoding", [](StartRequest& r) { r.StandardOutputEncoding = 65001; }, FailureKind::InvalidOperation,
     L"A standard output encoding can be given only when standard output is redirected."},
    {"error encoding, before the argument check", [](StartRequest& r) {
         r.StandardErrorEncoding = 65001;
         r.Arguments = L"x";
         r.ArgumentList = std::vector<std::wstring>{L"y"};
     },
     FailureKind::InvalidOperation, L"A standard error encoding can be given only when standard error is redirected."},
    {"encoding of a redirected stream passes to the redirection check", [](StartRequest& r) {
         r.StandardOutputEncoding = 65001;
         r.RedirectStandardOutput = true;
     },
     FailureKind::InvalidOperation,
     L"A process started through the shell cannot have its standard streams redirected."},
    {"text and list of arguments", [](StartRequest& r) {
         r.Arguments = L"x";
         r.ArgumentList = std::vector<std::wstring>{L"y"};
         r.UserName = L"someone";
     },
     FailureKind::InvalidOperation, L"An argument text and an argument list cannot both be given."},
    {"user name", [](StartRequest& r) { r.UserName = L"someone"; }, FailureKind::InvalidOperation,
     L"A process started through the shell cannot run under another user name or password."},
    {"password, before the redirections", [](StartRequest& r) {
         r.Password = L"";
         r.RedirectStandardInput = true;
     },
     FailureKind::InvalidOperation,
     L"A process started through the shell cannot run under another user name or password."},
    {"standard input", [](StartRequest& r) { r.RedirectStandardInput = true; }, FailureKind::InvalidOperation,
     L"A process started through the shell cannot have its standard streams redirected."},
    {"standard error", [](StartRequest& r) { r.RedirectStandardError = true; }, FailureKind::InvalidOperation,
     L"A process started through the shell cannot have its standard streams redirected."},
    {"environment", [](StartRequest& r) { r.Environment = std::vector<std::wstring>{L"A=1"}; },
     FailureKind::InvalidOperation,
     L"A process started through the shell cannot be given an environment of its own."},
    {"shell off", [](StartRequest& r) { r.UseShell = false; }, FailureKind::NotSupported,
     L"Starting a process without the shell is not supported."},
};

TEST_F(ShellStartTest, RefusedRequestsNeverReachTheShell) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        StartRequest request = LauncherRequest();
        c.change(request);
        Failure failure = FailureOf(request);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.Message(), c.message);
        ASSERT_EQ(failure.trace.size(), 1u);
        EXPECT_EQ(failure.trace[0].rfind(L"   at ShellStart in shell_start.cpp:line ", 0), 0u);
        EXPECT_TRUE(fake.SignificantCalls().empty());
    }
}

TEST_F(ShellStartTest, AnEmptyUserNameIsNoUserName) {
    StartRequest request = LauncherRequest();
    request.UserName = L"";
    UniqueHandle result = ShellStart(request);
    EXPECT_EQ(shellCalls.size(), 1u);
}

struct ApartmentCase {
    const char* name;
    HRESULT result;
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    bool callsHere;
};

const ApartmentCase kApartmentCases[] = {
    {"STA", S_OK, APTTYPE_STA, APTTYPEQUALIFIER_NONE, true},
    {"main STA", S_OK, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE, true},
    {"neutral on STA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_STA, true},
    {"neutral on main STA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_MAINSTA, true},
    {"neutral on MTA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_MTA, false},
    {"neutral on implicit MTA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_IMPLICIT_MTA, false},
    {"MTA", S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_NONE, false},
    {"STA qualifier on an MTA", S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_NA_ON_STA, false},
    {"other type", S_OK, static_cast<APTTYPE>(7), APTTYPEQUALIFIER_NONE, false},
    {"COM not initialised", CO_E_NOTINITIALIZED, APTTYPE_STA, APTTYPEQUALIFIER_NONE, false},
    {"failed query", E_FAIL, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE, false},
};

TEST_F(ShellStartTest, OnlyASingleThreadedApartmentCallsOnTheCallingThread) {
    OnShellThread();
    for (const ApartmentCase& c : kApartmentCases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        apartmentResult = c.result;
        apartment = c.type;
        apartmentQualifier = c.qualifier;
        UniqueHandle result = ShellStart(LauncherRequest());
        EXPECT_EQ(fake.Count("CreateThread"), c.callsHere ? 0 : 1);
        EXPECT_EQ(fake.Count("CoInitializeEx"), c.callsHere ? 0 : 1);
    }
    EXPECT_EQ(shellCalls.size(), std::size(kApartmentCases));
}

TEST_F(ShellStartTest, FromTheMultiThreadedApartmentTheCallRunsOnAStartedShellThread) {
    OnShellThread();
    UniqueHandle result = ShellStart(LauncherRequest());
    EXPECT_EQ(creationFlags, 0x10004u);
    EXPECT_EQ(priorities, std::vector<int>{THREAD_PRIORITY_NORMAL});
    ASSERT_EQ(threadNames.size(), 1u);
    EXPECT_EQ(threadNames[0].first, kThread);
    EXPECT_EQ(threadNames[0].second, L"Brimvale shell start");
    EXPECT_EQ(threadExit, 0u);
    ASSERT_EQ(shellCalls.size(), 1u);
    EXPECT_EQ(shellCalls[0].lastErrorOnEntry, 0u);
    // Named and set to its priority while suspended; in its apartment and signalling before the shell is bound;
    // waited for to its start, then to its end.
    EXPECT_LT(IndexOf("GetModuleHandleW"), IndexOf("ResumeThread"));
    EXPECT_LT(IndexOf("CoInitializeEx"), IndexOf("SetEvent"));
    EXPECT_LT(IndexOf("SetEvent"), IndexOf("LoadLibraryExW"));
    EXPECT_LT(IndexOf("WaitForSingleObject"), IndexOf("WaitForMultipleObjectsEx"));
    EXPECT_EQ(result.get(), kProcess);
    EXPECT_EQ(closed, (std::vector<HANDLE>{kThread, kEvent}));
    result.reset();
    EXPECT_EQ(closed.back(), kProcess);
}

TEST_F(ShellStartTest, TheThreadStartsWithoutANameWhereTheSystemCannotGiveOne) {
    OnShellThread();
    describes = false;
    threadApartment = RPC_E_CHANGED_MODE;  // an apartment already there is good enough
    UniqueHandle result = ShellStart(LauncherRequest());
    EXPECT_TRUE(threadNames.empty());
    EXPECT_EQ(shellCalls.size(), 1u);
    EXPECT_EQ(result.get(), kProcess);
}

TEST_F(ShellStartTest, SuccessHandsOverTheProcessHandleWhichClosesWithItsOwner) {
    {
        UniqueHandle result = ShellStart(LauncherRequest());
        EXPECT_EQ(result.get(), kProcess);
        EXPECT_TRUE(closed.empty());
    }
    EXPECT_EQ(closed, std::vector<HANDLE>{kProcess});
}

TEST_F(ShellStartTest, SuccessWithoutAProcessGivesNoHandle) {
    process = nullptr;
    shellError = ERROR_FILE_NOT_FOUND;  // success is the return value alone
    {
        UniqueHandle result = ShellStart(LauncherRequest());
        EXPECT_FALSE(result);
    }
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(formatted.empty());
}

struct RefusalCase {
    const char* name;
    DWORD lastError;
    INT_PTR hInstApp;
    FailureKind kind;
    std::int32_t errorNumber;
    const wchar_t* errorText;  // null: the failure names no file
    bool asksSystem;
};

constexpr const wchar_t* kNotSupported = L"Opening files through the shell is not supported on this platform.";
constexpr const wchar_t* kBadExe = L"The specified executable is not a valid application for this OS platform.";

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

TEST_F(ShellStartTest, RefusalsBecomeFailuresNamingFileDirectoryAndErrorText) {
    const std::wstring file = L"C:\\O r\\x.exe";
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        formatted.clear();
        fake.calls.clear();
        shellSucceeds = FALSE;
        shellError = c.lastError;
        hInstApp = c.hInstApp;
        Failure failure = FailureOf(LauncherRequest(file));
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.errorNumber, c.errorNumber);
        EXPECT_EQ(failure.resultCode, static_cast<std::int32_t>(0x80004005));
        EXPECT_FALSE(failure.inner);
        if (c.errorText != nullptr) {
            EXPECT_EQ(failure.Message(), L"An error occurred trying to start process 'C:\\O r\\x.exe' with working "
                                         L"directory 'C:\\Orvane'. " + std::wstring(c.errorText));
        } else {
            EXPECT_EQ(failure.Message(), kNotSupported);
            EXPECT_EQ(fake.Count("GetCurrentDirectoryW"), 0);
        }
        EXPECT_EQ(fake.Count("FormatMessageW") > 0, c.asksSystem);
        if (c.asksSystem) {
            EXPECT_EQ(formatted.at(0), static_cast<DWORD>(c.errorNumber));
        }
        ASSERT_EQ(failure.trace.size(), 1u);
        EXPECT_EQ(failure.trace[0].rfind(L"   at ShellStart in shell_start.cpp:line ", 0), 0u);
    }
}

TEST_F(ShellStartTest, FailuresFromTheShellThreadAreRaisedOnceItHasEnded) {
    OnShellThread();
    shellSucceeds = FALSE;
    shellError = ERROR_FILE_NOT_FOUND;
    Failure failure = FailureOf(LauncherRequest());
    EXPECT_EQ(failure.kind, FailureKind::SystemError);
    EXPECT_EQ(failure.errorNumber, 2);
    EXPECT_LT(IndexOf("WaitForMultipleObjectsEx"), IndexOf("FormatMessageW"));
    EXPECT_LT(IndexOf("WaitForMultipleObjectsEx"), IndexOf("GetCurrentDirectoryW"));
    EXPECT_EQ(closed, (std::vector<HANDLE>{kThread, kEvent}));
}

TEST_F(ShellStartTest, TheFailureNamesTheDirectoryCurrentAtTheMomentOfTheFailure) {
    shellSucceeds = FALSE;
    shellError = ERROR_FILE_NOT_FOUND;
    duringShell = [this] { currentDirectory = L"D:\\Moved\\Elsewhere"; };
    Failure failure = FailureOf(LauncherRequest());
    EXPECT_NE(failure.Message().find(L"with working directory 'D:\\Moved\\Elsewhere'. "), std::wstring::npos);
}

TEST_F(ShellStartTest, TheRequestsOwnWorkingDirectoryIsTheOneNamed) {
    shellSucceeds = FALSE;
    shellError = ERROR_FILE_NOT_FOUND;
    StartRequest request = LauncherRequest();
    request.WorkingDirectory = L"E:\\Work";
    Failure failure = FailureOf(request);
    EXPECT_NE(failure.Message().find(L"with working directory 'E:\\Work'. "), std::wstring::npos);
    EXPECT_EQ(fake.Count("GetCurrentDirectoryW"), 0);
}

struct BindingCase {
    const char* name;
    std::vector<DWORD> loadErrors;
    std::string entryName;
    std::vector<DWORD> expectedFlags;
    std::vector<std::string> expectedLookups;
    bool reachesShell;
};

const BindingCase kBindingCases[] = {
    {"system copy", {}, "ShellExecuteExW", {0x800}, {"ShellExecuteExW"}, true},
    {"decorated name", {}, "_ShellExecuteExW@4", {0x800}, {"ShellExecuteExW", "_ShellExecuteExW@4"}, true},
    {"no entry", {}, "", {0x800}, {"ShellExecuteExW", "_ShellExecuteExW@4"}, false},
    {"search flags refused", {ERROR_INVALID_PARAMETER}, "ShellExecuteExW", {0x800, 0}, {"ShellExecuteExW"}, true},
    {"no library", {ERROR_MOD_NOT_FOUND}, "ShellExecuteExW", {0x800}, {}, false},
    {"no library on either try", {ERROR_INVALID_PARAMETER, ERROR_MOD_NOT_FOUND}, "ShellExecuteExW", {0x800, 0}, {},
     false},
};

TEST_F(ShellStartTest, TheShellIsBoundFromTheSystemsOwnLibraryOnly) {
    for (const BindingCase& c : kBindingCases) {
        SCOPED_TRACE(c.name);
        ResetShellBindingForTesting();
        loads.clear();
        lookups.clear();
        errorModes.clear();
        shellCalls.clear();
        loadErrors = c.loadErrors;
        entryName = c.entryName;
        if (c.reachesShell) {
            UniqueHandle result = ShellStart(LauncherRequest());
            ASSERT_EQ(shellCalls.size(), 1u);
            EXPECT_EQ(shellCalls[0].lastErrorOnEntry, 0u);
        } else {
            Failure failure = FailureOf(LauncherRequest());
            EXPECT_EQ(failure.kind, FailureKind::NotSupported);
            EXPECT_EQ(failure.Message(), kNotSupported);
            EXPECT_EQ(failure.errorNumber, 0);
            EXPECT_TRUE(shellCalls.empty());
        }
        std::vector<DWORD> flags;
        std::vector<DWORD> modes;
        for (const auto& [name, flag] : loads) {
            EXPECT_EQ(name, L"shell32.dll") << "never a path, never the launcher's own folder";
            flags.push_back(flag);
            modes.push_back(0x8001);
            modes.push_back(0x10);  // set back after each attempt
        }
        EXPECT_EQ(flags, c.expectedFlags);
        EXPECT_EQ(errorModes, modes);
        EXPECT_EQ(lookups, c.expectedLookups);
    }
}

TEST_F(ShellStartTest, TheShellIsBoundOncePerProcess) {
    UniqueHandle first = ShellStart(LauncherRequest());
    UniqueHandle second = ShellStart(LauncherRequest());
    EXPECT_EQ(loads.size(), 1u);
    EXPECT_EQ(lookups.size(), 1u);
    ASSERT_EQ(shellCalls.size(), 2u);
    EXPECT_EQ(shellCalls[1].lastErrorOnEntry, 0u);
}

TEST_F(ShellStartTest, NoThreadMeansOutOfMemory) {
    OnShellThread();
    threadCreated = false;
    Failure failure = FailureOf(LauncherRequest());
    EXPECT_EQ(failure.kind, FailureKind::OutOfMemory);
    EXPECT_EQ(failure.Message(), L"Insufficient memory to continue the execution of the program.");
    EXPECT_TRUE(shellCalls.empty());
    EXPECT_EQ(closed, std::vector<HANDLE>{kEvent});
    ASSERT_EQ(failure.trace.size(), 1u);
}

struct ApartmentFailureCase {
    const char* name;
    HRESULT result;
    FailureKind innerKind;
};

const ApartmentFailureCase kApartmentFailures[] = {
    {"not implemented", E_NOTIMPL, FailureKind::NotSupported},
    {"out of memory", E_OUTOFMEMORY, FailureKind::OutOfMemory},
    {"anything else", E_UNEXPECTED, FailureKind::OutOfMemory},
};

TEST_F(ShellStartTest, AShellThreadWithoutItsApartmentFailsToStart) {
    OnShellThread();
    for (const ApartmentFailureCase& c : kApartmentFailures) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        threadApartment = c.result;
        Failure failure = FailureOf(LauncherRequest());
        EXPECT_EQ(failure.kind, FailureKind::ThreadStart);
        EXPECT_EQ(failure.Message(), L"Thread failed to start.");
        ASSERT_TRUE(failure.inner);
        EXPECT_EQ(failure.inner->kind, c.innerKind);
        EXPECT_TRUE(shellCalls.empty());
        EXPECT_EQ(fake.Count("LoadLibraryExW"), 0);
        EXPECT_EQ(fake.Count("SetEvent"), 1) << "the caller is never left waiting";
        EXPECT_LT(IndexOf("CoInitializeEx"), IndexOf("SetEvent"));
        EXPECT_EQ(fake.Count("WaitForMultipleObjectsEx"), 1);
        EXPECT_EQ(threadExit, 1u);
    }
    EXPECT_EQ(FailureOf(LauncherRequest()).Describe().find(L"ThreadStart: Thread failed to start.\r\n ---> "), 0u);
}

// --- The error number of a refusal: every answer of the shell's hInstApp ---

TEST(ShellErrorNumber, TakesTheLastErrorOrTranslatesHInstApp) {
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
    for (const Row& row : rows) {
        SCOPED_TRACE("last error " + std::to_string(row.lastError) + ", hInstApp " + std::to_string(row.hInstApp));
        EXPECT_EQ(ShellErrorNumber(row.lastError, row.hInstApp), row.number);
    }
}

// --- The parameter text of an argument list ---

TEST(ParameterText, QuotesEachArgumentSoThatTheCommandLineGivesItBack) {
    struct Row {
        const wchar_t* name;
        std::vector<std::wstring> arguments;
        std::wstring text;
    };
    const Row rows[] = {
        {L"plain words stay bare", {L"plain", L"-x", L"C:\\dir"}, LR"(plain -x C:\dir)"},
        {L"an empty argument", {L""}, LR"("")"},
        {L"blanks and tabs", {L"a b", L"c\td"}, L"\"a b\" \"c\td\""},
        {L"an embedded quote", {L"say \"hi\""}, LR"("say \"hi\"")"},
        {L"a lone quote", {L"\""}, LR"("\"")"},
        {L"one backslash before a quote", {LR"(a\"b)"}, LR"("a\\\"b")"},
        {L"two backslashes before a quote", {LR"(a\\"b)"}, LR"("a\\\\\"b")"},
        {L"backslashes elsewhere stay single", {LR"(a\b c\\d)"}, LR"("a\b c\\d")"},
        {L"a trailing backslash of a bare argument", {LR"(C:\dir\)"}, LR"(C:\dir\)"},
        {L"a trailing backslash before the closing quote", {LR"(x y\)"}, LR"("x y\\")"},
        {L"two trailing backslashes", {LR"(x y\\)"}, LR"("x y\\\\")"},
        {L"all of them in one list", {L"a", L"", LR"(b "c\")"}, LR"(a "" "b \"c\\\"")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(row.name)));
        StartRequest request = LauncherRequest();
        request.ArgumentList = row.arguments;
        const std::wstring text = ParameterText(request);
        EXPECT_EQ(text, row.text);
        // The system's own splitting gives every argument back as it was.
        int count = 0;
        LPWSTR* split = ::CommandLineToArgvW((L"program " + text).c_str(), &count);
        ASSERT_NE(split, nullptr);
        const std::vector<std::wstring> back(split + 1, split + count);
        ::LocalFree(split);
        EXPECT_EQ(back, row.arguments);
    }
}

TEST(ParameterText, TheArgumentTextGoesAsItIs) {
    StartRequest request = LauncherRequest();
    request.Arguments = LR"(-a "b c" \")";
    EXPECT_EQ(ParameterText(request), LR"(-a "b c" \")");
    request.Arguments.clear();
    EXPECT_EQ(ParameterText(request), L"");
}

// --- The shell thread as a real thread ---

// A real event and a real thread behind the fake's calls. The test keeps its own copy of the thread's handle,
// so that it can wait for the thread after ShellStart has let go of its own, and can hold the thread at its
// apartment or inside the shell until it lets it go on.
class RealShellThreadTest : public ShellStartTest {
protected:
    enum class Hold { Nowhere, AtApartment, InShell };

    void SetUp() override {
        ShellStartTest::SetUp();
        apartment = APTTYPE_MTA;
        release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        mainWaits = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        fake.CreateEventW = [this](LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, LPCWSTR name) {
            event = ::CreateEventW(security, manual, initial, name);
            return event;
        };
        fake.CreateThread = [this](LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE routine,
                                   LPVOID parameter, DWORD flags, LPDWORD id) {
            HANDLE thread = ::CreateThread(security, stack, routine, parameter, flags, id);
            EXPECT_TRUE(::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &threadCopy, 0,
                                          FALSE, DUPLICATE_SAME_ACCESS));
            return thread;
        };
        fake.SetThreadPriority = [](HANDLE thread, int priority) { return ::SetThreadPriority(thread, priority); };
        fake.ResumeThread = [](HANDLE thread) { return ::ResumeThread(thread); };
        fake.CoInitializeEx = [this](LPVOID, DWORD mode) {
            apartmentThread = ::GetCurrentThreadId();
            apartmentMode = mode;
            if (hold == Hold::AtApartment) HoldHere();
            return S_OK;
        };
        fake.SetEvent = [this](HANDLE handle) {
            signalled = ::SetEvent(handle);
            return signalled;
        };
        fake.WaitForSingleObject = [this](HANDLE handle, DWORD timeout) -> DWORD {
            if (failingWait == 1) return Fail();
            return ::WaitForSingleObject(handle, timeout);
        };
        fake.WaitForMultipleObjectsEx = [this](DWORD count, const HANDLE* handles, BOOL all, DWORD timeout,
                                               BOOL alertable) -> DWORD {
            if (failingWait == 2) return Fail();
            ::SetEvent(mainWaits);
            return ::WaitForMultipleObjectsEx(count, handles, all, timeout, alertable);
        };
        fake.CloseHandle = [this](HANDLE handle) {
            if (handle == event) eventClosedAfterShell = !shellCalls.empty();
            return handle == kProcess ? TRUE : ::CloseHandle(handle);
        };
        // The record is read only once the thread goes on, so that what it sees is what the thread itself keeps.
        g_shell = [this](SHELLEXECUTEINFOW* info) {
            shellThread = ::GetCurrentThreadId();
            if (hold == Hold::InShell) HoldHere();
            // Going on only once the caller waits for the thread's end (or after a long while) gives a caller
            // that would not wait the time to show it.
            if (failingWait == 0) sawCallerWaiting = ::WaitForSingleObject(mainWaits, 30000) == WAIT_OBJECT_0;
            ShellCall call;
            call.file = info->lpFile != nullptr ? info->lpFile : L"";
            call.lastErrorOnEntry = fake.LastErrorHere();
            shellCalls.push_back(call);
            info->hInstApp = reinterpret_cast<HINSTANCE>(42);
            info->hProcess = kProcess;
            return TRUE;
        };
    }

    void TearDown() override {
        ::SetEvent(release);
        if (threadCopy != nullptr) {
            EXPECT_EQ(::WaitForSingleObject(threadCopy, 60000), WAIT_OBJECT_0);
            ::CloseHandle(threadCopy);
        }
        ::CloseHandle(release);
        ::CloseHandle(mainWaits);
        ShellStartTest::TearDown();
    }

    void HoldHere() { EXPECT_EQ(::WaitForSingleObject(release, 60000), WAIT_OBJECT_0); }

    DWORD Fail() {
        fake.lastError = waitError;
        return WAIT_FAILED;
    }

    // Lets the held thread go on and waits for its end.
    void LetTheThreadFinish() {
        ::SetEvent(release);
        ASSERT_NE(threadCopy, nullptr);
        EXPECT_EQ(::WaitForSingleObject(threadCopy, 60000), WAIT_OBJECT_0);
    }

    Hold hold = Hold::Nowhere;
    int failingWait = 0;  // 1: the wait for the thread's start, 2: the wait for its end
    DWORD waitError = 0;
    HANDLE release = nullptr;
    HANDLE mainWaits = nullptr;
    HANDLE event = nullptr;
    HANDLE threadCopy = nullptr;
    DWORD apartmentThread = 0;
    DWORD apartmentMode = 0;
    DWORD shellThread = 0;
    BOOL signalled = FALSE;
    bool sawCallerWaiting = false;
    bool eventClosedAfterShell = false;
};

TEST_F(RealShellThreadTest, ShellStartReturnsOnlyOnceTheShellThreadHasEnded) {
    UniqueHandle result = ShellStart(LauncherRequest());
    ASSERT_NE(threadCopy, nullptr);
    EXPECT_EQ(::WaitForSingleObject(threadCopy, 0), WAIT_OBJECT_0) << "the shell thread was still running";
    EXPECT_TRUE(sawCallerWaiting);
    ASSERT_EQ(shellCalls.size(), 1u);
    EXPECT_NE(shellThread, ::GetCurrentThreadId());
    EXPECT_EQ(apartmentThread, shellThread);
    EXPECT_EQ(apartmentMode, static_cast<DWORD>(COINIT_APARTMENTTHREADED));
    EXPECT_EQ(shellCalls[0].file, kPath);
    EXPECT_EQ(result.get(), kProcess);
}

TEST_F(RealShellThreadTest, AFailedWaitIsASystemErrorAndTheThreadKeepsItsCallUntilItIsDone) {
    struct Row {
        const char* name;
        int failingWait;
        Hold hold;
        DWORD error;
    };
    const Row rows[] = {
        {"the wait for the thread's start", 1, Hold::AtApartment, ERROR_INVALID_HANDLE},
        {"the wait for the thread's end", 2, Hold::InShell, ERROR_ACCESS_DENIED},
    };
    // Longer than any text kept inside a string object, so the path lives on the heap.
    const std::wstring path = L"C:\\Program Files\\Orvane\\" + std::wstring(80, L'p') + L"\\Wendrall.exe";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetShellBindingForTesting();
        ::ResetEvent(release);
        shellCalls.clear();
        threadCopy = nullptr;
        signalled = FALSE;
        eventClosedAfterShell = false;
        failingWait = row.failingWait;
        hold = row.hold;
        waitError = row.error;
        systemTexts[row.error] = L"System text " + std::to_wstring(row.error) + L".\r\n";

        auto request = std::make_unique<StartRequest>(LauncherRequest(path));
        Failure failure = FailureOf(*request);
        EXPECT_EQ(failure.kind, FailureKind::SystemError);
        EXPECT_EQ(failure.errorNumber, static_cast<std::int32_t>(row.error));
        EXPECT_EQ(failure.Message(), L"System text " + std::to_wstring(row.error) + L".");
        ASSERT_EQ(failure.trace.size(), 1u);
        EXPECT_EQ(failure.trace[0].rfind(L"   at ShellStart in shell_start.cpp:line ", 0), 0u);

        // The caller has gone and its request with it; the thread goes on with its own.
        request.reset();
        const std::vector<std::wstring> reuse(8, std::wstring(path.size(), L'#'));
        LetTheThreadFinish();
        EXPECT_TRUE(signalled) << "the start event was gone before the thread signalled it";
        ASSERT_EQ(shellCalls.size(), 1u);
        EXPECT_EQ(shellCalls[0].file, path);
        EXPECT_TRUE(eventClosedAfterShell) << "the call was freed before the thread was done with it";
        ::CloseHandle(threadCopy);
        threadCopy = nullptr;
    }
}

}  // namespace
}  // namespace brimvale
