#include "log.h"

#include "console_out.h"
#include "failure.h"
#include "process_end.h"

namespace brimvale {

void Log::Info(std::wstring_view text) {
    Traced(L"Log.Info", [&] {
        ConsoleOut::WriteLine(text);
        ConsoleOut::Flush();
    });
}

void Log::Woeps(std::wstring_view text) {
    ConsoleOut::WriteLine(text);
    EndProcess(kExitFailure);
}

}  // namespace brimvale
