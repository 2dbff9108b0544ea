// PLACEHOLDER: replaced by the full implementation.
#include "orvane.h"

#include "win32_api.h"

namespace brimvale {

namespace {
struct Settings {
    std::wstring version = L"1.2.0", base = ReadCurrentDirectory(), folder = L"intern", app = L"Wendrall",
                 windows = L"Wendrall.exe", linux = L"Wendrall.com", macos = L"Wendrall.com";
};
Settings* g_settings = nullptr;
const Settings& S() {
    if (!g_settings) g_settings = new Settings();
    return *g_settings;
}
}  // namespace

const std::wstring& Orvane::Version() { return S().version; }
const std::wstring& Orvane::BaseDirectory() { return S().base; }
const std::wstring& Orvane::InternalFolder() { return S().folder; }
const std::wstring& Orvane::AppName() { return S().app; }
const std::wstring& Orvane::WindowsApp() { return S().windows; }
const std::wstring& Orvane::LinuxApp() { return S().linux; }
const std::wstring& Orvane::MacosApp() { return S().macos; }
void Orvane::ResetForTesting() { delete g_settings; g_settings = nullptr; }

std::wstring ReadCurrentDirectory() {
    wchar_t buffer[MAX_PATH];
    DWORD n = win32.GetCurrentDirectoryW(MAX_PATH, buffer);
    return std::wstring(buffer, n);
}

}  // namespace brimvale
