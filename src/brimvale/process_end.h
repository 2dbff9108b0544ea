#pragma once

#include <cstdint>

namespace brimvale {

inline constexpr std::int32_t kExitSuccess = 0;
inline constexpr std::int32_t kExitFailure = -2;  // 0xFFFFFFFE as the parent reads it

// Ends the process with the given exit code. The launcher registers no handlers for the end of the process,
// so this is ExitProcess itself.
[[noreturn]] void EndProcess(std::int32_t exitCode);

}  // namespace brimvale
