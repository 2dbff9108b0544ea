#include "orvane.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "failure.h"
#include "paths.h"
#include "srw_guard.h"
#include "win32_api.h"
#include "windows_error.h"

namespace brimvale {

namespace {

// Declared in the order in which the first read fills them.
struct Settings {
    std::wstring version;
    std::wstring baseDirectory;
    std::wstring internalFolder;
    std::wstring appName;
    std::wstring windowsApp;
    std::wstring linuxApp;
    std::wstring macosApp;
};

std::atomic<const Settings*> g_settings{nullptr};
SRWLOCK g_settingsLock = SRWLOCK_INIT;

const Settings& TheSettings() {
    const Settings* settings = g_settings.load(std::memory_order_acquire);
    if (settings != nullptr) return *settings;
    SrwGuard hold(g_settingsLock);
    settings = g_settings.load(std::memory_order_relaxed);
    if (settings != nullptr) return *settings;
    // A braced list fills the fields left to right. Should the directory read fail, nothing is published
    // and the next read tries again.
    auto made = std::make_unique<const Settings>(Settings{
        L"1.2.0",
        ReadCurrentDirectory(),
        L"intern",
        L"Wendrall",
        L"Wendrall.exe",
        L"Wendrall.com",
        L"Wendrall.com",  // the third candidate repeats the second
    });
    settings = made.release();
    g_settings.store(settings, std::memory_order_release);
    return *settings;
}

}  // namespace

const std::wstring& Orvane::Version() { return TheSettings().version; }
const std::wstring& Orvane::BaseDirectory() { return TheSettings().baseDirectory; }
const std::wstring& Orvane::InternalFolder() { return TheSettings().internalFolder; }
const std::wstring& Orvane::AppName() { return TheSettings().appName; }
const std::wstring& Orvane::WindowsApp() { return TheSettings().windowsApp; }
const std::wstring& Orvane::LinuxApp() { return TheSettings().linuxApp; }
const std::wstring& Orvane::MacosApp() { return TheSettings().macosApp; }

void Orvane::ResetForTesting() { delete g_settings.exchange(nullptr); }

std::wstring ReadCurrentDirectory() {
    PathBuffer buffer;
    for (;;) {
        const auto [length, error] = CallWithLastError(win32.GetCurrentDirectoryW, buffer.capacity(), buffer.data());
        if (length == 0) throw InputOutputFailure(error).At(L"ReadCurrentDirectory");
        if (length <= buffer.capacity()) {
            const std::wstring_view directory(buffer.data(), length);
            if (directory.find(L'~') != std::wstring_view::npos) return ExpandShortNames(directory, buffer);
            return std::wstring(directory);
        }
        // The system asks for `length` units, its NUL included.
        buffer.Grow(std::max<std::size_t>(length, std::size_t{2} * buffer.capacity()));
    }
}

}  // namespace brimvale
