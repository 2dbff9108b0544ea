/*
 * Pins the text a Failure renders and how its trace grows while it leaves routines. The rendering
 * cases sit in one table and are checked one after another, each named in any failure report. A
 * system error number of 2 or 193 appears in decimal, -5 appears as its 32-bit hex pattern, and 0
 * is replaced by the result code in hex. An empty message drops the colon and the text entirely.
 */
#include "failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brimvale {
namespace {

const std::wstring kInnerAt = L"   at Inner.Routine in inner.cpp:line 7";
const std::wstring kOuterAt = L"   at Outer.Routine in outer.cpp:line 12";

// Replaces, rather than appends to, any trace the failure held, so each case fixes its trace lines
// exactly.
Failure WithTrace(Failure failure, std::initializer_list<std::wstring> lines) {
    failure.trace.assign(lines);
    return failure;
}

struct DescribeCase {
    const char* name;
    std::function<Failure()> make;
    std::wstring expected;
};

const DescribeCase kDescribeCases[] = {
    {"general with inner failure and trace",
     [] {
         // The inner failure has its own trace, so the expected text puts that trace after the
         // inner message and before the end marker, with the outer trace last.
         Failure inner = WithTrace(Failure(FailureKind::OutOfMemory, L"No room."), {kInnerAt});
         return WithTrace(Failure(FailureKind::ThreadStart, L"Thread failed to start.").WithInner(inner), {kOuterAt});
     },
     L"ThreadStart: Thread failed to start.\r\n ---> OutOfMemory: No room.\r\n" + kInnerAt +
         L"\r\n   --- End of inner exception stack trace ---\r\n" + kOuterAt},
    {"general without trace ends on its message",
     [] { return Failure(FailureKind::InvalidOperation, L"Nope."); }, L"InvalidOperation: Nope."},
    {"general without a given message",
     [] { return Failure(FailureKind::NotSupported); },
     L"NotSupported: Exception of type 'NotSupported' was thrown."},
    {"general with an empty message",
     [] { return WithTrace(Failure(FailureKind::InvalidOperation, L""), {kInnerAt, kOuterAt}); },
     L"InvalidOperation\r\n" + kInnerAt + L"\r\n" + kOuterAt},
    {"system error 2",
     [] { return WithTrace(Failure::SystemError(2, L"Gone."), {kInnerAt, kOuterAt}); },
     L"SystemError (2): Gone.\r\n" + kInnerAt + L"\r\n" + kOuterAt},
    {"negative system error", [] { return Failure::SystemError(-5, L"Odd."); }, L"SystemError (0xFFFFFFFB): Odd."},
    {"system error 0", [] { return Failure::SystemError(0, L"None."); }, L"SystemError (0x80004005): None."},
    {"system error equal to its result code",
     [] { return Failure::SystemError(static_cast<std::int32_t>(0x80004005), L"Same."); },
     L"SystemError (0x80004005): Same."},
    {"system error with an empty message", [] { return Failure::SystemError(193, L""); }, L"SystemError (193)"},
};

TEST(FailureDescribe, RendersEachKindOfFailure) {
    for (const DescribeCase& c : kDescribeCases) {
        // Puts the case name into any report from this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make().Describe(), c.expected);
    }
}

// Even when a positive number is given, the result code stays 0x80004005, the standard E_FAIL
// value; only errorNumber keeps the 2.
TEST(FailureDescribe, ASystemErrorCarriesEFail) {
    Failure failure = Failure::SystemError(2, L"x");
    EXPECT_EQ(failure.kind, FailureKind::SystemError);
    EXPECT_EQ(failure.errorNumber, 2);
    EXPECT_EQ(failure.resultCode, static_cast<std::int32_t>(0x80004005));
}

// Unlike the text Describe shows, Message returns an empty string as it was given.
TEST(FailureMessage, IsTheGivenMessageEvenWhenEmpty) {
    EXPECT_EQ(Failure(FailureKind::Cancelled, L"").Message(), L"");
    EXPECT_EQ(Failure(FailureKind::Cancelled, L"Stop.").Message(), L"Stop.");
    EXPECT_EQ(Failure(FailureKind::Cancelled).Message(), L"Exception of type 'Cancelled' was thrown.");
}

TEST(FailureTrace, EachRoutineLeftAddsOneLineInnermostFirst) {
    try {
        Traced(L"Outer.Routine", [] {
            Traced(L"Middle.Routine", [] { throw Failure(FailureKind::InvalidOperation, L"x").At(L"Inner.Routine"); });
        });
        // Reached only when nothing was thrown.
        FAIL() << "nothing raised";
    } catch (const Failure& failure) {
        ASSERT_EQ(failure.trace.size(), 3u);
        // rfind at position 0 checks a prefix, so the line number is left open. Index 0 holds the
        // line added by At, and each Traced wrapper appends its own line as the failure passes
        // out.
        EXPECT_EQ(failure.trace[0].rfind(L"   at Inner.Routine in failure_test.cpp:line ", 0), 0u);
        EXPECT_EQ(failure.trace[1].rfind(L"   at Middle.Routine in failure_test.cpp:line ", 0), 0u);
        EXPECT_EQ(failure.trace[2].rfind(L"   at Outer.Routine in failure_test.cpp:line ", 0), 0u);
    }
}

// Traced returns what its callable returns, so wrapping a routine does not change its result.
TEST(FailureTrace, TracedPassesResultsThrough) {
    EXPECT_EQ(Traced(L"R", [] { return 41 + 1; }), 42);
}

}  // namespace
}  // namespace brimvale
