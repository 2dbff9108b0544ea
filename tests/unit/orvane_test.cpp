/*
 * Tests ReadCurrentDirectory and the lazily filled Orvane settings against a FakeWin32 whose
 * GetCurrentDirectoryW answers from the fixture's directory (or fails with failWith) and logs each
 * capacity it was offered. The directory read starts with room for 260 characters and grows the
 * buffer while the system asks for more. It expands a name with a tilde through GetLongPathNameW,
 * and it turns a failure into a Failure carrying the system's text. The seven settings are filled
 * together, under a lock, on the first access to any of them, from one directory read. A failed
 * read leaves them unfilled so the next access retries, and a second thread waits for the first
 * instead of reading again.
 */
#include "orvane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "fake_win32.h"

namespace brimvale {
namespace {

using testing::FakeWin32;

// As GetCurrentDirectoryW answers: the length when the text fits with its NUL, else the room it needs.
DWORD Answer(const std::wstring& text, DWORD capacity, wchar_t* buffer) {
    // capacity counts the NUL, so a text of exactly capacity characters does not fit: 260
    // characters offered 260 gets 261 back.
    if (text.size() >= capacity) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

// A process whose working directory is `directory`; `failWith` makes the read fail with that code.
class OrvaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Orvane::ResetForTesting();
        fake.GetCurrentDirectoryW = [this](DWORD capacity, LPWSTR buffer) -> DWORD {
            // Makes a test fail if the read is attempted without the last error first reset to 0.
            EXPECT_EQ(fake.lastError, 0u) << "last error not cleared before GetCurrentDirectoryW";
            capacities.push_back(capacity);
            if (failWith != 0) {
                fake.lastError = failWith;
                return 0;
            }
            return Answer(directory, capacity, buffer);
        };
    }
    void TearDown() override { Orvane::ResetForTesting(); }

    FakeWin32 fake;
    std::wstring directory = L"C:\\Users\\me\\Orvane";
    DWORD failWith = 0;
    std::vector<DWORD> capacities;
};

// --- ReadCurrentDirectory ---

TEST_F(OrvaneTest, TheDirectoryIsTakenAsTheSystemReportsIt) {
    // Drive roots, forward slashes, dot segments and UNC paths all come back untouched, each from
    // a single call offering 260 characters.
    const std::wstring cases[] = {L"D:\\", L"C:\\Users\\me", L"c:/Mixed/./..\\x\\", L"\\\\host\\share\\dir"};
    for (const std::wstring& reported : cases) {
        SCOPED_TRACE(::testing::PrintToString(reported));
        directory = reported;
        capacities.clear();
        EXPECT_EQ(ReadCurrentDirectory(), reported);
        EXPECT_EQ(capacities, (std::vector<DWORD>{260}));
    }
}

TEST_F(OrvaneTest, ALongDirectoryIsReadInFull) {
    directory = L"C:\\" + std::wstring(600, L'x');
    EXPECT_EQ(ReadCurrentDirectory(), directory);
    ASSERT_EQ(capacities.size(), 2u);
    EXPECT_EQ(capacities[0], 260u);
    // The first call reports the size needed, 604 for this 603-character path, and the retry must
    // offer at least that.
    EXPECT_GE(capacities[1], directory.size() + 1);
}

TEST_F(OrvaneTest, TheBufferGrowsForAsLongAsTheSystemAsks) {
    // The directory changes between the calls, each time to a longer one.
    const std::wstring final = L"C:\\" + std::wstring(1196, L'y');
    fake.GetCurrentDirectoryW = [&](DWORD capacity, LPWSTR buffer) -> DWORD {
        capacities.push_back(capacity);
        // Returning a size without filling the buffer mimics a directory that grew between calls:
        // 300 after the first call, 1200 after the second.
        if (capacities.size() == 1) return 300;
        if (capacities.size() == 2) return 1200;
        return Answer(final, capacity, buffer);
    };
    EXPECT_EQ(ReadCurrentDirectory(), final);
    ASSERT_EQ(capacities.size(), 3u);
    EXPECT_GE(capacities[1], 520u) << "at least twice the capacity";
    EXPECT_GE(capacities[2], 1200u) << "at least what the system asked for";
}

TEST_F(OrvaneTest, AFailedReadRaisesTheSystemsTextWithTheCode) {
    failWith = ERROR_ACCESS_DENIED;
    // Hands out the system text with its trailing CRLF, which the Failure message must not keep.
    fake.FormatMessageW = [](DWORD, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD, va_list*) -> DWORD {
        EXPECT_EQ(id, DWORD{ERROR_ACCESS_DENIED});
        std::wstring text = L"Access is denied.\r\n";
        text.copy(buffer, text.size());
        return static_cast<DWORD>(text.size());
    };
    try {
        (void)ReadCurrentDirectory();
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        // An access-denied read is reported as an input/output failure carrying code 5 and one
        // trace line naming ReadCurrentDirectory.
        EXPECT_EQ(failure.kind, FailureKind::InputOutput);
        EXPECT_EQ(failure.errorNumber, 5);
        EXPECT_EQ(failure.Message(), L"Access is denied.");
        ASSERT_EQ(failure.trace.size(), 1u);
        EXPECT_EQ(failure.trace[0].rfind(L"   at ReadCurrentDirectory in orvane.cpp:line ", 0), 0u)
            << ::testing::PrintToString(failure.trace[0]);
    }
}

TEST_F(OrvaneTest, ATildeExpandsShortNamesInTheReadBuffer) {
    directory = L"C:\\PROGRA~1\\Orvane";
    wchar_t* filled = nullptr;
    // Wraps the base fake to remember which buffer the read filled, so GetLongPathNameW can be
    // checked to work in that same buffer.
    auto read = fake.GetCurrentDirectoryW;
    fake.GetCurrentDirectoryW = [&](DWORD capacity, LPWSTR buffer) {
        filled = buffer;
        return read(capacity, buffer);
    };
    fake.GetLongPathNameW = [&](LPCWSTR input, LPWSTR buffer, DWORD capacity) {
        EXPECT_STREQ(input, L"\\\\?\\C:\\PROGRA~1\\Orvane");
        EXPECT_EQ(buffer, filled);
        return Answer(L"\\\\?\\C:\\Program Files\\Orvane", capacity, buffer);
    };
    EXPECT_EQ(ReadCurrentDirectory(), L"C:\\Program Files\\Orvane");
}

TEST_F(OrvaneTest, ADirectoryThatCannotBeExpandedIsTakenAsRead) {
    directory = L"C:\\OLD~1\\gone";
    fake.GetLongPathNameW = [&](LPCWSTR, LPWSTR, DWORD) -> DWORD {
        fake.lastError = ERROR_PATH_NOT_FOUND;
        return 0;
    };
    // An expansion failure is not an error: the path as read is kept, after the two
    // GetLongPathNameW attempts the count below expects.
    EXPECT_EQ(ReadCurrentDirectory(), L"C:\\OLD~1\\gone");
    EXPECT_EQ(fake.Count("GetLongPathNameW"), 2);
}

// --- The settings ---

struct FieldCase {
    const char* name;
    const std::wstring& (*read)();
};

class OrvaneFirstRead : public OrvaneTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(OrvaneFirstRead, InitialisesAllSevenOnceAndAsksNothingElse) {
    (void)GetParam().read();
    EXPECT_EQ(fake.SignificantCalls(), (std::vector<std::string>{"GetCurrentDirectoryW"}));
    for (int round = 0; round < 3; ++round) {
        // Version and the file names are fixed values; only BaseDirectory comes from the directory
        // read.
        EXPECT_EQ(Orvane::Version(), L"1.2.0");
        EXPECT_EQ(Orvane::BaseDirectory(), L"C:\\Users\\me\\Orvane");
        EXPECT_EQ(Orvane::InternalFolder(), L"intern");
        EXPECT_EQ(Orvane::AppName(), L"Wendrall");
        EXPECT_EQ(Orvane::WindowsApp(), L"Wendrall.exe");
        EXPECT_EQ(Orvane::LinuxApp(), L"Wendrall.com");
        EXPECT_EQ(Orvane::MacosApp(), L"Wendrall.com");
    }
    EXPECT_EQ(fake.Count("GetCurrentDirectoryW"), 1);
}

INSTANTIATE_TEST_SUITE_P(Fields, OrvaneFirstRead,
                         ::testing::Values(FieldCase{"Version", &Orvane::Version},
                                           FieldCase{"BaseDirectory", &Orvane::BaseDirectory},
                                           FieldCase{"InternalFolder", &Orvane::InternalFolder},
                                           FieldCase{"AppName", &Orvane::AppName},
                                           FieldCase{"WindowsApp", &Orvane::WindowsApp},
                                           FieldCase{"LinuxApp", &Orvane::LinuxApp},
                                           FieldCase{"MacosApp", &Orvane::MacosApp}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrvaneTest, ALaterChangeOfDirectoryIsNotSeen) {
    // The settings keep the directory from their first read and hand out the same string object,
    // while ReadCurrentDirectory itself sees the new directory.
    const std::wstring& base = Orvane::BaseDirectory();
    directory = L"D:\\elsewhere";
    EXPECT_EQ(Orvane::BaseDirectory(), L"C:\\Users\\me\\Orvane");
    EXPECT_EQ(&Orvane::BaseDirectory(), &base);
    EXPECT_EQ(ReadCurrentDirectory(), L"D:\\elsewhere");
    EXPECT_EQ(Orvane::BaseDirectory(), L"C:\\Users\\me\\Orvane");
}

TEST_F(OrvaneTest, AFailedReadLeavesTheSettingsUninitialisedAndTheNextReadTriesAgain) {
    failWith = ERROR_PATH_NOT_FOUND;
    // With no system text available either, the read still throws a Failure.
    fake.FormatMessageW = [&](DWORD, LPCVOID, DWORD, DWORD, LPWSTR, DWORD, va_list*) -> DWORD {
        fake.lastError = ERROR_MR_MID_NOT_FOUND;
        return 0;
    };
    EXPECT_THROW((void)Orvane::Version(), Failure);
    EXPECT_THROW((void)Orvane::AppName(), Failure);
    // Each failing access read the directory again, so nothing was kept from the failure.
    EXPECT_EQ(fake.Count("GetCurrentDirectoryW"), 2);

    failWith = 0;
    EXPECT_EQ(Orvane::AppName(), L"Wendrall");
    EXPECT_EQ(Orvane::Version(), L"1.2.0");
    EXPECT_EQ(Orvane::BaseDirectory(), L"C:\\Users\\me\\Orvane");
    EXPECT_EQ(fake.Count("GetCurrentDirectoryW"), 3);
}

TEST_F(OrvaneTest, ASecondReaderWaitsForTheFirstAndSeesAllSeven) {
    // The first reader holds the settings lock inside the directory read until a second thread has reached
    // that lock (or has finished without it, which a faulty initialisation would do).
    const std::thread::id first = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool secondWaiting = false;
    bool secondDone = false;
    std::wstring secondBase;
    std::wstring secondMacos;
    std::thread second;
    std::atomic<int> reads{0};
    // Tells the first thread when the second has reached the settings lock, then takes the real
    // lock.
    fake.AcquireSRWLockExclusive = [&](PSRWLOCK lock) {
        if (std::this_thread::get_id() != first) {
            std::lock_guard<std::mutex> hold(mutex);
            secondWaiting = true;
            changed.notify_all();
        }
        ::AcquireSRWLockExclusive(lock);
    };
    auto read = fake.GetCurrentDirectoryW;
    fake.GetCurrentDirectoryW = [&](DWORD capacity, LPWSTR buffer) {
        // Only the first read starts the second thread and waits, so the first reader is inside
        // the lock while the second tries to enter.
        if (++reads == 1) {
            second = std::thread([&] {
                secondBase = Orvane::BaseDirectory();
                secondMacos = Orvane::MacosApp();
                std::lock_guard<std::mutex> hold(mutex);
                secondDone = true;
                changed.notify_all();
            });
            std::unique_lock<std::mutex> hold(mutex);
            // Waiting also ends if the second thread finishes without touching the lock, so a
            // faulty initialisation fails the checks instead of hanging the test.
            changed.wait(hold, [&] { return secondWaiting || secondDone; });
        }
        return read(capacity, buffer);
    };
    EXPECT_EQ(Orvane::Version(), L"1.2.0");
    second.join();
    // A single read in all shows the second thread used the values the first one filled instead of
    // filling the settings itself.
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(secondBase, L"C:\\Users\\me\\Orvane");
    EXPECT_EQ(secondMacos, L"Wendrall.com");
}

}  // namespace
}  // namespace brimvale
