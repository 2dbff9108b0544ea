#include "launch.h"

#include <exception>
#include <new>

#include "log.h"
#include "paths.h"
#include "shell_start.h"

namespace brimvale {

namespace {

void Start(std::wstring_view path) {
    std::wstring line = L"Interne app starten.. ";
    line += path;
    Log::Info(line);

    StartRequest request;
    request.FileName = PathJoin(path);
    request.UseShell = true;
    request.RedirectStandardOutput = false;
    request.RedirectStandardError = false;
    request.SuppressWindow = false;
    request.Arguments = L"";
    // The started application is not watched: its handle goes as soon as the shell has answered.
    static_cast<void>(ShellStart(request));
}

}  // namespace

std::wstring LaunchFailureLine(const Failure& failure) {
    std::wstring description = failure.Describe();
    std::wstring message = failure.Message();
    std::wstring line = L"Woeps kon intern app niet starten... ";
    line += description;
    line += L" | ";
    line += message;
    return line;
}

void Launch::Wendrall(std::wstring_view path) {
    // The failure line is built and shown in the handlers, beyond the reach of this try: a failure of the
    // error stop itself is not caught again.
    try {
        Traced(L"Launch.Wendrall", [&] { Start(path); });
    } catch (const Failure& failure) {
        Log::Woeps(LaunchFailureLine(failure));
    } catch (const std::bad_alloc&) {
        Log::Woeps(LaunchFailureLine(Failure::OutOfMemory().At(L"Launch.Wendrall")));
    } catch (const std::exception& error) {
        Failure failure(FailureKind::InvalidOperation, WidenAscii(error.what()));
        Log::Woeps(LaunchFailureLine(failure.At(L"Launch.Wendrall")));
    }
}

}  // namespace brimvale
