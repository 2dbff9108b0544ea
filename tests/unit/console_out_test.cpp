/*
 * Unit tests for ConsoleOut.WriteLine, which appends CR LF, converts each slice of at most 256
 * UTF-16 units to the console output code page, and writes each slice with one WriteFile. The
 * first write is a zero-length probe, and a null or invalid handle or a failed probe makes all
 * output be discarded silently. A high surrogate ending a slice is held and converted with the
 * next slice. The code page is read once, and conversion failures and write errors become typed
 * Failures. The fixture fakes GetConsoleOutputCP, GetStdHandle and WriteFile, and scripts write
 * errors by index.
 */
#include "console_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "fake_win32.h"
#include "log.h"

namespace brimvale {
namespace {

using testing::Bytes;
using testing::FakeWin32;

// The handle the fake GetStdHandle returns, which the fake WriteFile checks every call against.
HANDLE const kOut = reinterpret_cast<HANDLE>(0x44);

// A console on the given code page whose WriteFile calls are recorded; each entry of `results` scripts one
// call after the probe (TRUE, or FALSE with that error); calls beyond them succeed.
class ConsoleOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ConsoleOut::ResetForTesting runs before and after each test, so per-test counts such as
        // a single GetConsoleOutputCP hold.
        ConsoleOut::ResetForTesting();
        fake.GetConsoleOutputCP = [this] { return codePage; };
        fake.GetStdHandle = [this](DWORD which) {
            EXPECT_EQ(which, STD_OUTPUT_HANDLE);
            return handle;
        };
        // Checks that ConsoleOut writes to the standard output handle, always passes a
        // written-count pointer, and never uses overlapped I/O.
        fake.WriteFile = [this](HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) -> BOOL {
            EXPECT_EQ(h, handle);
            EXPECT_NE(written, nullptr);
            EXPECT_EQ(overlapped, nullptr);
            // Only the first zero-length write is the probe. It is answered by probeSucceeds and
            // not recorded, and later empty writes would be recorded like any other.
            if (size == 0 && !probed) {
                probed = true;
                return probeSucceeds;
            }
            // ConsoleOut must clear the last error before each real write, so that the error the
            // fake sets belongs to that write.
            EXPECT_EQ(fake.lastError, 0u) << "last error not cleared before WriteFile";
            writes.emplace_back(static_cast<const char*>(data), size);
            // The index of this write selects its scripted error. A 0 entry, or an index past the
            // end of errors, succeeds and reports every byte written.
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
    // 65001 is UTF-8, so tests that leave the converter alone expect UTF-8 bytes.
    UINT codePage = 65001;
    HANDLE handle = kOut;
    bool probeSucceeds = true;
    bool probed = false;
    std::vector<DWORD> errors;  // 0: that write succeeds
    std::vector<std::string> writes;
};

// é takes the two bytes C3 A9, CR LF follows in the same write, and no byte-order mark comes
// first.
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

// The line plus CR LF leaves in slices of 256 units, for example 600 + 2 = 602 = 256 + 256 + 90.
// With 255 units, CR fills the first slice and LF leaves alone.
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

// The high half would end the first slice, so it is held back. The first write then has 255 bytes,
// and the whole pair is encoded in the second.
TEST_F(ConsoleOutTest, SurrogatePairSplitAtThe256thUnitIsWrittenWholeInTheSecondPiece) {
    std::wstring text(255, L'a');
    text += L"\U0001F600";  // high half is unit 256, low half unit 257
    ConsoleOut::WriteLine(text);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::string(255, 'a'));
    EXPECT_EQ(Bytes(writes[1].data(), writes[1].size()), "F0 9F 98 80 0D 0A");
}

struct Utf8Case {
    const char* name;
    std::wstring units;
    std::string bytes;  // of the text, before CR LF
};

// Every lone or out-of-order surrogate becomes EF BF BD, which is U+FFFD in UTF-8. A high half
// followed by an ordinary character does not swallow that character.
TEST_F(ConsoleOutTest, Utf8AtEveryBoundary) {
    const Utf8Case cases[] = {
        // The last and first character of each length.
        {"U+007F", {0x007F}, "7F"},
        {"U+0080", {0x0080}, "C2 80"},
        {"U+07FF", {0x07FF}, "DF BF"},
        {"U+0800", {0x0800}, "E0 A0 80"},
        {"U+D7FF", {0xD7FF}, "ED 9F BF"},
        {"U+E000", {0xE000}, "EE 80 80"},
        {"U+FFFF", {0xFFFF}, "EF BF BF"},
        // A lone surrogate at either end of either range.
        {"LoneD800", {0xD800}, "EF BF BD"},
        {"LoneDBFF", {0xDBFF}, "EF BF BD"},
        {"LoneDC00", {0xDC00}, "EF BF BD"},
        {"LoneDFFF", {0xDFFF}, "EF BF BD"},
        // Pairs at the extremes: U+10000 and U+10FFFF.
        {"PairD800DC00", {0xD800, 0xDC00}, "F0 90 80 80"},
        {"PairDBFFDFFF", {0xDBFF, 0xDFFF}, "F4 8F BF BF"},
        // Halves out of order, a high half before an ordinary character, a low half ending the text.
        {"LowBeforeHigh", {0xDC00, 0xD800}, "EF BF BD EF BF BD"},
        {"HighThenOrdinary", {L'a', 0xD800, L'b', 0xDC00}, "61 EF BF BD 62 EF BF BD"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        writes.clear();
        ConsoleOut::WriteLine(c.units);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(Bytes(writes[0].data(), writes[0].size()), c.bytes + " 0D 0A");
    }
}

// A held high half whose next unit is CR is encoded as U+FFFD with its line. Because of that, the
// Flush finds nothing left to write, and there are three writes in all.
TEST_F(ConsoleOutTest, AHighSurrogateThatEndsTheTextLeavesWithItsLineAndFlushFindsNothing) {
    // At the end of the text, and as the 256th unit, where the piece boundary holds it for the next piece.
    ConsoleOut::WriteLine(std::wstring(L"a") + wchar_t(0xD83D));
    ConsoleOut::WriteLine(std::wstring(255, L'b') + wchar_t(0xD83D));
    ConsoleOut::Flush();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(Bytes(writes[0].data(), writes[0].size()), "61 EF BF BD 0D 0A");
    EXPECT_EQ(writes[1], std::string(255, 'b'));
    EXPECT_EQ(Bytes(writes[2].data(), writes[2].size()), "EF BF BD 0D 0A");
}

TEST_F(ConsoleOutTest, ControlCharactersInsideTheTextAreConvertedLikeAnyOther) {
    ConsoleOut::WriteLine(L"a\r\nb\t");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "a\r\nb\t\r\n");
}

// The converter gets flags 0, no default character, and room for at least four bytes per unit. The
// text and CR LF are converted in one call. Changing the code page after the first line has no
// effect, since it was read once.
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

// 0 is passed to the converter as it is, which Windows takes as the ANSI code page, CP_ACP.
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

// On a non-UTF-8 code page, three conversions are made: the first slice without its held high
// half, then the completed pair alone, then the rest of the second slice (CR LF).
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

// The second slice, low half, b, CR, LF, is converted as the held pair (4 bytes) and then b CR LF
// (3 bytes) directly behind it. The rest is offered only the space left before the shared area's
// end, so the second write is seven bytes.
TEST_F(ConsoleOutTest, TheConverterIsOfferedOnlyTheRoomLeftAfterAHeldPair) {
    codePage = 54936;  // four bytes for a character outside the basic plane
    struct Conversion {
        const char* out;
        int room;
        int bytes;
    };
    std::vector<Conversion> conversions;
    fake.WideCharToMultiByte = [&](UINT, DWORD, LPCWCH units, int count, LPSTR out, int size, LPCCH, LPBOOL) {
        const int bytes = count == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF ? 4 : count;
        conversions.push_back({out, size, bytes});
        for (int i = 0; i < bytes; ++i) out[i] = 'x';
        return bytes;
    };
    std::wstring text(255, L'a');
    text += L"\U0001F600";
    text += L"b";
    ConsoleOut::WriteLine(text);
    // The first piece, then the held pair and the rest of the second piece one after the other in one area.
    ASSERT_EQ(conversions.size(), 3u);
    const Conversion& pair = conversions[1];
    const Conversion& rest = conversions[2];
    EXPECT_EQ(pair.bytes, 4);
    EXPECT_EQ(rest.out, pair.out + pair.bytes);
    EXPECT_EQ(rest.out + rest.room, pair.out + pair.room) << "the converter may write past the area";
    EXPECT_EQ(conversions[0].out + conversions[0].room, pair.out + pair.room);
    EXPECT_GE(rest.room, 256 * 4);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], "xxxx" + std::string(3, 'x'));
}

// The widest code pages: ISO-2022 converts a unit given alone between its escape sequences, ESC $ B, two bytes,
// ESC ( B, eight bytes for one unit. This one spends eight on every unit and, like the system's converter, fails
// when it is offered less room than that.
class ConsoleOutWidestCodePage : public ConsoleOutTest {
protected:
    struct Conversion {
        std::wstring units;
        const char* out;
        int room;
    };

    void SetUp() override {
        ConsoleOutTest::SetUp();
        codePage = 50220;
        // Each call is recorded and encoded at eight bytes a unit. If the room offered is smaller,
        // the fake reports ERROR_INSUFFICIENT_BUFFER and returns 0, as well as failing the test.
        fake.WideCharToMultiByte = [this](UINT, DWORD, LPCWCH units, int count, LPSTR out, int room, LPCCH,
                                          LPBOOL) -> int {
            conversions.push_back({std::wstring(units, count), out, room});
            const std::string bytes = Encoded(std::wstring_view(units, count));
            if (static_cast<int>(bytes.size()) > room) {
                ADD_FAILURE() << "offered " << room << " bytes for " << count << " units";
                fake.lastError = ERROR_INSUFFICIENT_BUFFER;
                return 0;
            }
            bytes.copy(out, bytes.size());
            return static_cast<int>(bytes.size());
        };
    }

    // Each unit becomes ESC $ B, its high byte, its low byte, then ESC ( B: eight bytes per unit.
    static std::string Encoded(std::wstring_view units) {
        std::string bytes;
        for (wchar_t unit : units) {
            bytes += "\x1B$B";
            bytes += static_cast<char>(unit >> 8);
            bytes += static_cast<char>(unit & 0xFF);
            bytes += "\x1B(B";
        }
        return bytes;
    }

    // Distinct characters, so that a unit out of place shows.
    static std::wstring Kanji(std::size_t count) {
        std::wstring text;
        for (std::size_t i = 0; i < count; ++i) text += static_cast<wchar_t>(0x4E00 + i);
        return text;
    }

    std::vector<Conversion> conversions;
};

// 254 characters plus CR LF make one full slice of 256 units, so the area must take 256 × 8 = 2048
// bytes.
TEST_F(ConsoleOutWidestCodePage, AFullPieceIsOneWriteOfEightBytesAUnit) {
    const std::wstring text = Kanji(254);  // 256 units with CR LF
    ASSERT_NO_THROW(ConsoleOut::WriteLine(text));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 256u * 8);
    EXPECT_EQ(writes[0], Encoded(text + L"\r\n"));
}

// The held 0xD800 is followed by another character, not a low half, so it is converted alone. The
// 254 remaining characters and CR LF follow, making 257 units or 2056 bytes in one write. That is
// the largest single write this converter can produce.
TEST_F(ConsoleOutWidestCodePage, TheWidestPieceIsAHeldUnitAloneAndAFullPiece) {
    // The first piece ends in a high surrogate, held for the second, whose first unit does not complete it:
    // the held unit is converted on its own, then 256 units follow.
    std::wstring text = Kanji(510);
    text[255] = wchar_t(0xD800);
    ASSERT_NO_THROW(ConsoleOut::WriteLine(text));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], Encoded(std::wstring_view(text).substr(0, 255)));
    EXPECT_EQ(writes[1].size(), 257u * 8);
    EXPECT_EQ(writes[1], Encoded(text.substr(255) + L"\r\n"));

    ASSERT_EQ(conversions.size(), 3u);
    const Conversion& held = conversions[1];
    const Conversion& rest = conversions[2];
    EXPECT_EQ(held.units, std::wstring(1, wchar_t(0xD800)));
    EXPECT_EQ(rest.units.size(), 256u);
    // The rest goes right after the held unit, offered only the room left in the area.
    EXPECT_EQ(rest.out, held.out + 8);
    EXPECT_EQ(rest.out + rest.room, held.out + held.room);
}

// The converter fails on call number failingCall, which restarts from 0 for each case. Slices
// converted before it were already written. The next line must go out alone, showing that nothing
// of the failed line, held surrogate included, is carried over.
TEST_F(ConsoleOutTest, AFailedConversionLeavesNothingForTheNextLine) {
    codePage = 1252;
    int call = 0;
    int failingCall = 0;
    fake.WideCharToMultiByte = [&](UINT, DWORD, LPCWCH units, int count, LPSTR out, int, LPCCH, LPBOOL) {
        if (++call == failingCall) {
            fake.lastError = ERROR_INVALID_PARAMETER;
            return 0;
        }
        for (int i = 0; i < count; ++i) out[i] = static_cast<char>(units[i]);
        return count;
    };
    const struct {
        const char* name;
        std::size_t units;
        int failingCall;
        std::vector<std::string> writtenBefore;  // pieces of the failed line that left before the failure
    } cases[] = {
        {"ShortLine", 3, 1, {}},
        {"FirstPieceOfALongLine", 600, 1, {}},
        {"LaterPieceOfALongLine", 600, 2, {std::string(256, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writes.clear();
        call = 0;
        failingCall = c.failingCall;
        EXPECT_THROW(ConsoleOut::WriteLine(std::wstring(c.units, L'x')), Failure);
        EXPECT_EQ(writes, c.writtenBefore);
        writes.clear();
        ConsoleOut::WriteLine(L"good");
        EXPECT_EQ(writes, (std::vector<std::string>{"good\r\n"}));
    }
}

// A conversion returning 0 bytes for a non-empty slice raises InvalidArgument, and nothing reaches
// WriteFile.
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

// Log::Info, WriteLine and Flush all return normally and write nothing. GetStdHandle is asked once
// across all three calls, so the discard decision is kept.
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

// The probe has a size of 0 but a non-null buffer, and only the first line is preceded by it: two
// lines make three WriteFile calls.
TEST_F(ConsoleOutTest, TheFirstWriteIsAZeroLengthProbeWithAValidBuffer) {
    std::vector<std::pair<const void*, DWORD>> calls;
    auto write = fake.WriteFile;
    fake.WriteFile = [&](HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED o) {
        calls.emplace_back(data, size);
        return write(h, data, size, written, o);
    };
    ConsoleOut::WriteLine(L"a");
    ConsoleOut::WriteLine(L"b");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].second, 0u);
    EXPECT_NE(calls[0].first, nullptr);
    EXPECT_EQ(calls[1].second, 3u);
    EXPECT_EQ(calls[2].second, 3u);
    EXPECT_EQ(writes, (std::vector<std::string>{"a\r\n", "b\r\n"}));
}

// Broken pipe, no data and pipe not connected are all ignored. All three slices of the 602-unit
// line are still attempted, and so is Log::Info's line after them, giving four writes.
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

// The fake system text ends in CR LF, which the expected message lacks, so the trailing line break
// is trimmed. The trace holds WriteLine, then Log.Info.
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

// Error codes with a fixed kind and message map to those. The others become InputOutput with the
// system's text.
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

// The first of two slices fails, so the second is never written and the failure is raised. The
// next line is written normally.
TEST_F(ConsoleOutTest, AFailedPieceLosesTheRestOfItsLineButNotTheChannel) {
    errors = {ERROR_ACCESS_DENIED};
    EXPECT_THROW(ConsoleOut::WriteLine(std::wstring(300, L'x')), Failure);
    ASSERT_EQ(writes.size(), 1u);
    ConsoleOut::WriteLine(L"again");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], "again\r\n");
}

// The write that fails is the first slice, whose high half 0xD83D is held. The following Flush
// writes nothing and "b" goes out alone, so the held half was dropped with the failed line.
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

// Two WriteFile calls in total, the probe and the line, show that Log::Info makes no write beyond
// its line.
TEST_F(ConsoleOutTest, FlushInsideLogInfoMakesNoWrite) {
    Log::Info(L"line");
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(fake.Count("WriteFile"), 2);  // the probe and the line
}

}  // namespace
}  // namespace brimvale
