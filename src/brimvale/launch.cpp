// PLACEHOLDER: replaced by the full implementation.
#include "launch.h"

#include <string>

#include "log.h"

namespace brimvale {
void Launch::Wendrall(std::wstring_view path) { Log::Info(L"Interne app starten.. " + std::wstring(path)); }
}  // namespace brimvale
