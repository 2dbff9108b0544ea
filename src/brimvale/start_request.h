#pragma once
// The request that ShellStart takes: its settings, the checks it must pass, and the record it becomes for the
// shell.

#include <optional>
#include <string>
#include <vector>

#include "win32_api.h"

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

// Raises the Failure of the first check that the request does not pass, with no trace line: ShellStart, which
// makes the checks, adds its own.
void CheckStartRequest(const StartRequest& request);

// The text for lpParameters: the argument text, or the argument list joined and quoted.
[[nodiscard]] std::wstring ParameterText(const StartRequest& request);

// The request record as it goes to ShellExecuteExW; texts point into the request and into `parameters`.
[[nodiscard]] SHELLEXECUTEINFOW ShellExecuteInfoFor(const StartRequest& request, const std::wstring& parameters);

}  // namespace brimvale
