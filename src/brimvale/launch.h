#pragma once

#include <string_view>

namespace brimvale {

class Launch {
public:
    // Announces and starts the internal application; returns once the shell has accepted it. Every failure on
    // the way ends in the error stop.
    static void Wendrall(std::wstring_view path);
};

}  // namespace brimvale
