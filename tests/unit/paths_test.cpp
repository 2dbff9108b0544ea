/*
 * Checks the path helpers in two layers: pure text functions (PathJoin, IsRooted, RootLength,
 * LongPathForm) are driven through tables of input and expected output, and the system-backed
 * functions (FullPath, ExpandShortNames, QueryAttributes, DirectoryExists, FileExists) run against
 * a FakeWin32 whose Win32 entry points each test replaces with lambdas. The fake records the calls
 * it receives, so tests can assert how many calls were made, in what order, and that none were
 * made at all. FileSystemTest scripts a small file system as a map keyed by the exact text each
 * query must ask for. A query spelled any other way falls through to a not-found answer.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fake_win32.h"

namespace brimvale {
namespace {

using testing::FakeWin32;

// Renders a wide string through the gtest printer, so traces show escaped text and embedded NULs
// instead of raw wide characters.
std::string Shown(const std::wstring& text) { return ::testing::PrintToString(text); }

// Copies an answer into a system call's buffer as the file-system calls do: the length when it fits with its
// NUL, else the room it needs.
DWORD Answer(const std::wstring& text, DWORD capacity, wchar_t* buffer) {
    // Uses >= because the NUL needs a unit too. With a 5-unit text and capacity 5, nothing is
    // written and 6 is returned. With capacity 6 the text is copied and 5 is returned. Callers
    // must tell the two cases apart by comparing the result with the capacity they passed.
    if (text.size() >= capacity) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

// --- PathJoin, IsRooted, RootLength and LongPathForm: plain functions of their text ---

struct JoinCase {
    // Between one and three parts; the switch below has no branch for more.
    std::vector<std::wstring> parts;
    std::wstring joined;
};

// Each row is joined by the overload that matches its part count. Rows cover separators already
// present, empty parts being skipped, a later rooted part replacing everything before it, and text
// passing through without normalisation.
TEST(PathJoinTest, JoinsByTheWindowsRules) {
    const JoinCase cases[] = {
        {{L"C:\\Orvane", L"intern"}, L"C:\\Orvane\\intern"},
        {{L"C:\\Orvane", L"intern", L"Wendrall.exe"}, L"C:\\Orvane\\intern\\Wendrall.exe"},
        // A drive root already ends in a separator.
        {{L"D:\\", L"intern"}, L"D:\\intern"},
        {{L"D:\\", L"intern", L"Wendrall.exe"}, L"D:\\intern\\Wendrall.exe"},
        {{L"a/", L"b"}, L"a/b"},
        // The colon counts only for rootedness, not as a separator.
        {{L"C:", L"intern"}, L"C:\\intern"},
        {{L"", L"intern"}, L"intern"},
        {{L"x", L""}, L"x"},
        {{L"", L""}, L""},
        {{L"", L"", L""}, L""},
        {{L"x", L"", L"z"}, L"x\\z"},
        {{L"", L"", L"z"}, L"z"},
        // The last rooted part discards what precedes it.
        {{L"x", L"C:\\y"}, L"C:\\y"},
        {{L"x", L"C:y"}, L"C:y"},
        {{L"x", L"/y"}, L"/y"},
        {{L"x", L"\\y", L"z"}, L"\\y\\z"},
        {{L"C:\\a", L"D:b", L"c"}, L"D:b\\c"},
        {{L"x", L"\\y", L"C:z"}, L"C:z"},
        {{L"x", L"1:y"}, L"x\\1:y"},
        // Nothing is normalised or trimmed.
        {{L"a\\\\", L"..\\b/"}, L"a\\\\..\\b/"},
        {{L" a ", L" b "}, L" a \\ b "},
        // The one-part join is a copy.
        {{L"x/./y\\"}, L"x/./y\\"},
        {{L""}, L""},
    };
    for (const JoinCase& c : cases) {
        std::wstring shown;
        // Brackets make empty parts visible in the trace, so [x][] and [x] read differently.
        for (const std::wstring& part : c.parts) shown += L"[" + part + L"]";
        SCOPED_TRACE(Shown(shown));
        std::wstring joined;
        // The part count selects the one-, two- or three-argument overload; the default branch
        // assumes exactly three parts.
        switch (c.parts.size()) {
            case 1: joined = PathJoin(c.parts[0]); break;
            case 2: joined = PathJoin(c.parts[0], c.parts[1]); break;
            default: joined = PathJoin(c.parts[0], c.parts[1], c.parts[2]); break;
        }
        EXPECT_EQ(joined, c.joined);
    }
}

// Only the second unit may be the colon, and only after an ASCII letter. A digit, an accented
// letter or a two-letter prefix before the colon leaves the path unrooted.
TEST(PathJoinTest, RootedMeansASeparatorOrAnAsciiLetterAndColonFirst) {
    const std::pair<std::wstring, bool> cases[] = {
        {L"\\x", true}, {L"/x", true}, {L"C:", true}, {L"z:x", true}, {L"", false}, {L"x", false},
        {L"1:", false}, {L"\u00e9:", false}, {L"x:\\", true}, {L"ab:", false},
    };
    for (const auto& [text, rooted] : cases) {
        SCOPED_TRACE(Shown(text));
        EXPECT_EQ(IsRooted(text), rooted);
    }
}

// Worked lengths: "\\?\UNC\host\share\dir" is 8 units of prefix plus host (4), a separator and
// share (5), giving 18, and the separator after the share is not counted. "\\host\share\dir" is 2
// + 4 + 1 + 5 = 12. A device prefix with an empty name, as in "\\?\\x", stops at the 4-unit
// prefix.
TEST(RootLengthTest, FollowsTheFirstRuleThatApplies) {
    const std::pair<std::wstring, std::size_t> cases[] = {
        // Device paths: the prefix, the device name and its separator when there is a name.
        {L"\\\\?\\C:\\dir", 7},
        {L"\\\\.\\pipe\\x", 9},
        {L"\\??\\C:\\x", 7},
        {L"\\\\?\\\\x", 4},
        {L"\\\\?\\C:", 6},
        // Shares: host and share, with or without the device prefix.
        {L"\\\\?\\UNC\\host\\share\\dir", 18},
        {L"\\\\host\\share\\dir", 12},
        {L"\\\\host\\share", 12},
        {L"\\\\host", 6},
        {L"//host/share/dir", 12},
        // The current drive, a drive, nothing.
        {L"\\dir", 1},
        {L"C:\\dir", 3},
        {L"C:/", 3},
        {L"C:dir", 2},
        {L"C:", 2},
        {L"dir\\x", 0},
        {L"", 0},
    };
    for (const auto& [path, length] : cases) {
        SCOPED_TRACE(Shown(path));
        EXPECT_EQ(RootLength(path), length);
    }
}

// name259 stays below the limit and is left alone, while name260 gets the "\\?\" prefix. A
// trailing dot or space also forces the prefix. Shares are rewritten to the "\\?\UNC\" form, while
// device, relative and drive-relative paths are never prefixed, whatever their length or ending.
TEST(LongPathFormTest, PrefixesOnlyLongOrTrimmablePathsThatAreFullyQualified) {
    const std::wstring name259 = L"C:\\" + std::wstring(256, L'a');
    const std::wstring name260 = L"C:\\" + std::wstring(257, L'a');
    const std::wstring share = L"\\\\host\\share\\" + std::wstring(260, L'b');
    const std::wstring device = L"\\\\?\\C:\\" + std::wstring(260, L'c');
    const std::wstring relative = L"dir\\" + std::wstring(260, L'd');
    const std::pair<std::wstring, std::wstring> cases[] = {
        {name259, name259},
        {name260, L"\\\\?\\" + name260},
        {L"C:\\dir\\name.", L"\\\\?\\C:\\dir\\name."},
        {L"C:\\dir\\name ", L"\\\\?\\C:\\dir\\name "},
        {L"C:\\dir\\name", L"C:\\dir\\name"},
        {share, L"\\\\?\\UNC\\host\\share\\" + std::wstring(260, L'b')},
        {L"\\\\host\\share\\x.", L"\\\\?\\UNC\\host\\share\\x."},
        {device, device},
        {L"\\\\.\\pipe\\x.", L"\\\\.\\pipe\\x."},
        {relative, relative},
        {L"C:rel.", L"C:rel."},
    };
    // The first two rows depend on this boundary: 3 units of "C:\" plus 256 letters.
    ASSERT_EQ(name259.size(), 259u);
    for (const auto& [path, form] : cases) {
        // Paths reach hundreds of units, so the trace shows only the first 40 and the total
        // length.
        SCOPED_TRACE(Shown(path.substr(0, 40)) + " of " + std::to_string(path.size()));
        EXPECT_EQ(LongPathForm(path), form);
    }
}

// --- FullPath ---

class FullPathTest : public ::testing::Test {
protected:
    // The tests rely on fake.calls starting empty and on hooks assigned here applying only to the
    // current test.
    FakeWin32 fake;
};

// The length-taking constructors keep the embedded NULs. An empty fake.calls shows that these
// paths are refused before any system call is made.
TEST_F(FullPathTest, RefusesBlanksAndNulWithoutAskingTheSystem) {
    const std::wstring cases[] = {L"", L" ", L"   ", std::wstring(L"a\0b", 3), std::wstring(1, L'\0')};
    for (const std::wstring& path : cases) {
        SCOPED_TRACE(Shown(path));
        EXPECT_FALSE(FullPath(path).has_value());
    }
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(FullPathTest, ExtendedFormsPassUnchangedButTheDotDeviceIsQualified) {
    EXPECT_EQ(FullPath(L"\\\\?\\C:\\x\\..\\PROGRA~1"), L"\\\\?\\C:\\x\\..\\PROGRA~1");
    EXPECT_EQ(FullPath(L"\\??\\C:\\x"), L"\\??\\C:\\x");
    EXPECT_TRUE(fake.calls.empty());

    fake.GetFullPathNameW = [](LPCWSTR path, DWORD capacity, LPWSTR buffer, LPWSTR*) {
        EXPECT_STREQ(path, L"\\\\.\\C:\\x\\..\\y");
        return Answer(L"\\\\.\\C:\\y", capacity, buffer);
    };
    EXPECT_EQ(FullPath(L"\\\\.\\C:\\x\\..\\y"), L"\\\\.\\C:\\y");
}

// The first call offers exactly 260 units and asks for no file-part pointer; one call is enough
// when the answer fits.
TEST_F(FullPathTest, AsksOnceWithMaxPathUnitsAndNoFilePart) {
    fake.GetFullPathNameW = [](LPCWSTR path, DWORD capacity, LPWSTR buffer, LPWSTR* filePart) {
        EXPECT_STREQ(path, L"intern");
        EXPECT_EQ(capacity, 260u);
        EXPECT_EQ(filePart, nullptr);
        return Answer(L"C:\\base\\intern", capacity, buffer);
    };
    // The text handed over is cut from a longer one: it must arrive NUL-terminated.
    const std::wstring longer = L"intern\\Wendrall.exe";
    // The view covers only "intern", and the rest of the text follows it in memory without a NUL.
    EXPECT_EQ(FullPath(std::wstring_view(longer).substr(0, 6)), L"C:\\base\\intern");
    EXPECT_EQ(fake.Count("GetFullPathNameW"), 1);
}

// The qualified path is 403 units. The first call gets 260 units, so Answer asks for 404, and the
// retry must offer at least that. The hook is called exactly twice.
TEST_F(FullPathTest, GrowsOnlyWhenTheSystemAsksForMoreRoom) {
    const std::wstring full = L"C:\\" + std::wstring(400, L'x');
    std::vector<DWORD> capacities;
    fake.GetFullPathNameW = [&](LPCWSTR, DWORD capacity, LPWSTR buffer, LPWSTR*) {
        capacities.push_back(capacity);
        return Answer(full, capacity, buffer);
    };
    EXPECT_EQ(FullPath(std::wstring(400, L'x')), full);
    ASSERT_EQ(capacities.size(), 2u);
    EXPECT_EQ(capacities[0], 260u);
    EXPECT_GE(capacities[1], full.size() + 1);
}

// The zero return alone decides failure, even when the error code left behind is 0.
TEST_F(FullPathTest, AZeroAnswerIsAFailureWhateverTheErrorCode) {
    for (DWORD error : {DWORD{0}, DWORD{ERROR_INVALID_NAME}, DWORD{ERROR_FILENAME_EXCED_RANGE}}) {
        SCOPED_TRACE(error);
        fake.GetFullPathNameW = [&](LPCWSTR, DWORD, LPWSTR, LPWSTR*) -> DWORD {
            fake.lastError = error;
            return 0;
        };
        EXPECT_FALSE(FullPath(L"x").has_value());
    }
}

// The qualified answer contains "~", so GetLongPathNameW is asked for its "\\?\" form and must
// write into the very buffer GetFullPathNameW filled. The returned text has that prefix removed
// again.
TEST_F(FullPathTest, ATildeExpandsShortNamesInTheSameBuffer) {
    wchar_t* filled = nullptr;
    fake.GetFullPathNameW = [&](LPCWSTR, DWORD capacity, LPWSTR buffer, LPWSTR*) {
        filled = buffer;
        return Answer(L"C:\\PROGRA~1\\Orvane", capacity, buffer);
    };
    fake.GetLongPathNameW = [&](LPCWSTR input, LPWSTR buffer, DWORD capacity) {
        EXPECT_STREQ(input, L"\\\\?\\C:\\PROGRA~1\\Orvane");
        EXPECT_EQ(buffer, filled);
        return Answer(L"\\\\?\\C:\\Program Files\\Orvane", capacity, buffer);
    };
    EXPECT_EQ(FullPath(L"..\\PROGRA~1\\Orvane"), L"C:\\Program Files\\Orvane");
}

// --- ExpandShortNames: each row scripts the GetLongPathNameW calls it expects, in order ---

struct LongNameStep {
    std::wstring input;   // what the call must be asked
    DWORD error = 0;      // nonzero: the call fails with it
    std::wstring answer;  // otherwise: the long form, given when it fits
};

// The answer is left empty because a failing step never writes one.
LongNameStep Fails(std::wstring input, DWORD error) { return {std::move(input), error, L""}; }
LongNameStep Gives(std::wstring input, std::wstring answer) { return {std::move(input), 0, std::move(answer)}; }

struct ExpandCase {
    const char* name;
    std::wstring path;
    std::vector<LongNameStep> steps;
    std::wstring expanded;
};

// Rows show the search pattern. The whole path is asked in "\\?\" form first. On a file- or
// path-not-found error the last component is cut off and the query retried. On success the cut
// tail is appended to the long form. Any other error, or reaching the root, returns the input
// unchanged. A share root or "\\host\share" is never queried alone, and a "\\.\" path is asked as
// "\\?\" and returned with "\\.\" restored.
TEST(ExpandShortNamesTest, SearchesBackTowardsTheRootAndRestoresTheForm) {
    const ExpandCase cases[] = {
        {"WholePath", L"C:\\PROGRA~1\\Orvane",
         {Gives(L"\\\\?\\C:\\PROGRA~1\\Orvane", L"\\\\?\\C:\\Program Files\\Orvane")},
         L"C:\\Program Files\\Orvane"},
        {"TailMissingIsAppended", L"C:\\LONGNA~1\\gone\\deeper",
         {Fails(L"\\\\?\\C:\\LONGNA~1\\gone\\deeper", ERROR_PATH_NOT_FOUND),
          Fails(L"\\\\?\\C:\\LONGNA~1\\gone", ERROR_FILE_NOT_FOUND),
          Gives(L"\\\\?\\C:\\LONGNA~1", L"\\\\?\\C:\\Long Name")},
         L"C:\\Long Name\\gone\\deeper"},
        {"TrailingSeparatorKept", L"C:\\LONGNA~1\\gone\\",
         {Fails(L"\\\\?\\C:\\LONGNA~1\\gone\\", ERROR_FILE_NOT_FOUND),
          Gives(L"\\\\?\\C:\\LONGNA~1", L"\\\\?\\C:\\Long Name")},
         L"C:\\Long Name\\gone\\"},
        {"NothingBelowTheRootExists", L"C:\\A~1\\b",
         {Fails(L"\\\\?\\C:\\A~1\\b", ERROR_FILE_NOT_FOUND), Fails(L"\\\\?\\C:\\A~1", ERROR_PATH_NOT_FOUND)},
         L"C:\\A~1\\b"},
        {"OtherErrorsEndTheAttempt", L"C:\\A~1\\b",
         {Fails(L"\\\\?\\C:\\A~1\\b", ERROR_ACCESS_DENIED)},
         L"C:\\A~1\\b"},
        {"ShareRootGivesUpAtOnce", L"\\\\host\\SHARE~1",
         {Fails(L"\\\\?\\UNC\\host\\SHARE~1", ERROR_FILE_NOT_FOUND)},
         L"\\\\host\\SHARE~1"},
        {"ShareNeverQueriedAlone", L"\\\\host\\share\\DIR~1",
         {Fails(L"\\\\?\\UNC\\host\\share\\DIR~1", ERROR_PATH_NOT_FOUND)},
         L"\\\\host\\share\\DIR~1"},
        {"SharePath", L"\\\\host\\share\\DIR~1\\gone",
         {Fails(L"\\\\?\\UNC\\host\\share\\DIR~1\\gone", ERROR_FILE_NOT_FOUND),
          Gives(L"\\\\?\\UNC\\host\\share\\DIR~1", L"\\\\?\\UNC\\host\\share\\Directory")},
         L"\\\\host\\share\\Directory\\gone"},
        {"DotDevice", L"\\\\.\\C:\\PROGRA~1",
         {Gives(L"\\\\?\\C:\\PROGRA~1", L"\\\\?\\C:\\Program Files")},
         L"\\\\.\\C:\\Program Files"},
        {"DotDeviceNotFound", L"\\\\.\\C:\\A~1",
         {Fails(L"\\\\?\\C:\\A~1", ERROR_FILE_NOT_FOUND)},
         L"\\\\.\\C:\\A~1"},
        {"ExtendedUnchanged", L"\\\\?\\C:\\PROGRA~1",
         {Gives(L"\\\\?\\C:\\PROGRA~1", L"\\\\?\\C:\\Program Files")},
         L"\\\\?\\C:\\Program Files"},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake per row keeps each row's call script separate.
        FakeWin32 fake;
        std::size_t step = 0;
        fake.GetLongPathNameW = [&](LPCWSTR input, LPWSTR buffer, DWORD capacity) -> DWORD {
            // An unscripted extra query fails the test and answers ERROR_ACCESS_DENIED, which the
            // OtherErrorsEndTheAttempt row shows ends the search, so the loop cannot run away.
            if (step >= c.steps.size()) {
                ADD_FAILURE() << "unexpected query " << Shown(input);
                fake.lastError = ERROR_ACCESS_DENIED;
                return 0;
            }
            const LongNameStep& s = c.steps[step++];
            EXPECT_EQ(std::wstring(input), s.input);
            if (s.error != 0) {
                fake.lastError = s.error;
                return 0;
            }
            return Answer(s.answer, capacity, buffer);
        };
        // ExpandShortNames works in a buffer the caller supplies.
        PathBuffer buffer;
        EXPECT_EQ(ExpandShortNames(c.path, buffer), c.expanded);
        // Every scripted step must have been used, so a search that stops early also fails.
        EXPECT_EQ(step, c.steps.size());
    }
}

// The first query, on the whole path, fails as not found. The second, on "C:\LONG~1", is answered
// with 4 + 303 = 307 units, which does not fit in 260, so Answer asks for 308. The third call
// repeats the same input with at least 308 units, which is longDirectory.size() + 5.
TEST(ExpandShortNamesTest, ABufferTooSmallGrowsAndTheSameQueryIsRepeated) {
    FakeWin32 fake;
    const std::wstring longDirectory = L"C:\\" + std::wstring(300, L'L');
    std::vector<std::wstring> inputs;
    std::vector<DWORD> capacities;
    fake.GetLongPathNameW = [&](LPCWSTR input, LPWSTR buffer, DWORD capacity) -> DWORD {
        inputs.emplace_back(input);
        capacities.push_back(capacity);
        if (inputs.size() == 1) {
            fake.lastError = ERROR_FILE_NOT_FOUND;
            return 0;
        }
        return Answer(L"\\\\?\\" + longDirectory, capacity, buffer);
    };
    PathBuffer buffer;
    EXPECT_EQ(ExpandShortNames(L"C:\\LONG~1\\gone", buffer), longDirectory + L"\\gone");
    ASSERT_EQ(inputs.size(), 3u);
    // The cut-off query survives the growth: the retry asks the same.
    EXPECT_EQ(inputs[1], L"\\\\?\\C:\\LONG~1");
    EXPECT_EQ(inputs[2], inputs[1]);
    EXPECT_EQ(capacities[1], 260u);
    EXPECT_GE(capacities[2], longDirectory.size() + 5);
}

// --- QueryAttributes, DirectoryExists, FileExists over a scripted file system ---

HANDLE const kFind = reinterpret_cast<HANDLE>(0x5150);
// A recognisable prior mode for the fake to report, so the restoring call can be checked against
// it.
constexpr DWORD kPreviousMode = SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

// Scripts the file system from entries. Records every error mode set, every attribute query, every
// find and every closed handle, so tests can assert both answers and call order.
class FileSystemTest : public ::testing::Test {
protected:
    // A default entry is a plain archived file that both calls report without error.
    struct Entry {
        DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
        DWORD attributesError = 0;  // nonzero: GetFileAttributesExW fails with it
        DWORD findError = 0;        // nonzero: FindFirstFileExW fails with it
    };

    void SetUp() override {
        // Relative paths are qualified under C:\base.
        fake.GetFullPathNameW = [](LPCWSTR path, DWORD capacity, LPWSTR buffer, LPWSTR*) {
            std::wstring text = path;
            return Answer(IsRooted(text) ? text : L"C:\\base\\" + text, capacity, buffer);
        };
        // Only the call that sets SEM_FAILCRITICALERRORS can fail, and only when errorModeWorks is
        // false. Any other mode, such as the restore, always succeeds.
        fake.SetThreadErrorMode = [this](DWORD mode, LPDWORD previous) -> BOOL {
            modes.push_back(mode);
            if (mode == SEM_FAILCRITICALERRORS) {
                EXPECT_NE(previous, nullptr);
                if (!errorModeWorks) {
                    fake.lastError = ERROR_INVALID_PARAMETER;
                    return FALSE;
                }
                if (previous != nullptr) *previous = kPreviousMode;
            }
            return TRUE;
        };
        // A path missing from entries fails with ERROR_FILE_NOT_FOUND. The size of 7 marks data
        // taken from this call rather than from a find.
        fake.GetFileAttributesExW = [this](LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID out) -> BOOL {
            EXPECT_EQ(level, GetFileExInfoStandard);
            queries.emplace_back(name);
            auto entry = entries.find(name);
            DWORD error = entry == entries.end() ? ERROR_FILE_NOT_FOUND : entry->second.attributesError;
            if (error != 0) {
                fake.lastError = error;
                return FALSE;
            }
            auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out);
            *data = {};
            data->dwFileAttributes = entry->second.attributes;
            data->nFileSizeLow = 7;
            return TRUE;
        };
        // Expects a zeroed record, the basic info level, a name match, no filter and no flags. The
        // write time of 11 and the size of 1:2 mark data that came from the find.
        fake.FindFirstFileExW = [this](LPCWSTR name, FINDEX_INFO_LEVELS level, LPVOID record,
                                       FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) -> HANDLE {
            EXPECT_EQ(level, FindExInfoBasic);
            EXPECT_EQ(search, FindExSearchNameMatch);
            EXPECT_EQ(filter, nullptr);
            EXPECT_EQ(flags, 0u);
            const auto* bytes = static_cast<const unsigned char*>(record);
            EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(WIN32_FIND_DATAW), [](unsigned char b) { return b == 0; }))
                << "find record not zeroed";
            finds.emplace_back(name);
            auto entry = entries.find(name);
            DWORD error = entry == entries.end() ? ERROR_FILE_NOT_FOUND : entry->second.findError;
            if (error != 0) {
                fake.lastError = error;
                // Usually INVALID_HANDLE_VALUE; one test switches it to nullptr to check that both
                // count as failure.
                return findFailure;
            }
            auto* find = static_cast<WIN32_FIND_DATAW*>(record);
            find->dwFileAttributes = entry->second.attributes;
            find->ftLastWriteTime.dwLowDateTime = 11;
            find->nFileSizeHigh = 1;
            find->nFileSizeLow = 2;
            return kFind;
        };
        fake.FindClose = [this](HANDLE handle) -> BOOL {
            closed.push_back(handle);
            return TRUE;
        };
    }

    FakeWin32 fake;
    // Keyed by the exact text the query must use, so a prefix or trailing separator must match
    // too.
    std::map<std::wstring, Entry> entries;
    bool errorModeWorks = true;
    HANDLE findFailure = INVALID_HANDLE_VALUE;
    std::vector<DWORD> modes;
    std::vector<std::wstring> queries;
    std::vector<std::wstring> finds;
    std::vector<HANDLE> closed;
};

// The mode is set to fail critical errors around the attribute call and then put back to the value
// the first call reported.
TEST_F(FileSystemTest, AttributesAreReadWithCriticalErrorsFailingAndTheModeRestored) {
    entries[L"C:\\dir"] = {FILE_ATTRIBUTE_DIRECTORY};
    AttributeQuery query = QueryAttributes(L"C:\\dir");
    EXPECT_EQ(query.error, 0u);
    EXPECT_EQ(query.data.dwFileAttributes, DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_EQ(query.data.nFileSizeLow, 7u);
    EXPECT_EQ(modes, (std::vector<DWORD>{SEM_FAILCRITICALERRORS, kPreviousMode}));
    EXPECT_EQ(fake.SignificantCalls(),
              (std::vector<std::string>{"SetThreadErrorMode", "GetFileAttributesExW", "SetThreadErrorMode"}));
}

// Once setting the mode fails, no restoring call follows. The second query fails in both the
// attribute call and the find, and yields the find's error.
TEST_F(FileSystemTest, AModeThatCouldNotBeSetIsNotSetBack) {
    errorModeWorks = false;
    entries[L"C:\\file"] = {};
    EXPECT_EQ(QueryAttributes(L"C:\\file").error, 0u);
    EXPECT_EQ(modes, (std::vector<DWORD>{SEM_FAILCRITICALERRORS}));
    entries[L"C:\\file"].attributesError = ERROR_ACCESS_DENIED;
    entries[L"C:\\file"].findError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(QueryAttributes(L"C:\\file").error, DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(modes, (std::vector<DWORD>{SEM_FAILCRITICALERRORS, SEM_FAILCRITICALERRORS}));
}

TEST_F(FileSystemTest, NotFoundCodesEndTheQueryWithoutAFind) {
    // Each of these codes ends the query after the attribute call, with no find. The mode is still
    // restored each time.
    const DWORD codes[] = {2, 3, 6, 21, 53, 65, 67, 87, 123, 161, 206, 1231};
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        entries[L"C:\\x"] = {FILE_ATTRIBUTE_DIRECTORY, code};
        modes.clear();
        AttributeQuery query = QueryAttributes(L"C:\\x");
        EXPECT_EQ(query.error, code);
        EXPECT_EQ(modes.size(), 2u) << "mode not restored";
    }
    EXPECT_TRUE(finds.empty());
}

// A sharing violation or denied access falls through to a find, whose attributes, time and size
// replace the failed answer. The size of 1:2 rather than 7 proves where the data came from.
TEST_F(FileSystemTest, OtherCodesLetTheFindRecordDecide) {
    entries[L"C:\\pagefile.sys"] = {FILE_ATTRIBUTE_HIDDEN, ERROR_SHARING_VIOLATION};
    entries[L"C:\\locked"] = {FILE_ATTRIBUTE_DIRECTORY, ERROR_ACCESS_DENIED};
    AttributeQuery file = QueryAttributes(L"C:\\pagefile.sys");
    EXPECT_EQ(file.error, 0u);
    EXPECT_EQ(file.data.dwFileAttributes, DWORD{FILE_ATTRIBUTE_HIDDEN});
    EXPECT_EQ(file.data.ftLastWriteTime.dwLowDateTime, 11u);
    EXPECT_EQ(file.data.nFileSizeHigh, 1u);
    EXPECT_EQ(file.data.nFileSizeLow, 2u);
    EXPECT_TRUE(DirectoryExists(L"C:\\locked"));
    EXPECT_EQ(finds, (std::vector<std::wstring>{L"C:\\pagefile.sys", L"C:\\locked"}));
    EXPECT_EQ(closed, (std::vector<HANDLE>{kFind, kFind}));
    // The handle is closed before the error mode is set back.
    std::vector<std::string> calls = fake.SignificantCalls();
    // Only the first query's five calls are compared; the second query follows.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              (std::vector<std::string>{"SetThreadErrorMode", "GetFileAttributesExW", "FindFirstFileExW",
                                        "FindClose", "SetThreadErrorMode"}));
}

TEST_F(FileSystemTest, AFailedFindGivesItsOwnCodeAndClosesNothing) {
    // The attribute call is denied and the find then fails, so the query reports the find's error,
    // not the attribute call's.
    entries[L"C:\\x"] = {FILE_ATTRIBUTE_ARCHIVE, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY};
    EXPECT_EQ(QueryAttributes(L"C:\\x").error, DWORD{ERROR_NOT_ENOUGH_MEMORY});
    findFailure = nullptr;  // neither 0 nor -1 counts as a handle
    EXPECT_EQ(QueryAttributes(L"C:\\x").error, DWORD{ERROR_NOT_ENOUGH_MEMORY});
    EXPECT_FALSE(FileExists(L"C:\\x"));
    EXPECT_TRUE(closed.empty());
}

// Exactly one separator is dropped, and only beyond the root. "C:\dir\\" keeps one separator,
// while drive, current-drive and device roots stay whole. The share's root length of 12 excludes
// its final separator, so that separator is dropped.
TEST_F(FileSystemTest, OneTrailingSeparatorIsLeftOutBeyondTheRoot) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\dir/", L"C:\\dir"},
        {L"C:\\dir\\\\", L"C:\\dir\\"},
        {L"C:\\", L"C:\\"},
        {L"\\", L"\\"},
        {L"\\\\host\\share\\", L"\\\\host\\share"},
        {L"\\\\?\\C:\\", L"\\\\?\\C:\\"},
    };
    for (const auto& [path, query] : cases) {
        SCOPED_TRACE(Shown(path));
        queries.clear();
        (void)QueryAttributes(path);
        EXPECT_EQ(queries, (std::vector<std::wstring>{query}));
    }
}

// At 303 units the path is queried only in its "\\?\" form, and the entry is keyed that way. The
// attribute call is denied, so the find supplies the answer.
TEST_F(FileSystemTest, LongPathsAreQueriedInTheirLongForm) {
    const std::wstring path = L"C:\\" + std::wstring(300, L'p');
    entries[L"\\\\?\\" + path] = {FILE_ATTRIBUTE_ARCHIVE, ERROR_ACCESS_DENIED};
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(queries, (std::vector<std::wstring>{L"\\\\?\\" + path}));
    EXPECT_EQ(finds, (std::vector<std::wstring>{L"\\\\?\\" + path}));
}

TEST_F(FileSystemTest, PathsAroundMaxPathReachTheSystemWhole) {
    // The copy for GetFullPathNameW lies on the stack up to 259 units and its NUL must fit there too; the
    // answer needs a second, larger buffer from 260 units on, and the query its "\\?\" form.
    for (std::size_t units : {259, 260, 261}) {
        SCOPED_TRACE(units);
        const std::wstring path = L"C:\\" + std::wstring(units - 3, L'p');
        // Cut from a longer text, so that a missing NUL shows as more text.
        const std::wstring longer = path + L"\\more";
        const std::wstring_view view = std::wstring_view(longer).substr(0, units);
        std::vector<std::wstring> asked;
        fake.GetFullPathNameW = [&](LPCWSTR text, DWORD capacity, LPWSTR buffer, LPWSTR*) {
            asked.emplace_back(text);
            // Echoes the text back, so the qualified path equals the input and only its length is
            // under test.
            return Answer(text, capacity, buffer);
        };
        const std::wstring query = units < MAX_PATH ? path : L"\\\\?\\" + path;
        entries.clear();
        entries[query] = {FILE_ATTRIBUTE_DIRECTORY};
        queries.clear();

        EXPECT_EQ(FullPath(view), path);
        EXPECT_TRUE(DirectoryExists(view));
        EXPECT_FALSE(FileExists(view));
        EXPECT_EQ(asked, std::vector<std::wstring>(units < MAX_PATH ? 3 : 6, path));
        EXPECT_EQ(queries, (std::vector<std::wstring>{query, query}));
    }
}

struct AnswerCase {
    const char* name;
    DWORD attributes;
    DWORD attributesError;
    DWORD findError;
    bool directory;
    bool file;
};

// All ones counts as neither a file nor a directory. ERROR_NOT_READY ends the query like a missing
// path, while denied access still lets a listed entry answer.
TEST_F(FileSystemTest, EachAnswerFollowsTheAttributeWord) {
    const AnswerCase cases[] = {
        {"Directory", FILE_ATTRIBUTE_DIRECTORY, 0, 0, true, false},
        {"ReadOnlyDirectory", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 0, 0, true, false},
        {"File", FILE_ATTRIBUTE_ARCHIVE, 0, 0, false, true},
        {"NormalFile", FILE_ATTRIBUTE_NORMAL, 0, 0, false, true},
        {"AllOnesIsNothing", INVALID_FILE_ATTRIBUTES, 0, 0, false, false},
        {"Missing", FILE_ATTRIBUTE_DIRECTORY, ERROR_PATH_NOT_FOUND, 0, false, false},
        {"DeniedButListedDirectory", FILE_ATTRIBUTE_DIRECTORY, ERROR_ACCESS_DENIED, 0, true, false},
        {"DeniedButListedFile", FILE_ATTRIBUTE_ARCHIVE, ERROR_ACCESS_DENIED, 0, false, true},
        {"DeniedAndUnlisted", FILE_ATTRIBUTE_DIRECTORY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, false, false},
        {"NotReady", FILE_ATTRIBUTE_DIRECTORY, ERROR_NOT_READY, 0, false, false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp qualifies "intern" to this key.
        entries[L"C:\\base\\intern"] = {c.attributes, c.attributesError, c.findError};
        EXPECT_EQ(DirectoryExists(L"intern"), c.directory);
        EXPECT_EQ(FileExists(L"intern"), c.file);
    }
}

// Blank and NUL-bearing paths make no call at all. A path whose qualification fails makes no
// attribute query and changes no error mode.
TEST_F(FileSystemTest, PathsThatCannotBeQualifiedAnswerFalseWithoutAQuery) {
    const std::wstring cases[] = {L"", L"  ", std::wstring(L"intern\0x", 8)};
    for (const std::wstring& path : cases) {
        SCOPED_TRACE(Shown(path));
        EXPECT_FALSE(DirectoryExists(path));
        EXPECT_FALSE(FileExists(path));
    }
    EXPECT_TRUE(fake.calls.empty());

    fake.GetFullPathNameW = [&](LPCWSTR, DWORD, LPWSTR, LPWSTR*) -> DWORD {
        fake.lastError = ERROR_INVALID_NAME;
        return 0;
    };
    EXPECT_FALSE(DirectoryExists(L"intern"));
    EXPECT_FALSE(FileExists(L"intern"));
    EXPECT_TRUE(queries.empty());
    EXPECT_TRUE(modes.empty());
}

// DirectoryExists drops the separator and finds the directory. FileExists answers false for any
// path ending in a separator without querying, while the bare name is still found as a file.
TEST_F(FileSystemTest, ATrailingSeparatorStillFindsTheDirectoryButNeverAFile) {
    entries[L"C:\\base\\intern"] = {FILE_ATTRIBUTE_DIRECTORY};
    entries[L"C:\\"] = {FILE_ATTRIBUTE_DIRECTORY};
    entries[L"C:\\base\\file"] = {FILE_ATTRIBUTE_ARCHIVE};
    EXPECT_TRUE(DirectoryExists(L"intern\\"));
    EXPECT_TRUE(DirectoryExists(L"intern/"));
    EXPECT_TRUE(DirectoryExists(L"C:\\"));
    EXPECT_FALSE(DirectoryExists(L"file\\"));
    const std::size_t queried = queries.size();
    EXPECT_FALSE(FileExists(L"file\\"));
    EXPECT_FALSE(FileExists(L"file/"));
    EXPECT_FALSE(FileExists(L"C:\\"));
    EXPECT_EQ(queries.size(), queried) << "FileExists queried a path ending in a separator";
    EXPECT_TRUE(FileExists(L"file"));
}

}  // namespace
}  // namespace brimvale
