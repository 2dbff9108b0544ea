#pragma once
// The launcher's one door to the operating system. Every Windows call the launcher makes goes through the
// table `win32`, which holds the real entry points; tests swap single entries to script results and last-error
// values. Each entry is typed with decltype of its Windows declaration, so a call reads like plain Win32 code:
// win32.WriteFile(handle, bytes, count, &written, nullptr).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace brimvale {

// Not declared by every SDK; it lives in kernel32 only on recent Windows and is looked up at run time.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);
using ShellExecuteExWFn = decltype(&::ShellExecuteExW);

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
    X(WaitForSingleObject)         \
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
