#pragma once
// Path joining by the Windows rules, and existence checks that count every file-system error as absent.

#include <optional>
#include <string>
#include <string_view>

#include "win32_api.h"

namespace brimvale {

// Empty parts are left out, the last rooted part discards what precedes it, and one "\" goes between two
// parts unless the left one already ends in "\" or "/". Nothing is normalised.
[[nodiscard]] std::wstring PathJoin(std::wstring_view first);
[[nodiscard]] std::wstring PathJoin(std::wstring_view first, std::wstring_view second);
[[nodiscard]] std::wstring PathJoin(std::wstring_view first, std::wstring_view second, std::wstring_view third);

// Begins with a separator, or with an ASCII letter and ":".
[[nodiscard]] bool IsRooted(std::wstring_view text);
// How many leading characters of the path form its root.
[[nodiscard]] std::size_t RootLength(std::wstring_view path);

// The fully qualified form, or nothing for a text that cannot be qualified.
[[nodiscard]] std::optional<std::wstring> FullPath(std::wstring_view path);
// The path with its short (8.3) names replaced by long ones where the system can tell them; else unchanged.
[[nodiscard]] std::wstring ExpandShortNames(std::wstring path);
// The text handed to the file-system calls: "\\?\" forms for paths of 260 characters or more.
[[nodiscard]] std::wstring LongPathForm(std::wstring_view fullPath);

struct AttributeQuery {
    DWORD error = 0;  // 0 on success
    WIN32_FILE_ATTRIBUTE_DATA data{};
};
[[nodiscard]] AttributeQuery QueryAttributes(std::wstring_view fullPath);

[[nodiscard]] bool DirectoryExists(std::wstring_view path);
[[nodiscard]] bool FileExists(std::wstring_view path);

}  // namespace brimvale
