// PLACEHOLDER: replaced by the full implementation.
#include "paths.h"

namespace brimvale {

namespace {
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
std::wstring Join2(std::wstring_view a, std::wstring_view b) {
    if (a.empty()) return std::wstring(b);
    if (b.empty()) return std::wstring(a);
    if (IsRooted(b)) return std::wstring(b);
    std::wstring r(a);
    if (!IsSeparator(r.back())) r += L'\\';
    r += b;
    return r;
}
}  // namespace

std::wstring PathJoin(std::wstring_view first) { return std::wstring(first); }
std::wstring PathJoin(std::wstring_view first, std::wstring_view second) { return Join2(first, second); }
std::wstring PathJoin(std::wstring_view first, std::wstring_view second, std::wstring_view third) {
    return Join2(Join2(first, second), third);
}
bool IsRooted(std::wstring_view text) {
    return (!text.empty() && IsSeparator(text[0])) ||
           (text.size() >= 2 && text[1] == L':' && ((text[0] | 0x20) >= L'a' && (text[0] | 0x20) <= L'z'));
}
std::size_t RootLength(std::wstring_view) { return 0; }
std::optional<std::wstring> FullPath(std::wstring_view path) { return std::wstring(path); }
std::wstring ExpandShortNames(std::wstring path) { return path; }
std::wstring LongPathForm(std::wstring_view fullPath) { return std::wstring(fullPath); }
AttributeQuery QueryAttributes(std::wstring_view fullPath) {
    AttributeQuery q;
    std::wstring p(fullPath);
    if (!win32.GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &q.data)) q.error = 2;
    return q;
}
bool DirectoryExists(std::wstring_view path) {
    AttributeQuery q = QueryAttributes(path);
    return q.error == 0 && (q.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
bool FileExists(std::wstring_view path) {
    AttributeQuery q = QueryAttributes(path);
    return q.error == 0 && (q.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace brimvale
