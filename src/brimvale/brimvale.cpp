#include "brimvale.h"

#include "console_out.h"
#include "log.h"
#include "process_end.h"

namespace brimvale {

namespace {

constexpr const wchar_t* kCopyright = L"Copyright (c) 2026 Orvane. Alle rechten voorbehouden.";

}  // namespace

void Brimvale::Main(const std::vector<std::wstring>& /*arguments*/) {
    Log::Info(L"----INIT----");
    Log::Info(kCopyright);
    Log::Info(std::wstring(L"Orvane - Brimvale ") + L"1.2.0");
    ConsoleOut::WriteLine(L" ");
    EndProcess(kExitSuccess);
}

}  // namespace brimvale
