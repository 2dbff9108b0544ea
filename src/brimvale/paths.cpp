/*
 * Qualifies, joins and probes Windows paths. FullPath asks the system for the qualified form,
 * growing a PathBuffer until the answer fits, and hands any path holding a "~" to
 * ExpandShortNames, which queries a "\\?\" form and cuts off trailing parts that do not exist.
 * QueryAttributes reads attributes through the LongPathForm text and falls back on a directory
 * listing. DirectoryExists and FileExists chain FullPath and QueryAttributes, so every failure
 * reads as absence. RootLength marks how much of a path no step may cut away.
 */
#include "paths.h"

#include <algorithm>
#include <array>

#include "thread_error_mode.h"
#include "unique_handle.h"

namespace brimvale {

namespace {

constexpr std::size_t kDevicePrefixUnits = 4;     // "\\?\" or "\\.\"
constexpr std::size_t kUncPrefixUnits = 2;        // "\\"
constexpr std::size_t kUncDevicePrefixUnits = 8;  // "\\?\UNC\"

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\?\" and "\??\": handed to the system as they are, never qualified.
bool IsExtended(std::wstring_view path) {
    // Only backslashes count here, unlike in IsDevicePath, so "//?/C:/x" is a device path but not
    // an extended one.
    return path.size() >= 4 && path[0] == L'\\' && (path[1] == L'\\' || path[1] == L'?') && path[2] == L'?' &&
           path[3] == L'\\';
}

bool IsDevicePath(std::wstring_view path) {
    return IsExtended(path) || (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                                (path[2] == L'.' || path[2] == L'?') && IsSeparator(path[3]));
}

bool IsDeviceUnc(std::wstring_view path) {
    return path.size() >= kUncDevicePrefixUnits && IsDevicePath(path) && path[4] == L'U' && path[5] == L'N' &&
           path[6] == L'C' && IsSeparator(path[7]);
}

bool BeginsWithTwoBackslashes(std::wstring_view path) {
    return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

// Shorter than two units counts as partial; "\\", "\?" and "C:\" starts are full, while "\x" and
// "C:x" stay partial because they depend on the current drive or directory.
bool IsPartiallyQualified(std::wstring_view path) {
    if (path.size() < 2) return true;
    if (IsSeparator(path[0])) return !(path[1] == L'?' || IsSeparator(path[1]));
    return !(path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]));
}

// The twelve codes after which a second, slower query could not do better.
bool IsNotFound(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_HANDLE:
        case ERROR_NOT_READY:
        case ERROR_BAD_NETPATH:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_NETWORK_UNREACHABLE:
            return true;
        default:
            return false;
    }
}

// A NUL-terminated copy of a text for a system call, on the stack unless the text is long.
class TerminatedCopy {
public:
    // Strictly shorter than the array leaves room for the NUL: 259 units stay on the stack, 260 go
    // to the heap.
    explicit TerminatedCopy(std::wstring_view text) {
        if (text.size() < stack_.size()) {
            std::copy(text.begin(), text.end(), stack_.begin());
            stack_[text.size()] = L'\0';
            text_ = stack_.data();
        } else {
            heap_.assign(text);
            text_ = heap_.c_str();
        }
    }
    TerminatedCopy(const TerminatedCopy&) = delete;
    TerminatedCopy& operator=(const TerminatedCopy&) = delete;

    [[nodiscard]] const wchar_t* c_str() const noexcept { return text_; }

private:
    std::array<wchar_t, MAX_PATH> stack_;
    std::wstring heap_;
    const wchar_t* text_ = nullptr;
};

// At most three parts come in. A rooted part resets keptCount: "a", "C:\b", "c" keeps "C:\b" and
// "c" and gives "C:\b\c".
std::wstring JoinParts(const std::wstring_view* parts, std::size_t count) {
    std::wstring_view kept[3];
    std::size_t keptCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].empty()) continue;
        if (IsRooted(parts[i])) keptCount = 0;
        kept[keptCount++] = parts[i];
    }
    std::size_t size = 0;
    for (std::size_t i = 0; i < keptCount; ++i) size += kept[i].size() + 1;
    std::wstring joined;
    joined.reserve(size);
    for (std::size_t i = 0; i < keptCount; ++i) {
        if (i > 0 && !IsSeparator(joined.back())) joined += L'\\';
        joined += kept[i];
    }
    return joined;
}

}  // namespace

std::wstring PathJoin(std::wstring_view first) { return std::wstring(first); }

std::wstring PathJoin(std::wstring_view first, std::wstring_view second) {
    const std::wstring_view parts[] = {first, second};
    return JoinParts(parts, 2);
}

std::wstring PathJoin(std::wstring_view first, std::wstring_view second, std::wstring_view third) {
    const std::wstring_view parts[] = {first, second, third};
    return JoinParts(parts, 3);
}

// Drive-relative text counts too: PathJoin("a", "C:x") gives "C:x".
bool IsRooted(std::wstring_view text) {
    return (!text.empty() && IsSeparator(text[0])) || (text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == L':');
}

// Examples: "C:\dir" gives 3, "C:dir" 2, "\x" 1, "\\srv\sh\dir" 8, "\\?\C:\dir" 7,
// "\\?\UNC\srv\sh\dir" 14, and a relative name 0.
std::size_t RootLength(std::wstring_view path) {
    const std::size_t length = path.size();
    const bool device = IsDevicePath(path);
    const bool deviceUnc = device && IsDeviceUnc(path);
    std::size_t i = 0;
    if ((!device || deviceUnc) && length > 0 && IsSeparator(path[0])) {
        if (deviceUnc || (length > 1 && IsSeparator(path[1]))) {
            // Host and share: up to the second separator after the prefix.
            i = deviceUnc ? kUncDevicePrefixUnits : kUncPrefixUnits;
            // The first separator, between host and share, only counts down; the second stops the
            // scan without being taken in.
            int separators = 2;
            while (i < length && (!IsSeparator(path[i]) || --separators > 0)) ++i;
        } else {
            i = 1;
        }
    } else if (device) {
        // The device name, and its separator when there is a name at all ("\\?\\" keeps only the prefix).
        i = kDevicePrefixUnits;
        while (i < length && !IsSeparator(path[i])) ++i;
        if (i < length && i > kDevicePrefixUnits && IsSeparator(path[i])) ++i;
    } else if (length >= 2 && IsAsciiLetter(path[0]) && path[1] == L':') {
        i = 2;
        if (length > 2 && IsSeparator(path[2])) ++i;
    }
    return i;
}

// Empty or all-blank text, and text with a NUL inside, which the terminated copy would silently
// shorten, give nothing.
std::optional<std::wstring> FullPath(std::wstring_view path) {
    if (path.find_first_not_of(L' ') == std::wstring_view::npos) return std::nullopt;
    if (path.find(L'\0') != std::wstring_view::npos) return std::nullopt;
    if (IsExtended(path)) return std::wstring(path);

    const TerminatedCopy query(path);
    PathBuffer buffer;
    DWORD length = win32.GetFullPathNameW(query.c_str(), buffer.capacity(), buffer.data(), nullptr);
    // A buffer too small makes the call report the size it needs, NUL included; one that fits gets
    // the length without NUL. A relative path depends on the current directory, so the call is
    // repeated until it fits.
    while (length > buffer.capacity()) {
        buffer.Grow(length);
        length = win32.GetFullPathNameW(query.c_str(), buffer.capacity(), buffer.data(), nullptr);
    }
    if (length == 0) return std::nullopt;
    const std::wstring_view full(buffer.data(), length);
    if (full.find(L'~') != std::wstring_view::npos) return ExpandShortNames(full, buffer);
    return std::wstring(full);
}

std::wstring ExpandShortNames(std::wstring_view path, PathBuffer& buffer) {
    // The "\\?\" forms let the answer grow past MAX_PATH.
    std::size_t root = RootLength(path);
    std::wstring input;
    std::size_t added = 0;
    bool dotDevice = false;
    bool dosUnc = false;
    if (IsDevicePath(path)) {
        input.assign(path);
        // "\\.\" is queried as "\\?\", and dotDevice puts the dot back in the result.
        if (input[2] == L'.') {
            input[2] = L'?';
            dotDevice = true;
        }
    } else if (BeginsWithTwoBackslashes(path)) {
        // "\\srv\sh\a" becomes "\\?\UNC\srv\sh\a": six units more, the difference between the two
        // prefixes.
        input.assign(L"\\\\?\\UNC\\");
        input.append(path.substr(2));
        added = kUncDevicePrefixUnits - kUncPrefixUnits;
        dosUnc = true;
    } else {
        // "C:\PROGRA~1\x" becomes "\\?\C:\PROGRA~1\x"; added is four, so its root of three moves
        // to seven.
        input.assign(L"\\\\?\\");
        input.append(path);
        added = kDevicePrefixUnits;
    }
    root += added;
    // `path` may lie in `buffer`: from here on only `input` is read.

    const std::size_t last = input.size() - 1;
    std::size_t end = last;  // where the query ends; before `last` it stands on a "\" cut off for the query
    std::wstring expanded;
    bool found = false;
    // Each round queries input up to end; a missing tail is cut back one component at a time. For
    // "\\?\C:\PROGRA~1\new\f" with "new" absent, the full path and "...\new" fail, then
    // "\\?\C:\PROGRA~1" succeeds and "\new\f" follows its long form.
    for (;;) {
        const bool cut = end != last;
        // The NUL written over the "\" makes c_str() end at the cut without a copy; the "\" goes
        // back right after the call.
        if (cut) input[end] = L'\0';
        const DWORD length = win32.GetLongPathNameW(input.c_str(), buffer.data(), buffer.capacity());
        const DWORD error = length == 0 ? win32.GetLastError() : 0;
        if (cut) input[end] = L'\\';

        if (length == 0) {
            // Only a part that does not exist is worth cutting off; the root itself is never queried alone.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) break;
            std::size_t at = end;
            bool separator = false;
            // A cut only lands on a separator at index root+1 or later, so each query keeps the
            // root and at least one unit after it.
            while (at > root + 1) {
                --at;
                if (input[at] == L'\\') {
                    separator = true;
                    break;
                }
            }
            if (!separator) break;
            end = at;
        } else if (length > buffer.capacity()) {
            buffer.Grow(length);
        } else {
            expanded.assign(buffer.data(), length);
            if (end != last) expanded.append(input, end, std::wstring::npos);
            found = true;
            break;
        }
    }

    // With no answer, the prefixed input is undone below, so the path comes back as it was given.
    std::wstring& chosen = found ? expanded : input;
    if (dotDevice && chosen.size() > 2) chosen[2] = L'.';
    // Turning the "C" at index six into "\" and dropping six units makes "\\?\UNC\srv" into
    // "\\srv" again.
    if (dosUnc && chosen.size() > added) chosen[added] = L'\\';
    chosen.erase(0, std::min(added, chosen.size()));
    return std::move(chosen);
}

std::wstring LongPathForm(std::wstring_view fullPath) {
    // "C:\a." is short but ends in ".", so it becomes "\\?\C:\a." and keeps its dot.
    const bool trimmable = !fullPath.empty() && (fullPath.back() == L'.' || fullPath.back() == L' ');
    if (fullPath.size() < MAX_PATH && !trimmable) return std::wstring(fullPath);
    if (IsPartiallyQualified(fullPath) || IsDevicePath(fullPath)) return std::wstring(fullPath);
    std::wstring form;
    form.reserve(fullPath.size() + kUncDevicePrefixUnits);
    if (BeginsWithTwoBackslashes(fullPath)) {
        form.assign(L"\\\\?\\UNC\\");
        form.append(fullPath.substr(2));
    } else {
        form.assign(L"\\\\?\\");
        form.append(fullPath);
    }
    return form;
}

AttributeQuery QueryAttributes(std::wstring_view fullPath) {
    std::wstring_view path = fullPath;
    // A trailing separator goes unless it is the root's: "C:\dir\" is queried as "C:\dir", while
    // "C:\" keeps its "\".
    if (!path.empty() && IsSeparator(path.back()) && path.size() > RootLength(path)) path.remove_suffix(1);
    const std::wstring query = LongPathForm(path);

    AttributeQuery result;
    // Critical errors fail at once while the query runs: no prompt to insert a medium.
    const ThreadErrorMode failCriticalErrors(SEM_FAILCRITICALERRORS);
    if (win32.GetFileAttributesExW(query.c_str(), GetFileExInfoStandard, &result.data)) return result;
    result.error = win32.GetLastError();
    result.data = {};
    if (IsNotFound(result.error)) return result;

    // Some entries refuse their attributes but show up in a directory listing (access denied, in use).
    WIN32_FIND_DATAW find{};
    // FindExInfoBasic leaves out the short name; only the fields the two records share are copied
    // across.
    const UniqueFindHandle handle(
        win32.FindFirstFileExW(query.c_str(), FindExInfoBasic, &find, FindExSearchNameMatch, nullptr, 0));
    if (!handle) {
        result.error = win32.GetLastError();
        return result;
    }
    result.error = 0;
    result.data.dwFileAttributes = find.dwFileAttributes;
    result.data.ftCreationTime = find.ftCreationTime;
    result.data.ftLastAccessTime = find.ftLastAccessTime;
    result.data.ftLastWriteTime = find.ftLastWriteTime;
    result.data.nFileSizeHigh = find.nFileSizeHigh;
    result.data.nFileSizeLow = find.nFileSizeLow;
    return result;
}

bool DirectoryExists(std::wstring_view path) {
    if (path.empty()) return false;
    const std::optional<std::wstring> full = FullPath(path);
    if (!full) return false;
    const AttributeQuery query = QueryAttributes(*full);
    // The all-ones INVALID_FILE_ATTRIBUTES value has the directory bit set, so it is ruled out
    // first.
    return query.error == 0 && query.data.dwFileAttributes != INVALID_FILE_ATTRIBUTES &&
           (query.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(std::wstring_view path) {
    if (path.empty()) return false;
    const std::optional<std::wstring> full = FullPath(path);
    if (!full) return false;
    // A trailing separator names a directory, whatever is there.
    if (full->empty() || IsSeparator(full->back())) return false;
    const AttributeQuery query = QueryAttributes(*full);
    return query.error == 0 && query.data.dwFileAttributes != INVALID_FILE_ATTRIBUTES &&
           (query.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace brimvale
