#include "brimvale.h"

#include <exception>
#include <new>

#include "console_out.h"
#include "copyright.h"
#include "failure.h"
#include "launch.h"
#include "log.h"
#include "orvane.h"
#include "paths.h"
#include "process_end.h"

namespace brimvale {

namespace {

constexpr const wchar_t* kCopyright = L"" BRIMVALE_COPYRIGHT;

struct Candidate {
    const std::wstring& (*fileName)();
    const wchar_t* announcement;
};

constexpr Candidate kCandidates[] = {
    {&Orvane::WindowsApp, L"Windows app gevonden."},
    {&Orvane::LinuxApp, L"Linux app gevonden."},
    {&Orvane::MacosApp, L"Macos app gevonden."},
};

void Run() {
    Log::Info(L"----INIT----");
    Log::Info(kCopyright);
    // The settings come into being here, at their first read: the working directory is read after the first
    // two lines and before the third.
    const std::wstring* version = nullptr;
    try {
        version = &Orvane::Version();
    } catch (const Failure& failure) {
        Log::Woeps(L"Woeps de werkmap kon niet gelezen worden.. (" + failure.Message() +
                   L") (probeer de app opnieuw te starten..)");
    }
    Log::Info(L"Orvane - Brimvale " + *version);
    ConsoleOut::WriteLine(L" ");

    if (!DirectoryExists(PathJoin(Orvane::BaseDirectory(), Orvane::InternalFolder()))) {
        Log::Woeps(L"Woeps de " + Orvane::AppName() +
                   L"map ontbreekt hier.., heb je die verwijderd? (dat mag niet) (probeer de app opnieuw te "
                   L"installeren..)");
    }
    for (const Candidate& candidate : kCandidates) {
        if (FileExists(PathJoin(Orvane::BaseDirectory(), Orvane::InternalFolder(), candidate.fileName()))) {
            Log::Info(candidate.announcement);
            Launch::Wendrall(PathJoin(Orvane::BaseDirectory(), Orvane::InternalFolder(), candidate.fileName()));
            EndProcess(kExitSuccess);
        }
    }
    Log::Woeps(L"Woeps de " + Orvane::AppName() +
               L" bestanden ontbreken.. (probeer de app opnieuw te installeren..)");
}

}  // namespace

void Brimvale::Main(const std::vector<std::wstring>& /*arguments*/) {
    // Nothing may end a run but exit code 0 or the error stop: a failure outside the launch (a console write
    // on a full disk, say) still ends in an orderly way with -2.
    try {
        Run();
    } catch (const Failure&) {
    } catch (const std::exception&) {
    }
    EndProcess(kExitFailure);
}

}  // namespace brimvale
