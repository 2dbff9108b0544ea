#pragma once

#include <string>
#include <string_view>

#include "failure.h"

namespace brimvale {

class Launch {
public:
    // Announces and starts the internal application; returns once the shell has accepted it. Every failure on
    // the way ends in the error stop.
    static void Wendrall(std::wstring_view path);
};

// "Woeps kon intern app niet starten... " + description + " | " + message: the red line of a failed start.
[[nodiscard]] std::wstring LaunchFailureLine(const Failure& failure);

}  // namespace brimvale
