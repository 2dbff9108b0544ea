#pragma once
// The launcher's one door to the operating system. Every Windows call the launcher makes goes through the
// table `win32`, which holds the real entry points; tests swap single entries to script results and last-error
// values. Each entry is typed with decltype of its Windows declaration, so a call reads like plain Win32 code:
// win32.WriteFile(handle, bytes, count, &written, nullptr).

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <type_traits>

// Declared as the system declares it, since not every SDK does; where the SDK declares it too, the two must
// agree, and the type is the SDK's. Never linked: it is looked up at run time, as only recent Windows has it.
extern "C" WINBASEAPI HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);

namespace brimvale {

// Entry points found at run time, typed by their declarations.
using SetThreadDescriptionFn = decltype(&::SetThreadDescription);
using ShellExecuteExWFn = decltype(&::ShellExecuteExW);

// Whether a function pointer type has the system's calling convention (on x86_64 there is only one).
template <class Function>
inline constexpr bool kIsSystemCall = false;
template <class Result, class... Arguments>
inline constexpr bool kIsSystemCall<Result(WINAPI*)(Arguments...)> = true;

// The one place that gives an entry point found at run time its type.
template <class Function>
[[nodiscard]] Function EntryFrom(FARPROC proc) {
    static_assert(kIsSystemCall<Function>, "an entry point must have the system's calling convention");
    // Through void(*)() so the compiler sees a deliberate change of function type.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// X(name): one entry per Windows function the launcher calls.
#define BRIMVALE_WIN32_CALLS(X) \
    X(GetLastError)                \
    X(SetLastError)                \
    X(GetStdHandle)                \
    X(WriteFile)                   \
    X(GetConsoleOutputCP)          \
    X(WideCharToMultiByte)         \
    X(FormatMessageW)              \
    X(LocalFree)                   \
    X(GetConsoleScreenBufferInfo)  \
    X(SetConsoleTextAttribute)     \
    X(GetFileType)                 \
    X(GetConsoleMode)              \
    X(PeekConsoleInputW)           \
    X(ReadConsoleInputW)           \
    X(GetCurrentDirectoryW)        \
    X(GetFullPathNameW)            \
    X(GetLongPathNameW)            \
    X(GetFileAttributesExW)        \
    X(FindFirstFileExW)            \
    X(FindClose)                   \
    X(SetThreadErrorMode)          \
    X(LoadLibraryExW)              \
    X(GetModuleHandleW)            \
    X(GetProcAddress)              \
    X(CoInitializeEx)              \
    X(CoGetApartmentType)          \
    X(CreateThread)                \
    X(SetThreadPriority)           \
    X(ResumeThread)                \
    X(CreateEventW)                \
    X(SetEvent)                    \
    X(WaitForMultipleObjectsEx)    \
    X(CloseHandle)                 \
    X(AcquireSRWLockExclusive)     \
    X(ReleaseSRWLockExclusive)     \
    X(ExitProcess)

struct Win32Api {
#define BRIMVALE_WIN32_ENTRY(name) decltype(&::name) name = ::name;
    BRIMVALE_WIN32_CALLS(BRIMVALE_WIN32_ENTRY)
#undef BRIMVALE_WIN32_ENTRY
};

extern Win32Api win32;

}  // namespace brimvale
