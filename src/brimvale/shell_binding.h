#pragma once
// ShellExecuteExW, found at run time in the system's own shell32 and kept for the rest of the process.

#include "win32_api.h"

namespace brimvale {

// The entry point, bound on the first call of the process; null when shell32 cannot be loaded or has no such
// entry, and null from then on. The caller's last-error value survives the binding.
[[nodiscard]] ShellExecuteExWFn BindShellExecuteEx();

// Forgets the bound shell entry point. For tests only.
void ResetShellBindingForTesting();

}  // namespace brimvale
