#include "shell_binding.h"

#include <atomic>

#include "thread_error_mode.h"
#include "windows_error.h"

namespace brimvale {

namespace {

constexpr DWORD kQuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

enum class Binding : int { Unbound, Bound, Missing };
std::atomic<Binding> g_binding{Binding::Unbound};
std::atomic<ShellExecuteExWFn> g_shellExecuteEx{nullptr};

HMODULE LoadShellLibraryWith(DWORD flags, DWORD& error) {
    const ThreadErrorMode quiet(kQuietErrorMode);
    const auto [module, loadError] = CallWithLastError(win32.LoadLibraryExW, L"shell32.dll", nullptr, flags);
    error = module != nullptr ? 0 : loadError;
    return module;
}

// Only the system's copy: a shell32.dll dropped beside the launcher must never run inside it.
HMODULE LoadShellLibrary() {
    DWORD error = 0;
    HMODULE module = LoadShellLibraryWith(LOAD_LIBRARY_SEARCH_SYSTEM32, error);
    // Systems without the search flags refuse them as an invalid parameter; shell32 is a known DLL there, so
    // the plain search still finds the system's copy.
    if (module == nullptr && error == ERROR_INVALID_PARAMETER) module = LoadShellLibraryWith(0, error);
    return module;
}

}  // namespace

ShellExecuteExWFn BindShellExecuteEx() {
    const Binding known = g_binding.load(std::memory_order_acquire);
    if (known == Binding::Bound) return g_shellExecuteEx.load(std::memory_order_relaxed);
    if (known == Binding::Missing) return nullptr;

    const PreservedLastError preserved;
    ShellExecuteExWFn entry = nullptr;
    if (HMODULE module = LoadShellLibrary()) {
        FARPROC proc = win32.GetProcAddress(module, "ShellExecuteExW");
        if (proc == nullptr) proc = win32.GetProcAddress(module, "_ShellExecuteExW@4");
        entry = EntryFrom<ShellExecuteExWFn>(proc);
    }
    g_shellExecuteEx.store(entry, std::memory_order_relaxed);
    g_binding.store(entry != nullptr ? Binding::Bound : Binding::Missing, std::memory_order_release);
    return entry;
}

void ResetShellBindingForTesting() {
    g_shellExecuteEx.store(nullptr, std::memory_order_relaxed);
    g_binding.store(Binding::Unbound, std::memory_order_release);
}

}  // namespace brimvale
