/*
 * Checks ShellStart's handling of a request both before and after the shell call. Tests cover the
 * exact SHELLEXECUTEINFOW record it passes and the ordered validation that rejects unsupported
 * requests without touching the shell. They also cover ownership of the returned process handle.
 * Each table row edits a default LauncherRequest and expects the first check it trips. The fixture
 * records shell calls, closed handles and system calls, so the tests can see what reached the
 * system.
 */
#include "shell_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"

namespace brimvale::testing {
namespace {

using ShellStartTest = FakeShellTest;

TEST_F(ShellStartTest, LauncherRequestReachesTheShellAsItsOwnRecord) {
    UniqueHandle result = ShellStart(LauncherRequest());
    ASSERT_EQ(shellCalls.size(), 1u);
    const SHELLEXECUTEINFOW& info = shellCalls[0].info;
#if defined(_WIN64)
    // cbSize is pinned to a fixed number for each pointer width, so a record of another size is
    // caught.
    EXPECT_EQ(info.cbSize, 112u);
#else
    EXPECT_EQ(info.cbSize, 60u);
#endif
    // The mask is compared as one raw value, so adding or dropping any flag fails here.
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

// One validation scenario: change edits a default launcher request, and kind and message name the
// check expected to fire first.
struct CheckCase {
    const char* name;
    void (*change)(StartRequest&);
    FailureKind kind;
    const wchar_t* message;
};

// Several rows set more than one bad field to fix the check order. The empty file name is checked
// first, and each encoding check comes before the argument check. The argument check comes before
// the user-name check, and credentials come before redirections. An encoding on a redirected
// stream passes its own check and falls through to the redirection check.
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
         // An empty password still counts as given, unlike an empty user name, which
         // AnEmptyUserNameIsNoUserName shows is ignored.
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
        // Cleared per row so that each row's check on significant calls sees only its own calls.
        fake.calls.clear();
        StartRequest request = LauncherRequest();
        c.change(request);
        Failure failure = FailureOf(request);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.Message(), c.message);
        ASSERT_EQ(failure.trace.size(), 1u);
        EXPECT_EQ(failure.trace[0].rfind(L"   at ShellStart in shell_start.cpp:line ", 0), 0u);
        // An empty result means validation failed before any call the fake treats as significant,
        // including the shell itself.
        EXPECT_TRUE(fake.SignificantCalls().empty());
    }
}

// An empty user name passes validation, and the shell is called once.
TEST_F(ShellStartTest, AnEmptyUserNameIsNoUserName) {
    StartRequest request = LauncherRequest();
    request.UserName = L"";
    UniqueHandle result = ShellStart(request);
    EXPECT_EQ(shellCalls.size(), 1u);
}

// The returned UniqueHandle owns the process handle. Nothing is closed while it lives, and the
// handle is closed exactly once when it leaves scope.
TEST_F(ShellStartTest, SuccessHandsOverTheProcessHandleWhichClosesWithItsOwner) {
    {
        UniqueHandle result = ShellStart(LauncherRequest());
        EXPECT_EQ(result.get(), kProcess);
        EXPECT_TRUE(closed.empty());
    }
    EXPECT_EQ(closed, std::vector<HANDLE>{kProcess});
}

TEST_F(ShellStartTest, SuccessWithoutAProcessGivesNoHandle) {
    // A successful shell call that gives no process yields an empty handle. The leftover last
    // error must not turn success into failure, so nothing is formatted or closed.
    process = nullptr;
    shellError = ERROR_FILE_NOT_FOUND;  // success is the return value alone
    {
        UniqueHandle result = ShellStart(LauncherRequest());
        EXPECT_FALSE(result);
    }
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(formatted.empty());
}

}  // namespace
}  // namespace brimvale::testing
