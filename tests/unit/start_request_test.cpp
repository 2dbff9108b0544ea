/*
 * Checks how a StartRequest becomes a SHELLEXECUTEINFOW record and how its argument list becomes
 * one parameter string. Each record case starts from LauncherRequest(), applies one change, builds
 * the text with ParameterText and passes that text into ShellExecuteInfoFor, so the text must stay
 * alive while the record is checked. Each quoting row is checked twice: against the expected
 * string, and by splitting that string again with CommandLineToArgvW to get the original arguments
 * back.
 */
#include "start_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"

namespace brimvale::testing {
namespace {

// One change to apply to the launcher request and the record fields expected after it; a null
// expected text means the field must itself be null.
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

// An arbitrary non-null handle value that is only compared, never used as a window.
HWND const kOwner = reinterpret_cast<HWND>(0x9A);

// Every case expects 0x540 except "error dialog", whose 0x140 lacks the 0x400 bit and whose hwnd
// is the owner; an owner without ErrorDialog changes nothing, and the out-of-range style 9 falls
// back to SW_SHOWNORMAL.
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
         // Bare words and "C:\dir\" stay as they are, "x y\" gains a doubled backslash before its
         // closing quote, and the empty string becomes a pair of quotes.
         r.ArgumentList = std::vector<std::wstring>{L"plain", L"a b", L"say \"hi\"", L"C:\\dir\\", L"x y\\", L""};
     },
     0x540, nullptr, nullptr, LR"(plain "a b" "say \"hi\"" C:\dir\ "x y\\" "")", nullptr, SW_SHOWNORMAL},
};

TEST(ShellExecuteInfoFor, FillsTheRecordFromTheRequest) {
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.name);
        StartRequest request = LauncherRequest();
        c.change(request);
        // Kept in a named variable because the record's lpParameters may point into it.
        const std::wstring parameters = ParameterText(request);
        const SHELLEXECUTEINFOW info = ShellExecuteInfoFor(request, parameters);
        EXPECT_EQ(info.cbSize, sizeof(SHELLEXECUTEINFOW));
        EXPECT_EQ(info.fMask, c.mask);
        EXPECT_EQ(info.hwnd, c.hwnd);
        // A null expectation requires a null pointer; otherwise the contents are compared, not the
        // addresses.
        auto same = [](const wchar_t* actual, const wchar_t* expected) {
            if (expected == nullptr) return actual == nullptr;
            return actual != nullptr && std::wstring(actual) == expected;
        };
        EXPECT_TRUE(same(info.lpVerb, c.verb));
        EXPECT_TRUE(same(info.lpParameters, c.parameters)) << (info.lpParameters ? "" : "(null)");
        EXPECT_TRUE(same(info.lpDirectory, c.directory));
        // Compared by address: the record refers to the request's own FileName buffer, so the
        // request must outlive the record.
        EXPECT_EQ(info.lpFile, request.FileName.c_str()) << "points at the request's own text";
        EXPECT_EQ(info.nShow, c.show);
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
        // A program name is put in front so the text is parsed by the rules for later arguments,
        // and element 0 is skipped when copying.
        LPWSTR* split = ::CommandLineToArgvW((L"program " + text).c_str(), &count);
        ASSERT_NE(split, nullptr);
        const std::vector<std::wstring> back(split + 1, split + count);
        ::LocalFree(split);
        EXPECT_EQ(back, row.arguments);
    }
}

// With only Arguments set, the text goes through with no quoting, and an empty Arguments gives an
// empty string.
TEST(ParameterText, TheArgumentTextGoesAsItIs) {
    StartRequest request = LauncherRequest();
    request.Arguments = LR"(-a "b c" \")";
    EXPECT_EQ(ParameterText(request), LR"(-a "b c" \")");
    request.Arguments.clear();
    EXPECT_EQ(ParameterText(request), L"");
}

}  // namespace
}  // namespace brimvale::testing
