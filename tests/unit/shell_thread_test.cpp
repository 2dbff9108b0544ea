#include "shell_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_shell.h"

namespace brimvale::testing {
namespace {

using ShellThreadTest = FakeShellTest;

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

TEST_F(ShellThreadTest, OnlyASingleThreadedApartmentCallsOnTheCallingThread) {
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

TEST_F(ShellThreadTest, FromTheMultiThreadedApartmentTheCallRunsOnAStartedShellThread) {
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
    // waited for to its start signal or its end, then to its end.
    EXPECT_LT(IndexOf("GetModuleHandleW"), IndexOf("ResumeThread"));
    EXPECT_LT(IndexOf("CoInitializeEx"), IndexOf("SetEvent"));
    EXPECT_LT(IndexOf("SetEvent"), IndexOf("LoadLibraryExW"));
    EXPECT_EQ(waits, (std::vector<std::vector<HANDLE>>{{kEvent, kThread}, {kThread}}));
    EXPECT_EQ(result.get(), kProcess);
    EXPECT_EQ(closed, (std::vector<HANDLE>{kThread, kEvent}));
    result.reset();
    EXPECT_EQ(closed.back(), kProcess);
}

TEST_F(ShellThreadTest, TheThreadStartsWithoutANameWhereTheSystemCannotGiveOne) {
    OnShellThread();
    describes = false;
    threadApartment = RPC_E_CHANGED_MODE;  // an apartment already there is good enough
    UniqueHandle result = ShellStart(LauncherRequest());
    EXPECT_TRUE(threadNames.empty());
    EXPECT_EQ(shellCalls.size(), 1u);
    EXPECT_EQ(result.get(), kProcess);
}

TEST_F(ShellThreadTest, FailuresFromTheShellThreadAreRaisedOnceItHasEnded) {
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

TEST_F(ShellThreadTest, NoThreadMeansOutOfMemory) {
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

TEST_F(ShellThreadTest, AShellThreadWithoutItsApartmentFailsToStart) {
    OnShellThread();
    for (const ApartmentFailureCase& c : kApartmentFailures) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        waits.clear();
        signalled = false;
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
        EXPECT_EQ(waits.size(), 2u) << "the thread signalled, so its end is waited for";
        EXPECT_EQ(threadExit, 1u);
    }
    EXPECT_EQ(FailureOf(LauncherRequest()).Describe().find(L"ThreadStart: Thread failed to start.\r\n ---> "), 0u);
}

// The failure of a thread that never came to its work: no inner failure, and traced at ShellStart.
void ExpectThreadFailedToStart(const Failure& failure) {
    EXPECT_EQ(failure.kind, FailureKind::ThreadStart);
    EXPECT_EQ(failure.Message(), L"Thread failed to start.");
    EXPECT_FALSE(failure.inner);
    ASSERT_EQ(failure.trace.size(), 1u);
    EXPECT_EQ(failure.trace[0].rfind(L"   at ShellStart in shell_start.cpp:line ", 0), 0u);
}

TEST_F(ShellThreadTest, AThreadThatCannotBeResumedFailedToStartAndIsNeverWaitedFor) {
    OnShellThread();
    fake.ResumeThread = [](HANDLE) { return static_cast<DWORD>(-1); };
    Failure failure = FailureOf(LauncherRequest());
    ExpectThreadFailedToStart(failure);
    EXPECT_EQ(fake.Count("WaitForMultipleObjectsEx"), 0);
    EXPECT_EQ(fake.Count("CoInitializeEx"), 0);
    EXPECT_TRUE(shellCalls.empty());
    // The thread that never ran still holds its share of the call; running it now lets it go.
    threadExit = pending();
}

TEST_F(ShellThreadTest, AThreadThatCannotSignalItsStartEndsWithoutCallingTheShell) {
    OnShellThread();
    fake.SetEvent = [this](HANDLE) {
        fake.LastErrorHere() = ERROR_INVALID_HANDLE;
        return FALSE;
    };
    Failure failure = FailureOf(LauncherRequest());
    ExpectThreadFailedToStart(failure);
    EXPECT_TRUE(shellCalls.empty()) << "the shell was called behind a report that the thread never started";
    EXPECT_EQ(fake.Count("LoadLibraryExW"), 0);
    EXPECT_EQ(threadExit, 1u);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], (std::vector<HANDLE>{kEvent, kThread}));
}

struct WaitCase {
    const char* name;
    std::size_t wait;  // 1: for the start signal or the end, 2: for the end
    DWORD result;
    DWORD error;           // the last-error value the wait leaves
    const wchar_t* named;  // the result as its failure names it; null for a failed wait
};

const WaitCase kWaitCases[] = {
    {"start, failed", 1, WAIT_FAILED, ERROR_INVALID_HANDLE, nullptr},
    {"end, failed", 2, WAIT_FAILED, ERROR_ACCESS_DENIED, nullptr},
    {"start, timed out", 1, WAIT_TIMEOUT, 0, L"0x00000102"},
    {"end, timed out", 2, WAIT_TIMEOUT, 0, L"0x00000102"},
    {"start, abandoned", 1, WAIT_ABANDONED_0, 0, L"0x00000080"},
    {"start, second handle abandoned", 1, WAIT_ABANDONED_0 + 1, 0, L"0x00000081"},
    {"end, abandoned", 2, WAIT_ABANDONED_0, 0, L"0x00000080"},
    {"start, I/O completion", 1, WAIT_IO_COMPLETION, 0, L"0x000000C0"},
    {"end, I/O completion", 2, WAIT_IO_COMPLETION, 0, L"0x000000C0"},
    {"start, a third handle", 1, WAIT_OBJECT_0 + 2, 0, L"0x00000002"},
    {"end, a second handle", 2, WAIT_OBJECT_0 + 1, 0, L"0x00000001"},
    {"start, odd value with a last error", 1, 0x1234, ERROR_INVALID_HANDLE, L"0x00001234"},
    {"end, odd value", 2, 0xABCD1234, 0, L"0xABCD1234"},
};

TEST_F(ShellThreadTest, OnlyAFailedWaitIsASystemErrorAndEveryOtherResultIsNamed) {
    OnShellThread();
    for (const WaitCase& c : kWaitCases) {
        SCOPED_TRACE(c.name);
        ResetShellBindingForTesting();
        waits.clear();
        signalled = false;
        scriptedWait = c.wait;
        scriptedResult = c.result;
        scriptedError = c.error;
        systemTexts[c.error] = L"System text " + std::to_wstring(c.error) + L".\r\n";
        Failure failure = FailureOf(LauncherRequest());
        if (c.named == nullptr) {
            EXPECT_EQ(failure.kind, FailureKind::SystemError);
            EXPECT_EQ(failure.errorNumber, static_cast<std::int32_t>(c.error));
            EXPECT_EQ(failure.Message(), L"System text " + std::to_wstring(c.error) + L".");
        } else {
            EXPECT_EQ(failure.kind, FailureKind::InvalidOperation);
            EXPECT_EQ(failure.errorNumber, 0);
            EXPECT_EQ(failure.Message(),
                      L"Waiting for the shell thread gave the unexpected result " + std::wstring(c.named) + L".");
        }
        EXPECT_FALSE(failure.inner);
        ASSERT_EQ(failure.trace.size(), 1u);
        EXPECT_EQ(failure.trace[0].rfind(L"   at ShellStart in shell_start.cpp:line ", 0), 0u);
        // Nothing more is waited for after a wait that went wrong.
        ASSERT_EQ(waits.size(), c.wait);
        EXPECT_EQ(waits[0], (std::vector<HANDLE>{kEvent, kThread}));
        if (c.wait == 2) {
            EXPECT_EQ(waits[1], std::vector<HANDLE>{kThread});
        }
    }
}

// --- The shell thread as a real thread ---

// A real event and a real thread behind the fake's calls. The test keeps its own copy of the thread's handle,
// so that it can wait for the thread after ShellStart has let go of its own, and can hold the thread at its
// apartment or inside the shell until it lets it go on, or end it there. The caller's waits are real ones with
// a limit of the test's own, so that a caller waiting for what never comes fails the test instead of hanging it.
class RealShellThreadTest : public FakeShellTest {
protected:
    enum class Hold { Nowhere, AtApartment, InShell };

    void SetUp() override {
        FakeShellTest::SetUp();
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
            // A thread that dies in its own start-up, before it can signal.
            if (endsInStartUp) ::ExitThread(kDiedInStartUp);
            return S_OK;
        };
        fake.SetEvent = [this](HANDLE handle) {
            const BOOL result = ::SetEvent(handle);
            signalled = result != FALSE;
            return result;
        };
        fake.WaitForMultipleObjectsEx = [this](DWORD count, const HANDLE* handles, BOOL all, DWORD timeout,
                                               BOOL alertable) -> DWORD {
            waits.emplace_back(handles, handles + count);
            if (failingWait == waits.size()) return Fail();
            if (std::find(handles, handles + count, event) == handles + count) ::SetEvent(mainWaits);
            return ::WaitForMultipleObjectsEx(count, handles, all, std::min<DWORD>(timeout, kWaitLimit), alertable);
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
            ShellCallSeen call;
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
        FakeShellTest::TearDown();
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

    static constexpr DWORD kWaitLimit = 30000;
    static constexpr DWORD kDiedInStartUp = 7;

    Hold hold = Hold::Nowhere;
    bool endsInStartUp = false;
    std::size_t failingWait = 0;  // 1: the wait for the thread's start, 2: the wait for its end
    DWORD waitError = 0;
    HANDLE release = nullptr;
    HANDLE mainWaits = nullptr;
    HANDLE event = nullptr;
    HANDLE threadCopy = nullptr;
    DWORD apartmentThread = 0;
    DWORD apartmentMode = 0;
    DWORD shellThread = 0;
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
        std::size_t failingWait;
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
        waits.clear();
        threadCopy = nullptr;
        signalled = false;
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

TEST_F(RealShellThreadTest, AThreadThatEndsBeforeItSignalsFailedToStart) {
    endsInStartUp = true;
    Failure failure = FailureOf(LauncherRequest());
    ExpectThreadFailedToStart(failure);
    EXPECT_FALSE(signalled);
    EXPECT_TRUE(shellCalls.empty());
    ASSERT_NE(threadCopy, nullptr);
    DWORD exitCode = 0;
    EXPECT_TRUE(::GetExitCodeThread(threadCopy, &exitCode));
    EXPECT_EQ(exitCode, kDiedInStartUp);
    // One wait, for the signal or the end; the end it saw is not waited for again.
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].size(), 2u);
    EXPECT_EQ(waits[0][0], event);
}

}  // namespace
}  // namespace brimvale::testing
