#include "brimvale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_console.h"
#include "fake_win32.h"
#include "orvane.h"

namespace brimvale {
namespace {

using testing::FakeConsole;
using testing::FakeWin32;

constexpr UINT kExitFailure = 0xFFFFFFFE;

const std::string kFirstTwoLines =
    "----INIT----\r\n"
    "Copyright (c) 2026 Orvane. Alle rechten voorbehouden.\r\n";

// The start sequence on a fake console without console input, over a file system the test scripts.
class StartSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Orvane::ResetForTesting();
        console.OnConsole(0x07);
        console.inputIsConsole = false;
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
        fake.GetFullPathNameW = [](LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR*) -> DWORD {
            std::wstring text(path);
            if (size <= text.size()) return static_cast<DWORD>(text.size() + 1);
            text.copy(buffer, text.size());
            buffer[text.size()] = L'\0';
            return static_cast<DWORD>(text.size());
        };
        fake.SetThreadErrorMode = [](DWORD, LPDWORD old) {
            if (old != nullptr) *old = 0;
            return TRUE;
        };
        fake.GetFileAttributesExW = [this](LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID data) -> BOOL {
            queried.emplace_back(path);
            auto found = std::find_if(present.begin(), present.end(), [&](const auto& p) { return p.first == path; });
            if (found == present.end()) {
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
    FakeConsole console{fake};
    std::wstring directory = L"C:\\Orvane";
    DWORD directoryError = 0;
    std::vector<std::pair<std::wstring, DWORD>> present;  // path and attributes
    std::vector<std::wstring> queried;
};

TEST_F(StartSequenceTest, WorkingDirectoryIsReadAfterTheSecondLineAndBeforeTheThird) {
    std::vector<std::string> order;
    auto write = fake.WriteFile;
    fake.WriteFile = [&](HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED o) {
        if (size > 0) order.emplace_back(static_cast<const char*>(data), size);
        return write(h, data, size, written, o);
    };
    auto read = fake.GetCurrentDirectoryW;
    fake.GetCurrentDirectoryW = [&](DWORD size, LPWSTR buffer) {
        order.emplace_back("<directory read>");
        return read(size, buffer);
    };
    EXPECT_EQ(RunMain(), kExitFailure);
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[2], "<directory read>");
    EXPECT_EQ(order[3], "Orvane - Brimvale 1.2.0\r\n");
    EXPECT_EQ(queried, (std::vector<std::wstring>{L"C:\\Orvane\\intern"}));
}

TEST_F(StartSequenceTest, AnUnreadableWorkingDirectoryEndsTheRunBeforeAnyPathIsLookedAt) {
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

struct OutputFailureCase {
    const char* name;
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
    present = {{L"C:\\Orvane\\intern", FILE_ATTRIBUTE_DIRECTORY}};
    EXPECT_EQ(RunMain(), kExitFailure);
    EXPECT_EQ(fake.exitCodes, std::vector<UINT>{kExitFailure});
}

INSTANTIATE_TEST_SUITE_P(Writes, StartSequenceOutputFailure,
                         ::testing::Values(OutputFailureCase{"FirstLine", 1}, OutputFailureCase{"BlankLine", 4},
                                           OutputFailureCase{"ErrorLine", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartSequenceTest, ADirectoryNamedLikeTheFirstCandidateIsPassedOverAndTheThirdCheckRepeatsTheSecond) {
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

}  // namespace
}  // namespace brimvale
