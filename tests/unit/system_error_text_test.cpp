/*
 * Tests SystemErrorText against FormatMessageW and LocalFree scripted through FakeWin32. The
 * function formats into a 256-character buffer first; on ERROR_INSUFFICIENT_BUFFER it calls again
 * with the 0x100 flag bit added and a size of 0, takes the pointer written back, copies the text
 * and releases that pointer with LocalFree even when the second call or the copy fails. Trailing
 * controls and blanks are trimmed, and when no text comes back the result is "Unknown error
 * (0x…)". The replaced global operator new lets exactly one allocation of a chosen size throw.
 */
#include "system_error_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "fake_win32.h"

// The replaced allocation functions below pair malloc with free; GCC cannot see that and warns at every delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// An allocation of exactly this many bytes fails once: the copy of a text of a chosen length runs out of memory.
std::size_t g_failingAllocation = 0;

}  // namespace

// A zero g_failingAllocation arms nothing; a match is disarmed before throwing, so only one
// allocation fails, and zero-byte requests take 1 byte so malloc still returns a distinct pointer.
void* operator new(std::size_t size) {
    if (size != 0 && size == g_failingAllocation) {
        g_failingAllocation = 0;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}
// Both forms of delete go to free to match the malloc in operator new.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace brimvale {
namespace {

using testing::FakeWin32;

// SystemErrorText: the fake FormatMessageW scripts each path.
class SystemErrorTextTest : public ::testing::Test {
protected:
    // Each test gets its own fake, so call counts and scripts never carry over.
    FakeWin32 fake;
};

TEST_F(SystemErrorTextTest, TextFromTheCallersBufferWithTrailingControlsTrimmed) {
    fake.FormatMessageW = [&](DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size,
                              va_list* args) -> DWORD {
        // The formatting call must find the last error at 0.
        EXPECT_EQ(fake.lastError, 0u);
        EXPECT_EQ(flags, 0x3200u);
        EXPECT_EQ(source, nullptr);
        EXPECT_EQ(id, 2u);
        EXPECT_EQ(language, 0u);
        EXPECT_EQ(size, 256u);
        EXPECT_EQ(args, nullptr);
        std::wstring text = L" The system cannot\r\nfind the file. \r\n\t";
        text.copy(buffer, text.size());
        return static_cast<DWORD>(text.size());
    };
    // Only the trailing " \r\n\t" goes; the leading blank and the inner line break stay.
    EXPECT_EQ(SystemErrorText(2), L" The system cannot\r\nfind the file.");
}

TEST_F(SystemErrorTextTest, LongTextIsFetchedIntoASystemBufferAndReleased) {
    static wchar_t systemBuffer[] = L"a long text\r\n";
    int formatCalls = 0;
    fake.FormatMessageW = [&](DWORD flags, LPCVOID, DWORD, DWORD, LPWSTR buffer, DWORD size, va_list*) -> DWORD {
        if (++formatCalls == 1) {
            fake.lastError = ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        EXPECT_EQ(fake.lastError, 0u);
        EXPECT_EQ(flags, 0x3300u);
        EXPECT_EQ(size, 0u);
        *reinterpret_cast<wchar_t**>(buffer) = systemBuffer;
        // 13 is the length of "a long text\r\n", 11 characters plus CR and LF.
        return 13;
    };
    HLOCAL released = nullptr;
    fake.LocalFree = [&](HLOCAL memory) {
        released = memory;
        return HLOCAL(nullptr);
    };
    EXPECT_EQ(SystemErrorText(5), L"a long text");
    // The exact pointer handed out must be the one released.
    EXPECT_EQ(released, systemBuffer);
}

TEST_F(SystemErrorTextTest, SystemBufferIsReleasedEvenWhenTheSecondCallFails) {
    static wchar_t systemBuffer[] = L"x";
    int formatCalls = 0;
    fake.FormatMessageW = [&](DWORD, LPCVOID, DWORD, DWORD, LPWSTR buffer, DWORD, va_list*) -> DWORD {
        if (++formatCalls == 1) {
            fake.lastError = ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        *reinterpret_cast<wchar_t**>(buffer) = systemBuffer;
        // The pointer is written before the failure, so it must still be released once and the
        // fallback text returned.
        fake.lastError = ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    };
    int releases = 0;
    fake.LocalFree = [&](HLOCAL) {
        ++releases;
        return HLOCAL(nullptr);
    };
    EXPECT_EQ(SystemErrorText(1234567), L"Unknown error (0x12d687)");
    EXPECT_EQ(releases, 1);
}

TEST_F(SystemErrorTextTest, NoTextGivesUnknownErrorInLowerCaseHex) {
    fake.FormatMessageW = [&](DWORD, LPCVOID, DWORD, DWORD, LPWSTR, DWORD, va_list*) -> DWORD {
        fake.lastError = ERROR_MR_MID_NOT_FOUND;
        return 0;
    };
    EXPECT_EQ(SystemErrorText(1234567), L"Unknown error (0x12d687)");
    // 1234567 prints as 0x12d687, and the negative code as its 32-bit unsigned pattern 0x80004005.
    EXPECT_EQ(SystemErrorText(-2147467259), L"Unknown error (0x80004005)");
    // A failure other than ERROR_INSUFFICIENT_BUFFER means one call per code, with no second
    // attempt.
    EXPECT_EQ(fake.Count("FormatMessageW"), 2);
}

TEST_F(SystemErrorTextTest, TheSystemBufferIsReleasedWhenCopyingTheTextFails) {
    // Long enough to need the heap, and of a length no other allocation here has.
    static std::wstring systemText(301, L'e');
    int formatCalls = 0;
    fake.FormatMessageW = [&](DWORD, LPCVOID, DWORD, DWORD, LPWSTR buffer, DWORD, va_list*) -> DWORD {
        if (++formatCalls == 1) {
            fake.lastError = ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        *reinterpret_cast<wchar_t**>(buffer) = systemText.data();
        // Armed only after the pointer is handed out, so the allocation that fails is the copy's:
        // 301 characters plus the terminator.
        g_failingAllocation = (systemText.size() + 1) * sizeof(wchar_t);
        return static_cast<DWORD>(systemText.size());
    };
    std::vector<HLOCAL> released;
    fake.LocalFree = [&](HLOCAL memory) {
        released.push_back(memory);
        return HLOCAL(nullptr);
    };
    // The bad_alloc reaches the caller instead of turning into the fallback text.
    EXPECT_THROW(static_cast<void>(SystemErrorText(5)), std::bad_alloc);
    // The reset to 0 shows the armed allocation really took place.
    EXPECT_EQ(g_failingAllocation, 0u) << "the copy did not fail";
    EXPECT_EQ(released, std::vector<HLOCAL>{systemText.data()});
}

}  // namespace
}  // namespace brimvale
