#pragma once
// What a refusal of the shell means: its error number and the failure that reports it.

#include <cstdint>

#include "failure.h"
#include "start_request.h"

namespace brimvale {

// The error number of a refusal: the last-error value the shell left, or where it left none, the Windows error
// for the old-style code in hInstApp.
[[nodiscard]] std::int32_t ShellErrorNumber(std::int32_t lastError, INT_PTR hInstApp);

// The failure for a system without ShellExecuteExW.
[[nodiscard]] Failure ShellNotSupported();

// The failure for the shell's refusal of the request with this error number, with no trace line. The directory
// it names is read now when the request gives none; a failure of that read is raised in its place.
[[nodiscard]] Failure ShellRefusal(const StartRequest& request, std::int32_t number);

}  // namespace brimvale
