/*
 * Checks a StartRequest against what a shell start can do, builds its parameter text and fills the
 * SHELLEXECUTEINFOW record that goes to ShellExecuteExW. CheckStartRequest is meant to run first,
 * because ShellExecuteInfoFor takes the request as it is. The record it fills holds pointers into
 * the request and into the parameter string, so both must outlive the record. ParameterText gives
 * either the argument text or the argument list quoted and joined.
 */
#include "start_request.h"

#include "failure.h"

namespace brimvale {

#if defined(_WIN64)
// The record goes to an entry point found at run time, so its size is pinned for each pointer
// width; a different layout stops the build instead of reaching the shell.
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "SHELLEXECUTEINFOW must match the shell's own layout");
#else
static_assert(sizeof(SHELLEXECUTEINFOW) == 60, "SHELLEXECUTEINFOW must match the shell's own layout");
#endif

namespace {

// Every start asks for the process handle back and lets the call wait for DDE conversations to
// end. ShellExecuteInfoFor adds SEE_MASK_FLAG_NO_UI to this when no error dialog is wanted.
constexpr ULONG kMaskAlways = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT;

[[noreturn]] void RaiseInvalid(const wchar_t* message) { throw Failure(FailureKind::InvalidOperation, message); }

// The quoting that CommandLineToArgvW and the C runtime undo.
void AppendArgument(std::wstring& text, const std::wstring& argument) {
    // A non-empty argument with no blank and no quote goes in as it stands. An empty argument is
    // still quoted, as "", so that it keeps its place in the list.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        text += argument;
        return;
    }
    text += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote. There they are doubled and one more
        // escapes the quote: one backslash then a quote gives 1*2+1 = 3 backslashes and the quote.
        // Backslashes before any other character are copied unchanged.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    text += L'"';
}

// An empty text becomes null, which lets the shell fall back to its own default for that field.
const wchar_t* TextOrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

int ShowCommand(WindowStyle style) {
    switch (style) {
        case WindowStyle::Hidden: return SW_HIDE;
        case WindowStyle::Minimised: return SW_SHOWMINIMIZED;
        case WindowStyle::Maximised: return SW_SHOWMAXIMIZED;
        // Normal, and any value not listed above, shows the window normally.
        default: return SW_SHOWNORMAL;
    }
}

}  // namespace

// The checks run in a fixed order and the first one that fails raises. A request with redirected
// output and an output encoding fails on the redirect. A request with an encoding but no redirect
// fails on the encoding.
void CheckStartRequest(const StartRequest& request) {
    if (request.FileName.empty()) RaiseInvalid(L"Cannot start process because a file name has not been provided.");
    if (request.StandardInputEncoding && !request.RedirectStandardInput) {
        RaiseInvalid(L"A standard input encoding can be given only when standard input is redirected.");
    }
    if (request.StandardOutputEncoding && !request.RedirectStandardOutput) {
        RaiseInvalid(L"A standard output encoding can be given only when standard output is redirected.");
    }
    if (request.StandardErrorEncoding && !request.RedirectStandardError) {
        RaiseInvalid(L"A standard error encoding can be given only when standard error is redirected.");
    }
    if (!request.Arguments.empty() && request.ArgumentList) {
        RaiseInvalid(L"An argument text and an argument list cannot both be given.");
    }
    // An empty user name passes this check, but a password that is present is refused even when it
    // is empty.
    if ((request.UserName && !request.UserName->empty()) || request.Password) {
        RaiseInvalid(L"A process started through the shell cannot run under another user name or password.");
    }
    if (request.RedirectStandardInput || request.RedirectStandardOutput || request.RedirectStandardError) {
        RaiseInvalid(L"A process started through the shell cannot have its standard streams redirected.");
    }
    if (request.Environment) {
        RaiseInvalid(L"A process started through the shell cannot be given an environment of its own.");
    }
    // This check comes last and is the only one that raises NotSupported, so a request that breaks
    // an earlier rule reports that rule even when UseShell is off.
    if (!request.UseShell) {
        throw Failure(FailureKind::NotSupported, L"Starting a process without the shell is not supported.");
    }
}

std::wstring ParameterText(const StartRequest& request) {
    // The argument text wins. With neither text nor list, the empty text is returned. The list {a,
    // b c, empty} is joined as: a "b c" "".
    if (!request.Arguments.empty() || !request.ArgumentList) return request.Arguments;
    std::wstring text;
    bool first = true;
    for (const std::wstring& argument : *request.ArgumentList) {
        if (!first) text += L' ';
        first = false;
        AppendArgument(text, argument);
    }
    return text;
}

SHELLEXECUTEINFOW ShellExecuteInfoFor(const StartRequest& request, const std::wstring& parameters) {
    // The record is zero-filled first, so every field not set below starts out empty.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // With ErrorDialog off, the shell is told to show no error UI and the owner window is dropped.
    // With it on, the owner, which may be null, goes to hwnd.
    info.fMask = kMaskAlways | (request.ErrorDialog ? 0 : SEE_MASK_FLAG_NO_UI);
    info.hwnd = request.ErrorDialog ? request.ErrorDialogOwner : nullptr;
    info.lpVerb = TextOrNull(request.Verb);
    info.lpFile = request.FileName.c_str();
    info.lpParameters = TextOrNull(parameters);
    info.lpDirectory = TextOrNull(request.WorkingDirectory);
    info.nShow = ShowCommand(request.Window);
    return info;
}

}  // namespace brimvale
