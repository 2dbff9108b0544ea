/*
 * Puts the fake behind the win32 seam. Each entry gets a trampoline that records the call's name
 * and passes the call on to the matching std::function of the current fake; if that function is
 * not set, the test fails. The constructor scripts the calls every test needs: last-error, the
 * lock calls and process exit. The destructor puts back the real table, copied from g_real, whose
 * entries start as the system functions.
 */
#include "fake_win32.h"

#include <algorithm>
#include <cstdio>

namespace brimvale::testing {

// Only one fake is live at a time: the trampolines are plain functions and reach the fake only
// through this pointer.
FakeWin32* FakeWin32::current = nullptr;

namespace {

// Holds the last-error value of every thread other than the fake's owner; on each new thread it
// starts poisoned, like the owner's value.
thread_local DWORD t_lastError = kPoison;

template <class Pointer, auto Member, const char* Name>
struct Trampoline;

// Each seam entry gets its own static function with the system's calling convention, which is what
// the table's function pointers need. A capturing lambda could not be stored there.
template <class R, class... A, auto Member, const char* Name>
struct Trampoline<R(WINAPI*)(A...), Member, Name> {
    static R WINAPI Call(A... args) {
        FakeWin32& fake = *FakeWin32::current;
        fake.Record(Name);
        auto& call = fake.*Member;
        // An unscripted call fails the test but still returns a value-initialised result, such as
        // zero, FALSE or null, so the run goes on and later checks can still report.
        if (!call) {
            ADD_FAILURE() << "unexpected call to " << Name;
            if constexpr (!std::is_void_v<R>) return R{};
            else return;
        }
        return call(args...);
    }
};

// The names are kept as constant arrays because a string literal cannot be a template argument.
#define BRIMVALE_FAKE_NAME(name) constexpr char kName_##name[] = #name;
BRIMVALE_WIN32_CALLS(BRIMVALE_FAKE_NAME)
#undef BRIMVALE_FAKE_NAME

Win32Api g_real;

}  // namespace

FakeWin32::FakeWin32() : ownerThread_(::GetCurrentThreadId()) {
    current = this;
#define BRIMVALE_FAKE_INSTALL(name) \
    win32.name = &Trampoline<decltype(&::name), &FakeWin32::name, kName_##name>::Call;
    BRIMVALE_WIN32_CALLS(BRIMVALE_FAKE_INSTALL)
#undef BRIMVALE_FAKE_INSTALL
    SetLastError = [this](DWORD value) { LastErrorHere() = value; };
    GetLastError = [this] { return LastErrorHere(); };
    // The lock calls go to the real system functions, so SrwGuard still keeps threads apart under
    // the fake.
    AcquireSRWLockExclusive = [](PSRWLOCK lock) { g_real.AcquireSRWLockExclusive(lock); };
    ReleaseSRWLockExclusive = [](PSRWLOCK lock) { g_real.ReleaseSRWLockExclusive(lock); };
    // ExitProcess records the code and throws, so the code under test unwinds back to ExitCodeOf
    // instead of ending the test binary.
    ExitProcess = [this](UINT code) {
        exitCodes.push_back(code);
        throw FakeExit{code};
    };
}

FakeWin32::~FakeWin32() {
    // Every entry comes back, including those a test replaced after construction.
    win32 = g_real;
    current = nullptr;
}

void FakeWin32::Record(const char* name) {
    // The lock is needed because calls can arrive from the shell thread while the test thread is
    // recording its own.
    const std::lock_guard<std::mutex> hold(callsLock_);
    calls.emplace_back(name);
}

DWORD& FakeWin32::LastErrorHere() { return ::GetCurrentThreadId() == ownerThread_ ? lastError : t_lastError; }

std::vector<std::string> FakeWin32::CallsWithout(const std::vector<std::string>& noise) const {
    std::vector<std::string> kept;
    for (const std::string& name : calls) {
        if (std::find(noise.begin(), noise.end(), name) == noise.end()) kept.push_back(name);
    }
    return kept;
}

std::vector<std::string> FakeWin32::SignificantCalls() const {
    return CallsWithout({"SetLastError", "GetLastError", "AcquireSRWLockExclusive", "ReleaseSRWLockExclusive"});
}

int FakeWin32::Count(const std::string& name) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// Each byte becomes two upper-case hex digits, separated by spaces: the bytes 0x41 0x00 give "41
// 00".
std::string Bytes(const void* data, std::size_t size) {
    std::string text;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", p[i]);
        if (i != 0) text += ' ';
        text += hex;
    }
    return text;
}

}  // namespace brimvale::testing
