#include "log.h"

#include <exception>

#include "console_colours.h"
#include "console_in.h"
#include "console_out.h"
#include "failure.h"
#include "process_end.h"

namespace brimvale {

namespace {

// Runs one step of the error stop; a failure in it must not keep the later steps, or the end, from running.
template <class Step>
void Attempt(Step&& step) {
    try {
        step();
    } catch (const Failure&) {
    } catch (const std::exception&) {
    }
}

}  // namespace

void Log::Info(std::wstring_view text) {
    Traced(L"Log.Info", [&] {
        ConsoleOut::WriteLine(text);
        ConsoleOut::Flush();
    });
}

void Log::Woeps(std::wstring_view text) {
    Attempt([] { ConsoleColours::SetForeground(ConsoleColours::kDarkRed); });
    Attempt([&] { ConsoleOut::WriteLine(text); });
    Attempt([] { ConsoleColours::Reset(); });
    Attempt([] { ConsoleOut::Flush(); });
    // Presses made before the error are thrown away, then one fresh press is waited for. Input that is no
    // console (a file, a pipe, NUL) or a failing read ends the wait: a launcher run from a script never hangs.
    Attempt([] {
        while (ConsoleIn::KeyWaiting()) ConsoleIn::ReadKeyHidden();
        ConsoleIn::ReadKeyHidden();
    });
    EndProcess(kExitFailure);
}

}  // namespace brimvale
