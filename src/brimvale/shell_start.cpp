#include "shell_start.h"

#include <cstdint>
#include <memory>
#include <string>

#include "failure.h"
#include "shell_binding.h"
#include "shell_error.h"
#include "shell_thread.h"
#include "windows_error.h"

namespace brimvale {

namespace {

// What the call found. Only the thread that makes the call writes it; ShellStart reads it once that thread
// is done with it.
struct ShellCallState {
    bool succeeded = false;
    bool entryMissing = false;
    std::int32_t errorNumber = 0;
};

// Everything the shell call touches: the request's texts, the record that points into them and the state.
// Shared with the thread that makes the call, which may outlive a caller that stops waiting.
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
};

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

UniqueHandle Start(const StartRequest& request) {
    CheckStartRequest(request);
    const auto call = std::make_shared<ShellCall>(request);
    RunInSingleThreadedApartment([call] { CallShell(*call); });

    const ShellCallState& state = call->state;
    if (state.entryMissing) throw ShellNotSupported();
    // Success is the shell's return value alone; nothing else of the record is looked at.
    if (state.succeeded) return UniqueHandle(call->info.hProcess);
    throw ShellRefusal(request, ShellErrorNumber(state.errorNumber, reinterpret_cast<INT_PTR>(call->info.hInstApp)));
}

}  // namespace

UniqueHandle ShellStart(const StartRequest& request) {
    // The steps raise their failures bare; every one leaves with the trace line of ShellStart, the routine
    // that its callers know.
    return Traced(L"ShellStart", [&] { return Start(request); });
}

}  // namespace brimvale
