#pragma once

#include <string>
#include <vector>

namespace brimvale {

class Brimvale {
public:
    // The launcher's whole run. The arguments are accepted and not used. Never returns: the process ends
    // inside, with exit code 0 or -2.
    [[noreturn]] static void Main(const std::vector<std::wstring>& arguments);
};

}  // namespace brimvale
