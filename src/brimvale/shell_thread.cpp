#include "shell_thread.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "failure.h"
#include "number_text.h"
#include "unique_handle.h"
#include "windows_error.h"

namespace brimvale {

namespace {

constexpr DWORD kShellThreadFlags = CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION;
constexpr const wchar_t* kShellThreadName = L"Brimvale shell start";

// What the caller and the shell thread share: the work, the thread's start signal and what its apartment
// gave. The two own it together, and whichever is done last frees it, so a caller that stops waiting leaves
// the thread nothing that has gone.
struct ShellThread {
    explicit ShellThread(std::function<void()> threadWork) : work(std::move(threadWork)) {}
    ShellThread(const ShellThread&) = delete;
    ShellThread& operator=(const ShellThread&) = delete;

    const std::function<void()> work;
    UniqueHandle begun;
    HRESULT apartment = S_OK;
};

bool EntersApartment(HRESULT result) { return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE; }

// The thread's own share comes as its parameter and goes when the thread ends.
DWORD WINAPI ShellThreadMain(void* parameter) noexcept {
    const std::unique_ptr<std::shared_ptr<ShellThread>> share(static_cast<std::shared_ptr<ShellThread>*>(parameter));
    ShellThread& thread = **share;
    thread.apartment = win32.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Without the signal the caller takes this thread's end for a failed start, so it must then not call the
    // shell: the application would be running behind a report that nothing was started.
    if (!win32.SetEvent(thread.begun.get())) return 1;
    if (!EntersApartment(thread.apartment)) return 1;
    thread.work();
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

Failure ThreadStartFailure() { return Failure(FailureKind::ThreadStart, L"Thread failed to start."); }

// Waits without a time limit until one of the handles is signalled and gives its index. Only a failed wait is a
// system error, with the wait's own code; any other result is one that these waits cannot give, and its
// failure names it.
DWORD AwaitFirstOf(std::initializer_list<HANDLE> handles) {
    const auto count = static_cast<DWORD>(handles.size());
    const auto [result, error] =
        CallWithLastError(win32.WaitForMultipleObjectsEx, count, handles.begin(), FALSE, INFINITE, FALSE);
    if (result == WAIT_FAILED) throw SystemFailure(error);
    if (result - WAIT_OBJECT_0 >= count) {
        std::wstring message = L"Waiting for the shell thread gave the unexpected result 0x";
        message += HexUpper8(result);
        message += L'.';
        throw Failure(FailureKind::InvalidOperation, std::move(message));
    }
    return result - WAIT_OBJECT_0;
}

void RunOnShellThread(std::function<void()> work) {
    const auto share = std::make_shared<ShellThread>(std::move(work));
    share->begun.reset(win32.CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!share->begun) throw Failure::OutOfMemory();
    auto threadShare = std::make_unique<std::shared_ptr<ShellThread>>(share);
    UniqueHandle thread(
        win32.CreateThread(nullptr, 0, &ShellThreadMain, threadShare.get(), kShellThreadFlags, nullptr));
    if (!thread) throw Failure::OutOfMemory();
    // From here on the share is the thread's: it frees it when it ends.
    static_cast<void>(threadShare.release());
    win32.SetThreadPriority(thread.get(), THREAD_PRIORITY_NORMAL);
    NameShellThread(thread.get());
    // A thread that cannot be resumed never runs, so nothing would ever end the waits below. It keeps its share,
    // which it never frees: a few bytes, for a run that is about to end in the error stop.
    if (win32.ResumeThread(thread.get()) == static_cast<DWORD>(-1)) throw ThreadStartFailure();
    // The start handshake: the signal tells that the thread runs and has taken its apartment. A thread that ends
    // first died in its own start-up and will never signal, so its end is waited for too.
    if (AwaitFirstOf({share->begun.get(), thread.get()}) != 0) throw ThreadStartFailure();
    // No time limit: with DDE waiting on, the shell holds the call as long as the conversation lasts.
    static_cast<void>(AwaitFirstOf({thread.get()}));
    if (!EntersApartment(share->apartment)) {
        Failure inner = share->apartment == E_NOTIMPL
                            ? Failure(FailureKind::NotSupported,
                                      L"A single-threaded apartment is not supported on this platform.")
                            : Failure::OutOfMemory();
        throw ThreadStartFailure().WithInner(std::move(inner));
    }
}

}  // namespace

void RunInSingleThreadedApartment(std::function<void()> work) {
    if (InSingleThreadedApartment()) {
        work();
    } else {
        RunOnShellThread(std::move(work));
    }
}

}  // namespace brimvale
