/*
 * Tests how the launcher binds ShellExecuteExW at run time, using the FakeShellTest fixture.
 * Through the fixture, tests script load errors (loadErrors) and the exported entry name
 * (entryName), then read back the recorded loads, lookups, error modes and shell calls. Each
 * attempt loads "shell32.dll" by name with a flag, retries with 0 when that flag is refused, and
 * tries a decorated entry name after the plain one. The first binding, found or not, is kept for
 * the rest of the process. ResetShellBindingForTesting clears it so each row starts unbound.
 */
#include "shell_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"

namespace brimvale::testing {
namespace {

using ShellBindingTest = FakeShellTest;

// The loader may leave an error code behind; the shell must still be entered with a last error of
// 0.
TEST_F(ShellBindingTest, TheLastErrorIsStillZeroWhenTheShellRunsDespiteTheLoader) {
    UniqueHandle result = ShellStart(LauncherRequest());
    ASSERT_EQ(shellCalls.size(), 1u);
    EXPECT_EQ(shellCalls[0].lastErrorOnEntry, 0u);
}

struct BindingCase {
    const char* name;
    std::vector<DWORD> loadErrors;
    std::string entryName;
    std::vector<DWORD> expectedFlags;
    std::vector<std::string> expectedLookups;
    bool reachesShell;
};

// A refused flag shows as a second load with flag 0, and a missing library means no lookup is
// made.
const BindingCase kBindingCases[] = {
    {"system copy", {}, "ShellExecuteExW", {0x800}, {"ShellExecuteExW"}, true},
    {"decorated name", {}, "_ShellExecuteExW@4", {0x800}, {"ShellExecuteExW", "_ShellExecuteExW@4"}, true},
    {"no entry", {}, "", {0x800}, {"ShellExecuteExW", "_ShellExecuteExW@4"}, false},
    {"search flags refused", {ERROR_INVALID_PARAMETER}, "ShellExecuteExW", {0x800, 0}, {"ShellExecuteExW"}, true},
    {"no library", {ERROR_MOD_NOT_FOUND}, "ShellExecuteExW", {0x800}, {}, false},
    {"no library on either try", {ERROR_INVALID_PARAMETER, ERROR_MOD_NOT_FOUND}, "ShellExecuteExW", {0x800, 0}, {},
     false},
};

TEST_F(ShellBindingTest, TheShellIsBoundFromTheSystemsOwnLibraryOnly) {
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
            // Without a binding the request fails as NotSupported with error number 0, and the
            // shell is never called.
            Failure failure = FailureOf(LauncherRequest());
            EXPECT_EQ(failure.kind, FailureKind::NotSupported);
            EXPECT_EQ(failure.Message(), kNotSupported);
            EXPECT_EQ(failure.errorNumber, 0);
            EXPECT_TRUE(shellCalls.empty());
        }
        std::vector<DWORD> flags;
        std::vector<DWORD> modes;
        // Each load attempt must be bracketed by exactly one mode change and one restore.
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

// The caller's last error is left untouched, whether the binding happens now or is reused.
TEST_F(ShellBindingTest, TheCallersLastErrorSurvivesTheBinding) {
    fake.lastError = 1234;
    EXPECT_NE(BindShellExecuteEx(), nullptr);
    EXPECT_EQ(fake.lastError, 1234u) << "the loader's own values leaked out";
    EXPECT_EQ(loads.size(), 1u);
    fake.lastError = 4321;
    EXPECT_NE(BindShellExecuteEx(), nullptr);
    EXPECT_EQ(fake.lastError, 4321u);
}

// The second start reuses the binding: one load, one lookup, yet the last error is still 0 on
// entry.
TEST_F(ShellBindingTest, TheShellIsBoundOncePerProcess) {
    UniqueHandle first = ShellStart(LauncherRequest());
    UniqueHandle second = ShellStart(LauncherRequest());
    EXPECT_EQ(loads.size(), 1u);
    EXPECT_EQ(lookups.size(), 1u);
    ASSERT_EQ(shellCalls.size(), 2u);
    EXPECT_EQ(shellCalls[1].lastErrorOnEntry, 0u);
}

// Found or not, the first answer stands for the rest of the process: the library is loaded and the entry looked
// up once, and a later call neither loads again nor finds what the first did not.
TEST_F(ShellBindingTest, TheFirstBindingStandsForEveryLaterCall) {
    struct Row {
        const char* name;
        std::vector<DWORD> loadErrors;
        std::string entryName;
        std::size_t lookups;
    };
    const Row rows[] = {
        {"found", {}, "ShellExecuteExW", 1},
        {"no entry", {}, "", 2},
        {"no library", {ERROR_MOD_NOT_FOUND}, "ShellExecuteExW", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetShellBindingForTesting();
        loads.clear();
        lookups.clear();
        shellCalls.clear();
        loadErrors = row.loadErrors;
        entryName = row.entryName;
        // Found only when the library loads and the entry is exported.
        const bool found = !row.entryName.empty() && row.loadErrors.empty();
        const ShellExecuteExWFn first = BindShellExecuteEx();
        EXPECT_EQ(first != nullptr, found);
        // Whatever the system would answer now, the process keeps its first answer.
        loadErrors.clear();
        entryName = "ShellExecuteExW";
        for (int call = 0; call < 3; ++call) {
            EXPECT_EQ(BindShellExecuteEx(), first);
        }
        if (found) {
            UniqueHandle result = ShellStart(LauncherRequest());
            EXPECT_EQ(shellCalls.size(), 1u);
        } else {
            EXPECT_EQ(FailureOf(LauncherRequest()).kind, FailureKind::NotSupported);
            EXPECT_TRUE(shellCalls.empty());
        }
        EXPECT_EQ(loads.size(), 1u);
        // The "no entry" row counts 2 because both the plain and the decorated name were tried
        // during the first binding.
        EXPECT_EQ(lookups.size(), row.lookups);
    }
}

}  // namespace
}  // namespace brimvale::testing
