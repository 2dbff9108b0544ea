/*
 * Ends the process by passing its exit code to ExitProcess.
 */
#include "process_end.h"

#include "win32_api.h"

namespace brimvale {

void EndProcess(std::int32_t exitCode) {
    win32.ExitProcess(static_cast<UINT>(exitCode));
    __builtin_unreachable();
}

}  // namespace brimvale
