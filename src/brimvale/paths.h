#pragma once
// Path joining by the Windows rules, and existence checks that count every file-system error as absent.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32_api.h"

namespace brimvale {

// Empty parts are left out, the last rooted part discards what precedes it, and one "\" goes between two
// parts unless the left one already ends in "\" or "/". Nothing is normalised.
[[nodiscard]] std::wstring PathJoin(std::wstring_view first);
[[nodiscard]] std::wstring PathJoin(std::wstring_view first, std::wstring_view second);
[[nodiscard]] std::wstring PathJoin(std::wstring_view first, std::wstring_view second, std::wstring_view third);

// Begins with a separator, or with an ASCII letter and ":".
[[nodiscard]] bool IsRooted(std::wstring_view text);
// How many leading characters of the path form its root: how far it may be shortened.
[[nodiscard]] std::size_t RootLength(std::wstring_view path);

// Room for a path that the system fills: MAX_PATH units on the stack, moved to the heap only when a call
// reports that it needs more.
class PathBuffer {
public:
    PathBuffer() = default;
    PathBuffer(const PathBuffer&) = delete;
    PathBuffer& operator=(const PathBuffer&) = delete;

    // The capacity is always the size of the storage in use, so the two cannot disagree.
    [[nodiscard]] wchar_t* data() noexcept { return heap_.empty() ? stack_.data() : heap_.data(); }
    [[nodiscard]] DWORD capacity() const noexcept {
        return static_cast<DWORD>(heap_.empty() ? stack_.size() : heap_.size());
    }
    // Makes room for at least `units`; what the buffer held is not kept, since every caller asks the system
    // again.
    void Grow(std::size_t units) {
        if (units > capacity()) heap_.assign(units, L'\0');
    }

private:
    std::array<wchar_t, MAX_PATH> stack_;
    std::vector<wchar_t> heap_;
};

// The fully qualified form, or nothing for a text that cannot be qualified.
[[nodiscard]] std::optional<std::wstring> FullPath(std::wstring_view path);
// The fully qualified path with its short (8.3) names replaced by long ones where the system can tell them;
// else unchanged. `path` may lie in `buffer`, which the system's answer then overwrites.
[[nodiscard]] std::wstring ExpandShortNames(std::wstring_view path, PathBuffer& buffer);
// The text handed to the file-system calls: "\\?\" forms for paths of 260 characters or more, or ending in
// "." or " " (which the plain form would trim).
[[nodiscard]] std::wstring LongPathForm(std::wstring_view fullPath);

struct AttributeQuery {
    DWORD error = 0;  // 0 on success
    WIN32_FILE_ATTRIBUTE_DATA data{};
};
[[nodiscard]] AttributeQuery QueryAttributes(std::wstring_view fullPath);

[[nodiscard]] bool DirectoryExists(std::wstring_view path);
[[nodiscard]] bool FileExists(std::wstring_view path);

}  // namespace brimvale
