#include "shell_start.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "failure.h"
#include "orvane.h"
#include "system_error_text.h"
#include "thread_error_mode.h"
#include "windows_error.h"

namespace brimvale {

#if defined(_WIN64)
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "SHELLEXECUTEINFOW must match the shell's own layout");
#else
static_assert(sizeof(SHELLEXECUTEINFOW) == 60, "SHELLEXECUTEINFOW must match the shell's own layout");
#endif

namespace {

constexpr ULONG kMaskAlways = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT;
constexpr DWORD kQuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
constexpr DWORD kShellThreadFlags = CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION;
constexpr const wchar_t* kShellThreadName = L"Brimvale shell start";

constexpr const wchar_t* kNotSupported = L"Opening files through the shell is not supported on this platform.";
constexpr const wchar_t* kBadExecutable = L"The specified executable is not a valid application for this OS platform.";

// What the call found. Only the thread that makes the call writes it; ShellStart reads it once that thread
// is done with it.
struct ShellCallState {
    bool succeeded = false;
    bool entryMissing = false;
    std::int32_t errorNumber = 0;
};

// Everything the shell call touches: the request's texts, the record that points into them, the state and the
// shell thread's start signal. The caller and the shell thread own it together, and whichever is done last
// frees it, so a caller that stops waiting leaves the thread nothing that has gone.
struct ShellCall {
    explicit ShellCall(const StartRequest& startRequest)
        : request(startRequest),
          parameters(ParameterText(request)),
          info(ShellExecuteInfoFor(request, parameters)) {}
    ShellCall(const ShellCall&) = delete;
    ShellCall& operator=(const ShellCall&) = delete;

    const StartRequest request;
    const std::wstring parameters;
    SHELLEXECUTEINFOW info;
    ShellCallState state;
    UniqueHandle begun;
    HRESULT apartment = S_OK;
};

enum class Binding : int { Unbound, Bound, Missing };
std::atomic<Binding> g_binding{Binding::Unbound};
std::atomic<ShellExecuteExWFn> g_shellExecuteEx{nullptr};

template <class Function>
Function EntryFrom(FARPROC proc) {
    static_assert(kIsSystemCall<Function>, "an entry point must have the system's calling convention");
    // Through void(*)() so the compiler sees a deliberate change of function type.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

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

// Bound once per process; the caller's last-error value survives the loading untouched.
ShellExecuteExWFn BindShellExecuteEx() {
    const Binding known = g_binding.load(std::memory_order_acquire);
    if (known == Binding::Bound) return g_shellExecuteEx.load(std::memory_order_relaxed);
    if (known == Binding::Missing) return nullptr;

    const DWORD saved = win32.GetLastError();
    ShellExecuteExWFn entry = nullptr;
    if (HMODULE module = LoadShellLibrary()) {
        FARPROC proc = win32.GetProcAddress(module, "ShellExecuteExW");
        if (proc == nullptr) proc = win32.GetProcAddress(module, "_ShellExecuteExW@4");
        entry = EntryFrom<ShellExecuteExWFn>(proc);
    }
    g_shellExecuteEx.store(entry, std::memory_order_relaxed);
    g_binding.store(entry != nullptr ? Binding::Bound : Binding::Missing, std::memory_order_release);
    win32.SetLastError(saved);
    return entry;
}

// Runs on whichever thread is the single-threaded apartment; raises nothing, so it may run on the shell
// thread.
void CallShell(ShellCall& call) noexcept {
    ShellCallState& state = call.state;
    ShellExecuteExWFn shellExecuteEx = BindShellExecuteEx();
    if (shellExecuteEx == nullptr) {
        state.entryMissing = true;
        return;
    }
    const auto [result, error] = CallWithLastError(shellExecuteEx, &call.info);
    if (result != FALSE) {
        state.succeeded = true;
    } else {
        state.errorNumber = static_cast<std::int32_t>(error);
    }
}

bool EntersApartment(HRESULT result) { return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE; }

// The thread's own share of the call comes as its parameter and goes when the thread ends.
DWORD WINAPI ShellThreadMain(void* parameter) noexcept {
    const std::unique_ptr<std::shared_ptr<ShellCall>> share(static_cast<std::shared_ptr<ShellCall>*>(parameter));
    ShellCall& call = **share;
    call.apartment = win32.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    win32.SetEvent(call.begun.get());
    if (!EntersApartment(call.apartment)) return 1;
    CallShell(call);
    // No CoUninitialize: the thread ends here, and the shell may still hold objects of this apartment.
    return 0;
}

bool InSingleThreadedApartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(win32.CoGetApartmentType(&type, &qualifier))) return false;
    switch (type) {
        case APTTYPE_STA:
        case APTTYPE_MAINSTA:
            return true;
        case APTTYPE_NA:
            return qualifier == APTTYPEQUALIFIER_NA_ON_STA || qualifier == APTTYPEQUALIFIER_NA_ON_MAINSTA;
        default:
            return false;
    }
}

// SetThreadDescription exists only on recent Windows; without it the thread simply has no name.
void NameShellThread(HANDLE thread) {
    HMODULE kernel = win32.GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    FARPROC proc = win32.GetProcAddress(kernel, "SetThreadDescription");
    if (proc == nullptr) return;
    static_cast<void>(EntryFrom<SetThreadDescriptionFn>(proc)(thread, kShellThreadName));
}

// A wait that does not end with its object signalled is a system error with the wait's own error code.
template <class Wait, class... Arguments>
void AwaitSignal(Wait wait, Arguments... arguments) {
    const auto [result, error] = CallWithLastError(wait, arguments...);
    if (result != WAIT_OBJECT_0) throw SystemFailure(error).At(L"ShellStart");
}

void CallOnShellThread(const std::shared_ptr<ShellCall>& call) {
    call->begun.reset(win32.CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!call->begun) throw Failure::OutOfMemory().At(L"ShellStart");
    auto share = std::make_unique<std::shared_ptr<ShellCall>>(call);
    UniqueHandle thread(win32.CreateThread(nullptr, 0, &ShellThreadMain, share.get(), kShellThreadFlags, nullptr));
    if (!thread) throw Failure::OutOfMemory().At(L"ShellStart");
    // From here on the share is the thread's: it frees it when it ends.
    static_cast<void>(share.release());
    win32.SetThreadPriority(thread.get(), THREAD_PRIORITY_NORMAL);
    NameShellThread(thread.get());
    // A thread that cannot be resumed never runs, so nothing would ever end the waits below. It keeps its share
    // of the call, which it never frees: a few bytes, for a run that is about to end in the error stop.
    if (win32.ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        throw Failure(FailureKind::ThreadStart, L"Thread failed to start.").At(L"ShellStart");
    }
    // The start handshake: the caller learns that the thread really runs, and has taken its apartment, before
    // it blocks without a time limit on the thread's end.
    AwaitSignal(win32.WaitForSingleObject, call->begun.get(), INFINITE);
    // No time limit: with DDE waiting on, the shell holds the call as long as the conversation lasts.
    const HANDLE handles[] = {thread.get()};
    AwaitSignal(win32.WaitForMultipleObjectsEx, DWORD{1}, handles, FALSE, INFINITE, FALSE);
    if (!EntersApartment(call->apartment)) {
        Failure inner = call->apartment == E_NOTIMPL
                            ? Failure(FailureKind::NotSupported,
                                      L"A single-threaded apartment is not supported on this platform.")
                            : Failure::OutOfMemory();
        throw Failure(FailureKind::ThreadStart, L"Thread failed to start.")
            .WithInner(std::move(inner))
            .At(L"ShellStart");
    }
}

[[noreturn]] void RaiseInvalid(const wchar_t* message) {
    throw Failure(FailureKind::InvalidOperation, message).At(L"ShellStart");
}

void CheckRequest(const StartRequest& request) {
    if (request.FileName.empty()) RaiseInvalid(L"Cannot start process because a file name has not been provided.");
    if (request.StandardInputEncoding && !request.RedirectStandardInput) {
        RaiseInvalid(L"A standard input encoding can be given only when standard input is redirected.");
    }
    if (request.StandardOutputEncoding && !request.RedirectStandardOutput) {
        RaiseInvalid(L"A standard output encoding can be given only when standard output is redirected.");
    }
    if (request.StandardErrorEncoding && !request.RedirectStandardError) {
        RaiseInvalid(L"A standard error encoding can be given only when standard error is redirected.");
    }
    if (!request.Arguments.empty() && request.ArgumentList) {
        RaiseInvalid(L"An argument text and an argument list cannot both be given.");
    }
    if ((request.UserName && !request.UserName->empty()) || request.Password) {
        RaiseInvalid(L"A process started through the shell cannot run under another user name or password.");
    }
    if (request.RedirectStandardInput || request.RedirectStandardOutput || request.RedirectStandardError) {
        RaiseInvalid(L"A process started through the shell cannot have its standard streams redirected.");
    }
    if (request.Environment) {
        RaiseInvalid(L"A process started through the shell cannot be given an environment of its own.");
    }
    if (!request.UseShell) {
        throw Failure(FailureKind::NotSupported, L"Starting a process without the shell is not supported.")
            .At(L"ShellStart");
    }
}

// The quoting that CommandLineToArgvW and the C runtime undo.
void AppendArgument(std::wstring& text, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        text += argument;
        return;
    }
    text += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    text += L'"';
}

const wchar_t* TextOrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

int ShowCommand(WindowStyle style) {
    switch (style) {
        case WindowStyle::Hidden: return SW_HIDE;
        case WindowStyle::Minimised: return SW_SHOWMINIMIZED;
        case WindowStyle::Maximised: return SW_SHOWMAXIMIZED;
        default: return SW_SHOWNORMAL;
    }
}

}  // namespace

std::int32_t ShellErrorNumber(std::int32_t lastError, INT_PTR hInstApp) {
    if (lastError != 0) return lastError;
    // A shell that failed without a last-error value tells its old-style code in hInstApp.
    const auto code = static_cast<std::int32_t>(hInstApp);
    switch (code) {
        case SE_ERR_FNF: return ERROR_FILE_NOT_FOUND;
        case SE_ERR_PNF: return ERROR_PATH_NOT_FOUND;
        case SE_ERR_ACCESSDENIED: return ERROR_ACCESS_DENIED;
        case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
        case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
        case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
        case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
        default: return code;
    }
}

std::wstring ParameterText(const StartRequest& request) {
    if (!request.Arguments.empty() || !request.ArgumentList) return request.Arguments;
    std::wstring text;
    bool first = true;
    for (const std::wstring& argument : *request.ArgumentList) {
        if (!first) text += L' ';
        first = false;
        AppendArgument(text, argument);
    }
    return text;
}

SHELLEXECUTEINFOW ShellExecuteInfoFor(const StartRequest& request, const std::wstring& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = kMaskAlways | (request.ErrorDialog ? 0 : SEE_MASK_FLAG_NO_UI);
    info.hwnd = request.ErrorDialog ? request.ErrorDialogOwner : nullptr;
    info.lpVerb = TextOrNull(request.Verb);
    info.lpFile = request.FileName.c_str();
    info.lpParameters = TextOrNull(parameters);
    info.lpDirectory = TextOrNull(request.WorkingDirectory);
    info.nShow = ShowCommand(request.Window);
    return info;
}

UniqueHandle ShellStart(const StartRequest& request) {
    CheckRequest(request);
    const auto call = std::make_shared<ShellCall>(request);
    if (InSingleThreadedApartment()) {
        CallShell(*call);
    } else {
        CallOnShellThread(call);
    }

    const ShellCallState& state = call->state;
    if (state.entryMissing) throw Failure(FailureKind::NotSupported, kNotSupported).At(L"ShellStart");
    // Success is the shell's return value alone; nothing else of the record is looked at.
    if (state.succeeded) return UniqueHandle(call->info.hProcess);

    const std::int32_t number =
        ShellErrorNumber(state.errorNumber, reinterpret_cast<INT_PTR>(call->info.hInstApp));
    if (number == ERROR_CALL_NOT_IMPLEMENTED) throw Failure(FailureKind::NotSupported, kNotSupported).At(L"ShellStart");
    const std::wstring errorText = number == ERROR_BAD_EXE_FORMAT || number == ERROR_EXE_MACHINE_TYPE_MISMATCH
                                       ? std::wstring(kBadExecutable)
                                       : SystemErrorText(number);
    // Read now, not taken from the settings: the directory may have changed since they were read.
    const std::wstring directory = request.WorkingDirectory.empty()
                                       ? Traced(L"ShellStart", [] { return ReadCurrentDirectory(); })
                                       : request.WorkingDirectory;
    std::wstring message = L"An error occurred trying to start process '";
    message += request.FileName;
    message += L"' with working directory '";
    message += directory;
    message += L"'. ";
    message += errorText;
    throw Failure::SystemError(number, std::move(message)).At(L"ShellStart");
}

void ResetShellBindingForTesting() {
    g_shellExecuteEx.store(nullptr, std::memory_order_relaxed);
    g_binding.store(Binding::Unbound, std::memory_order_release);
}

}  // namespace brimvale
