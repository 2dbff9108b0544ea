#pragma once
// The console log: ordinary lines, and the error stop that ends every failed run.

#include <string_view>

namespace brimvale {

class Log {
public:
    // One line on standard output, flushed at once.
    static void Info(std::wstring_view text);
    // The error stop: the text in dark red, the colours set back, waiting key presses thrown away, one more key
    // press waited for, and the process ended with exit code -2. Never returns.
    [[noreturn]] static void Woeps(std::wstring_view text);
};

}  // namespace brimvale
