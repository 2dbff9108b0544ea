/*
 * Turns integers into wide text by writing digits backwards from the end of a small array and
 * returning the filled tail, so no reversal or locale-aware formatting is needed.
 */
#include "number_text.h"

namespace brimvale {

std::wstring DecimalText(std::int64_t value) {
    // Room for the 19 digits of the largest 64-bit magnitude and a minus sign.
    wchar_t digits[24];
    wchar_t* end = digits + sizeof digits / sizeof digits[0];
    wchar_t* p = end;
    // Work on the magnitude as unsigned so the most negative value needs no special case.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // A do-while, so that zero still writes the single digit "0".
    do {
        *--p = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = L'-';
    return std::wstring(p, end);
}

std::wstring HexLower(std::uint32_t value) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    wchar_t digits[8];
    wchar_t* end = digits + 8;
    wchar_t* p = end;
    do {
        *--p = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    return std::wstring(p, end);
}

std::wstring HexUpper8(std::uint32_t value) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text(8, L'0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
    return text;
}

}  // namespace brimvale
