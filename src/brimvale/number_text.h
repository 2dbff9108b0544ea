#pragma once
// Numbers as text, without the C runtime's formatted output.

#include <cstdint>
#include <string>

namespace brimvale {

[[nodiscard]] std::wstring DecimalText(std::int64_t value);
// Lower-case hexadecimal without leading zeros: 0x12d687 -> "12d687".
[[nodiscard]] std::wstring HexLower(std::uint32_t value);
// Eight upper-case hexadecimal digits: 0x80004005 -> "80004005".
[[nodiscard]] std::wstring HexUpper8(std::uint32_t value);

}  // namespace brimvale
