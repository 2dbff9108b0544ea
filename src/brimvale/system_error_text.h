#pragma once

#include <cstdint>
#include <string>

namespace brimvale {

// The system's text for a Windows error code, trailing blanks and line breaks cut off, or
// "Unknown error (0x<hex>)" when the system has none.
[[nodiscard]] std::wstring SystemErrorText(std::int32_t code);

}  // namespace brimvale
