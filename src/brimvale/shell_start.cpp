// PLACEHOLDER: replaced by the full implementation.
#include "shell_start.h"

namespace brimvale {
UniqueHandle ShellStart(const StartRequest&) { return UniqueHandle(); }
SHELLEXECUTEINFOW ShellExecuteInfoFor(const StartRequest&) { return SHELLEXECUTEINFOW{}; }
void ResetShellBindingForTesting() {}
}  // namespace brimvale
