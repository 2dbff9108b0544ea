#pragma once
// The one console output channel: every line the launcher shows goes to standard output through it.

#include <string_view>

namespace brimvale {

class ConsoleOut {
public:
    // Writes the text and CR LF; every byte has been handed to WriteFile (or dropped for a closed pipe) on
    // return. Raises a Failure for any other write error.
    static void WriteLine(std::wstring_view text);
    // Writes out whatever the channel still holds, creating it if need be. Every line leaves the channel
    // whole, so there is never anything left to write.
    static void Flush();

    // Forgets the channel so that the next call creates it anew. For tests only.
    static void ResetForTesting();
};

}  // namespace brimvale
