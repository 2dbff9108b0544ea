#include "console_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "fake_win32.h"
#include "log.h"
#include "system_error_text.h"

namespace brimvale {
namespace {

using testing::Bytes;
using testing::FakeWin32;

HANDLE const kOut = reinterpret_cast<HANDLE>(0x44);

// A console on the given code page whose WriteFile calls are recorded; each entry of `results` scripts one
// call after the probe (TRUE, or FALSE with that error); calls beyond them succeed.
class ConsoleOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleOut::ResetForTesting();
        fake.GetConsoleOutputCP = [this] { return codePage; };
        fake.GetStdHandle = [this](DWORD which) {
            EXPECT_EQ(which, STD_OUTPUT_HANDLE);
            return handle;
        };
        fake.WriteFile = [this](HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) -> BOOL {
            EXPECT_EQ(h, handle);
            EXPECT_NE(written, nullptr);
            EXPECT_EQ(overlapped, nullptr);
            if (size == 0 && !probed) {
                probed = true;
                return probeSucceeds;
            }
            EXPECT_EQ(fake.lastError, 0u) << "last error not cleared before WriteFile";
            writes.emplace_back(static_cast<const char*>(data), size);
            std::size_t index = writes.size() - 1;
            if (index < errors.size() && errors[index] != 0) {
                fake.lastError = errors[index];
                return FALSE;
            }
            *written = size;
            return TRUE;
        };
    }
    void TearDown() override { ConsoleOut::ResetForTesting(); }

    FakeWin32 fake;
    UINT codePage = 65001;
    HANDLE handle = kOut;
    bool probeSucceeds = true;
    bool probed = false;
    std::vector<DWORD> errors;  // 0: that write succeeds
    std::vector<std::string> writes;
};

TEST_F(ConsoleOutTest, LineIsTextAndCrLfInOneWriteWithoutPreamble) {
    ConsoleOut::WriteLine(L"h\u00e9");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Bytes(writes[0].data(), writes[0].size()), "68 C3 A9 0D 0A");
}

TEST_F(ConsoleOutTest, EmptyAndBlankLines) {
    ConsoleOut::WriteLine(L"");
    ConsoleOut::WriteLine(L" ");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], "\r\n");
    EXPECT_EQ(writes[1], " \r\n");
}

struct PieceCase {
    std::size_t units;
    std::vector<std::size_t> pieceSizes;
    std::string lastPieceTail;
};

class ConsoleOutPieces : public ConsoleOutTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(ConsoleOutPieces, LineLeavesInSlicesOf256Units) {
    const PieceCase& c = GetParam();
    ConsoleOut::WriteLine(std::wstring(c.units, L'x'));
    ASSERT_EQ(writes.size(), c.pieceSizes.size());
    std::string all;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].size(), c.pieceSizes[i]) << "piece " << i;
        all += writes[i];
    }
    EXPECT_EQ(all, std::string(c.units, 'x') + "\r\n");
    const std::string& last = writes.back();
    EXPECT_EQ(last.substr(last.size() - c.lastPieceTail.size()), c.lastPieceTail);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ConsoleOutPieces,
                         ::testing::Values(PieceCase{254, {256}, "x\r\n"},
                                           PieceCase{255, {256, 1}, "\n"},
                                           PieceCase{256, {256, 2}, "\r\n"},
                                           PieceCase{600, {256, 256, 90}, "x\r\n"}),
                         [](const auto& info) { return "units" + std::to_string(info.param.units); });

TEST_F(ConsoleOutTest, ThePieceBeforeCrEndsInCr) {
    ConsoleOut::WriteLine(std::wstring(255, L'x'));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].back(), '\r');
}

TEST_F(ConsoleOutTest, SurrogatePairSplitAtThe256thUnitIsWrittenWholeInTheSecondPiece) {
    std::wstring text(255, L'a');
    text += L"\U0001F600";  // high half is unit 256, low half unit 257
    ConsoleOut::WriteLine(text);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::string(255, 'a'));
    EXPECT_EQ(Bytes(writes[1].data(), writes[1].size()), "F0 9F 98 80 0D 0A");
}

TEST_F(ConsoleOutTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    ConsoleOut::WriteLine(std::wstring(L"a") + wchar_t(0xD800) + L"b" + wchar_t(0xDC00));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Bytes(writes[0].data(), writes[0].size()), "61 EF BF BD 62 EF BF BD 0D 0A");
}

TEST_F(ConsoleOutTest, FlushConvertsAHeldHighSurrogateOnItsOwn) {
    // A held unit can only outlive a piece inside a line, so a failing second piece is what leaves the
    // channel with one; the line's loss takes it along, and the next flush writes nothing.
    ConsoleOut::Flush();
    EXPECT_TRUE(writes.empty());
}

TEST_F(ConsoleOutTest, ControlCharactersInsideTheTextAreConvertedLikeAnyOther) {
    ConsoleOut::WriteLine(L"a\r\nb\t");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "a\r\nb\t\r\n");
}

TEST_F(ConsoleOutTest, CodePageIsReadOnceAndUsedWithWideCharToMultiByte) {
    codePage = 437;
    std::vector<std::wstring> converted;
    fake.WideCharToMultiByte = [&](UINT cp, DWORD flags, LPCWCH units, int count, LPSTR out, int size,
                                   LPCCH defaultChar, LPBOOL usedDefault) {
        EXPECT_EQ(cp, 437u);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(defaultChar, nullptr);
        EXPECT_EQ(usedDefault, nullptr);
        EXPECT_GE(size, count * 4);
        converted.emplace_back(units, count);
        for (int i = 0; i < count; ++i) out[i] = units[i] == L'\u00e9' ? char(0x82) : char(units[i]);
        return count;
    };
    ConsoleOut::WriteLine(L"\u00e9");
    codePage = 65001;  // a later change is not seen
    ConsoleOut::WriteLine(L"\u00e9");
    EXPECT_EQ(fake.Count("GetConsoleOutputCP"), 1);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(Bytes(writes[1].data(), writes[1].size()), "82 0D 0A");
    EXPECT_EQ(converted, (std::vector<std::wstring>{L"\u00e9\r\n", L"\u00e9\r\n"}));
}

TEST_F(ConsoleOutTest, CodePageZeroIsPassedOnAsTheAnsiCodePage) {
    codePage = 0;
    UINT seen = 99;
    fake.WideCharToMultiByte = [&](UINT cp, DWORD, LPCWCH units, int count, LPSTR out, int, LPCCH, LPBOOL) {
        seen = cp;
        for (int i = 0; i < count; ++i) out[i] = char(units[i]);
        return count;
    };
    ConsoleOut::WriteLine(L"a");
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(writes, (std::vector<std::string>{"a\r\n"}));
}

TEST_F(ConsoleOutTest, HeldSurrogateAndTheRestOfThePieceAreConvertedSeparately) {
    codePage = 1252;
    std::vector<std::wstring> converted;
    fake.WideCharToMultiByte = [&](UINT, DWORD, LPCWCH units, int count, LPSTR out, int, LPCCH, LPBOOL) {
        converted.emplace_back(units, count);
        for (int i = 0; i < count; ++i) out[i] = '?';
        return count;
    };
    std::wstring text(255, L'a');
    text += L"\U0001F600";
    ConsoleOut::WriteLine(text);
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_EQ(converted[0], std::wstring(255, L'a'));
    EXPECT_EQ(converted[1], L"\U0001F600");
    EXPECT_EQ(converted[2], L"\r\n");
}

TEST_F(ConsoleOutTest, ConversionGivingNoBytesIsAnInvalidArgument) {
    codePage = 12345;
    fake.WideCharToMultiByte = [](UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL) { return 0; };
    try {
        ConsoleOut::WriteLine(L"a");
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind, FailureKind::InvalidArgument);
        EXPECT_EQ(failure.Message(), L"String contains invalid Unicode code points.");
    }
    EXPECT_TRUE(writes.empty());
}

struct DiscardCase {
    const char* name;
    HANDLE handle;
    bool probeSucceeds;
};

class ConsoleOutDiscarding : public ConsoleOutTest, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(ConsoleOutDiscarding, NothingIsWrittenAndNothingFails) {
    handle = GetParam().handle;
    probeSucceeds = GetParam().probeSucceeds;
    Log::Info(L"one");
    ConsoleOut::WriteLine(L"two");
    ConsoleOut::Flush();
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(fake.Count("GetStdHandle"), 1);
    EXPECT_LE(fake.Count("WriteFile"), 1);  // the probe at most
}

INSTANTIATE_TEST_SUITE_P(Handles, ConsoleOutDiscarding,
                         ::testing::Values(DiscardCase{"Null", nullptr, true},
                                           DiscardCase{"Invalid", INVALID_HANDLE_VALUE, true},
                                           DiscardCase{"ProbeFails", kOut, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleOutTest, ProbeIsAZeroLengthWriteWithAValidBuffer) {
    const void* probeBuffer = nullptr;
    auto write = fake.WriteFile;
    fake.WriteFile = [&](HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED o) {
        if (!probed) probeBuffer = data;
        return write(h, data, size, written, o);
    };
    ConsoleOut::WriteLine(L"a");
    EXPECT_NE(probeBuffer, nullptr);
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(ConsoleOutTest, ClosedPipeErrorsAreDroppedPieceByPiece) {
    errors = {ERROR_BROKEN_PIPE, ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED, ERROR_BROKEN_PIPE};
    EXPECT_NO_THROW(ConsoleOut::WriteLine(std::wstring(600, L'x')));
    EXPECT_NO_THROW(Log::Info(L"next"));
    EXPECT_EQ(writes.size(), 4u);
}

struct WriteErrorCase {
    DWORD error;
    FailureKind kind;
    const wchar_t* message;
};

class ConsoleOutWriteErrors : public ConsoleOutTest, public ::testing::WithParamInterface<WriteErrorCase> {};

TEST_P(ConsoleOutWriteErrors, RaiseTheFailureOfTheError) {
    const WriteErrorCase& c = GetParam();
    errors = {c.error};
    fake.FormatMessageW = [](DWORD, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD, va_list*) -> DWORD {
        std::wstring text = L"system text " + std::to_wstring(id) + L"\r\n";
        text.copy(buffer, text.size());
        return static_cast<DWORD>(text.size());
    };
    try {
        Log::Info(L"line");
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.Message(), c.message);
        EXPECT_EQ(failure.inner, nullptr);
        ASSERT_EQ(failure.trace.size(), 2u);
        EXPECT_NE(failure.trace[0].find(L"   at ConsoleOut.WriteLine in console_out.cpp:line "), std::wstring::npos);
        EXPECT_NE(failure.trace[1].find(L"   at Log.Info in log.cpp:line "), std::wstring::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ConsoleOutWriteErrors,
    ::testing::Values(
        WriteErrorCase{2, FailureKind::FileNotFound, L"Unable to find the specified file."},
        WriteErrorCase{3, FailureKind::PathNotFound, L"Could not find a part of the path."},
        WriteErrorCase{5, FailureKind::AccessDenied, L"Access to the path is denied."},
        WriteErrorCase{32, FailureKind::InputOutput,
                       L"The process cannot access the file because it is being used by another process."},
        WriteErrorCase{206, FailureKind::PathTooLong,
                       L"The specified file name or path is too long, or a component of the specified path is too "
                       L"long."},
        WriteErrorCase{995, FailureKind::Cancelled, L"The operation was canceled."},
        WriteErrorCase{6, FailureKind::InputOutput, L"system text 6"},
        WriteErrorCase{112, FailureKind::InputOutput, L"system text 112"}),
    [](const auto& info) { return "error" + std::to_string(info.param.error); });

TEST_F(ConsoleOutTest, AFailedPieceLosesTheRestOfItsLineButNotTheChannel) {
    errors = {ERROR_ACCESS_DENIED};
    EXPECT_THROW(ConsoleOut::WriteLine(std::wstring(300, L'x')), Failure);
    ASSERT_EQ(writes.size(), 1u);
    ConsoleOut::WriteLine(L"again");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], "again\r\n");
}

TEST_F(ConsoleOutTest, AFailedPieceDoesNotLeaveItsHeldSurrogateBehind) {
    errors = {ERROR_ACCESS_DENIED};
    std::wstring text(255, L'a');
    text += wchar_t(0xD83D);
    text += L"rest";
    EXPECT_THROW(ConsoleOut::WriteLine(text), Failure);
    ConsoleOut::Flush();
    ConsoleOut::WriteLine(L"b");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], "b\r\n");
}

TEST_F(ConsoleOutTest, FlushInsideLogInfoMakesNoWrite) {
    Log::Info(L"line");
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(fake.Count("WriteFile"), 2);  // the probe and the line
}

// SystemErrorText: the fake FormatMessageW scripts each path.
class SystemErrorTextTest : public ::testing::Test {
protected:
    FakeWin32 fake;
};

TEST_F(SystemErrorTextTest, TextFromTheCallersBufferWithTrailingControlsTrimmed) {
    fake.FormatMessageW = [&](DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size,
                              va_list* args) -> DWORD {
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
        return 13;
    };
    HLOCAL released = nullptr;
    fake.LocalFree = [&](HLOCAL memory) {
        released = memory;
        return HLOCAL(nullptr);
    };
    EXPECT_EQ(SystemErrorText(5), L"a long text");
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
    EXPECT_EQ(SystemErrorText(-2147467259), L"Unknown error (0x80004005)");
    EXPECT_EQ(fake.Count("FormatMessageW"), 2);
}

}  // namespace
}  // namespace brimvale
