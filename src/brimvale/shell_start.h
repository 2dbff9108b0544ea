#pragma once
// Hands one file to the Windows shell from a single-threaded apartment and reports the shell's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "unique_handle.h"

namespace brimvale {

enum class WindowStyle { Normal, Hidden, Minimised, Maximised };

struct StartRequest {
    std::wstring FileName;
    std::wstring Arguments;
    std::wstring Verb;
    std::wstring WorkingDirectory;
    WindowStyle Window = WindowStyle::Normal;
    bool ErrorDialog = false;
    HWND ErrorDialogOwner = nullptr;
    bool UseShell = false;
    bool SuppressWindow = false;
    bool RedirectStandardInput = false;
    bool RedirectStandardOutput = false;
    bool RedirectStandardError = false;
    // Never set by the launcher; a request carrying them is refused.
    std::optional<std::wstring> UserName;
    std::optional<std::wstring> Password;
    std::optional<UINT> StandardInputEncoding;
    std::optional<UINT> StandardOutputEncoding;
    std::optional<UINT> StandardErrorEncoding;
    std::optional<std::vector<std::wstring>> Environment;
    // Accepted on its own: joined into the parameter text with the usual command-line quoting.
    std::optional<std::vector<std::wstring>> ArgumentList;
};

// Returns the started process's handle, or an empty handle when the shell gave none. Raises a Failure when
// the request is refused or the shell fails.
[[nodiscard]] UniqueHandle ShellStart(const StartRequest& request);

// The text for lpParameters: the argument text, or the argument list joined and quoted.
[[nodiscard]] std::wstring ParameterText(const StartRequest& request);

// The request record as it goes to ShellExecuteExW; texts point into the request and into `parameters`.
[[nodiscard]] SHELLEXECUTEINFOW ShellExecuteInfoFor(const StartRequest& request, const std::wstring& parameters);

// The error number of a refusal: the last-error value the shell left, or where it left none, the Windows error
// for the old-style code in hInstApp.
[[nodiscard]] std::int32_t ShellErrorNumber(std::int32_t lastError, INT_PTR hInstApp);

// Forgets the bound shell entry point. For tests only.
void ResetShellBindingForTesting();

}  // namespace brimvale
