#pragma once
// A scripted stand-in for the Windows calls of the launcher. While a FakeWin32 lives, every entry of the seam
// goes to it: a test sets the std::function of the calls it expects (and sees their arguments there); a call
// it did not script fails the test. The last-error value is the fake's own and starts poisoned, so a test sees
// which value the code really read. ExitProcess throws FakeExit instead of ending the test. Calls may come from
// several threads: the call list is kept under a lock, and each thread has a last-error value of its own.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "win32_api.h"

namespace brimvale::testing {

template <class Pointer>
struct Signature;
template <class R, class... A>
struct Signature<R(WINAPI*)(A...)> {
    using type = R(A...);
};

template <class Pointer>
using FakeCall = std::function<typename Signature<Pointer>::type>;

struct FakeExit {
    UINT code;
};

inline constexpr DWORD kPoison = 0xDEADBEEF;

class FakeWin32 {
public:
    FakeWin32();
    ~FakeWin32();
    FakeWin32(const FakeWin32&) = delete;
    FakeWin32& operator=(const FakeWin32&) = delete;

#define BRIMVALE_FAKE_ENTRY(name) FakeCall<decltype(&::name)> name;
    BRIMVALE_WIN32_CALLS(BRIMVALE_FAKE_ENTRY)
#undef BRIMVALE_FAKE_ENTRY

    // The last-error value of the thread that made the fake; other threads each have their own, as in Windows,
    // reached through LastErrorHere(), which scripted calls that may run on another thread use.
    DWORD lastError = kPoison;
    [[nodiscard]] DWORD& LastErrorHere();
    std::vector<std::string> calls;  // names of the calls made, in order, from every thread
    std::vector<UINT> exitCodes;

    // Names of the calls made, without the last-error and lock traffic.
    [[nodiscard]] std::vector<std::string> CallsWithout(const std::vector<std::string>& noise) const;
    [[nodiscard]] std::vector<std::string> SignificantCalls() const;
    [[nodiscard]] int Count(const std::string& name) const;

    static FakeWin32* current;

    void Record(const char* name);  // adds a call to the list; the trampolines' door

private:
    DWORD ownerThread_;
    std::mutex callsLock_;
};

// Runs body, which must end the process through ExitProcess; gives the exit code it ended with.
template <class Body>
UINT ExitCodeOf(Body&& body) {
    try {
        body();
    } catch (const FakeExit& exit) {
        return exit.code;
    }
    ADD_FAILURE() << "returned instead of ending the process";
    return 0;
}

// Bytes of a UTF-16 or byte string, for readable comparisons.
std::string Bytes(const void* data, std::size_t size);

}  // namespace brimvale::testing
