// PLACEHOLDER: replaced by the full implementation.
#include "console_colours.h"

namespace brimvale {
std::optional<WORD> ConsoleColours::ReadAttributes() { return std::nullopt; }
void ConsoleColours::SetForeground(int) {}
void ConsoleColours::Reset() {}
void ConsoleColours::ResetForTesting() {}
}  // namespace brimvale
