#include "shell_error.h"

#include <string>

#include "orvane.h"
#include "system_error_text.h"

namespace brimvale {

namespace {

constexpr const wchar_t* kBadExecutable = L"The specified executable is not a valid application for this OS platform.";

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

Failure ShellNotSupported() {
    return Failure(FailureKind::NotSupported, L"Opening files through the shell is not supported on this platform.");
}

Failure ShellRefusal(const StartRequest& request, std::int32_t number) {
    // A shell that says it implements no such call is one without it.
    if (number == ERROR_CALL_NOT_IMPLEMENTED) return ShellNotSupported();
    const std::wstring errorText = number == ERROR_BAD_EXE_FORMAT || number == ERROR_EXE_MACHINE_TYPE_MISMATCH
                                       ? std::wstring(kBadExecutable)
                                       : SystemErrorText(number);
    // Read now, not taken from the settings: the directory may have changed since they were read.
    const std::wstring directory =
        request.WorkingDirectory.empty() ? ReadCurrentDirectory() : request.WorkingDirectory;
    std::wstring message = L"An error occurred trying to start process '";
    message += request.FileName;
    message += L"' with working directory '";
    message += directory;
    message += L"'. ";
    message += errorText;
    return Failure::SystemError(number, std::move(message));
}

}  // namespace brimvale
