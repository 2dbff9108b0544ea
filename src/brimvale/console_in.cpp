// PLACEHOLDER: replaced by the full implementation.
#include "console_in.h"

namespace brimvale {
bool ConsoleIn::IsKeyPress(const INPUT_RECORD&) { return false; }
bool ConsoleIn::InputIsConsole() { return false; }
bool ConsoleIn::KeyWaiting() { return false; }
KeyPress ConsoleIn::ReadKeyHidden() { return {}; }
void ConsoleIn::ResetForTesting() {}
}  // namespace brimvale
