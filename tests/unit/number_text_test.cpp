/*
 * Checks the number-to-text helpers against fixed tables: DecimalText over signed 64-bit values,
 * including the 32-bit and 64-bit limits, and HexLower and HexUpper8 over 32-bit values.
 */
#include "number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace brimvale {
namespace {

TEST(NumberText, DecimalKeepsTheSignAndEveryDigit) {
    // The rows at both int64 limits check the longest digit runs; the minimum has no positive
    // int64 counterpart.
    const std::pair<std::int64_t, std::wstring> rows[] = {
        {0, L"0"},
        {7, L"7"},
        {10, L"10"},
        {1155, L"1155"},
        {-1, L"-1"},
        {-5, L"-5"},
        {-10, L"-10"},
        {2147483647, L"2147483647"},
        {-2147483648LL, L"-2147483648"},
        {std::numeric_limits<std::int64_t>::max(), L"9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), L"-9223372036854775808"},
    };
    for (const auto& [value, text] : rows) {
        SCOPED_TRACE(value);
        EXPECT_EQ(DecimalText(value), text);
    }
}

TEST(NumberText, HexadecimalInBothForms) {
    // HexLower drops leading zeros, so 0xA gives "a". HexUpper8 pads to eight uppercase digits, so
    // 0xA gives "0000000A".
    const struct {
        std::uint32_t value;
        std::wstring lower;
        std::wstring upper8;
    } rows[] = {
        {0, L"0", L"00000000"},
        {0xA, L"a", L"0000000A"},
        {0x12d687, L"12d687", L"0012D687"},
        {0x80004005, L"80004005", L"80004005"},
        {0xFFFFFFFB, L"fffffffb", L"FFFFFFFB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(HexLower(row.value), row.lower);
        EXPECT_EQ(HexUpper8(row.value), row.upper8);
    }
}

}  // namespace
}  // namespace brimvale
