// Process start-up: the main thread joins the multi-threaded apartment, then the launcher runs.

#include <cstdlib>
#include <string>
#include <vector>

#include "brimvale.h"
#include "win32_api.h"

// The default terminate handler pulls in the C++ name demangler; the launcher lets nothing escape to
// std::terminate, so a plain abort serves and keeps the executable small.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int wmain(int argc, wchar_t** argv) {
    using namespace brimvale;
    win32.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<std::wstring> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    Brimvale::Main(arguments);
}
