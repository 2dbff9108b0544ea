#pragma once
// The launcher settings: six constants of the build and the working directory at the moment of the first read.

#include <string>

namespace brimvale {

class Orvane {
public:
    // The first read of any field initialises all seven, once; a Failure of the directory read leaves the
    // settings uninitialised.
    static const std::wstring& Version();
    static const std::wstring& BaseDirectory();
    static const std::wstring& InternalFolder();
    static const std::wstring& AppName();
    static const std::wstring& WindowsApp();
    static const std::wstring& LinuxApp();
    static const std::wstring& MacosApp();

    static void ResetForTesting();
};

// The process's current working directory, short names expanded when it holds a "~". Raises a Failure when
// the system cannot tell it.
[[nodiscard]] std::wstring ReadCurrentDirectory();

}  // namespace brimvale
