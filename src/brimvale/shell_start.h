#pragma once
// Hands one file to the Windows shell from a single-threaded apartment and reports the shell's answer.

#include "start_request.h"
#include "unique_handle.h"

namespace brimvale {

// Returns the started process's handle, or an empty handle when the shell gave none. Raises a Failure when
// the request is refused or the shell fails.
[[nodiscard]] UniqueHandle ShellStart(const StartRequest& request);

}  // namespace brimvale
