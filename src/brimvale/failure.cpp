#include "failure.h"

#include "number_text.h"

namespace brimvale {

namespace {

constexpr std::wstring_view kLineEnd = L"\r\n";

std::wstring BaseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return WidenAscii(name);
}

void AppendMessageAndTrace(std::wstring& text, const Failure& failure) {
    std::wstring message = failure.Message();
    if (!message.empty()) {
        text += L": ";
        text += message;
    }
    if (failure.kind != FailureKind::SystemError && failure.inner) {
        text += kLineEnd;
        text += L" ---> ";
        text += failure.inner->Describe();
        text += kLineEnd;
        text += L"   --- End of inner exception stack trace ---";
    }
    if (!failure.trace.empty()) {
        for (const std::wstring& line : failure.trace) {
            text += kLineEnd;
            text += line;
        }
    }
}

}  // namespace

std::wstring WidenAscii(const char* text) {
    std::wstring wide;
    for (const char* p = text; *p != '\0'; ++p) wide.push_back(static_cast<unsigned char>(*p));
    return wide;
}

const wchar_t* KindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::FileNotFound: return L"FileNotFound";
        case FailureKind::PathNotFound: return L"PathNotFound";
        case FailureKind::AccessDenied: return L"AccessDenied";
        case FailureKind::InputOutput: return L"InputOutput";
        case FailureKind::PathTooLong: return L"PathTooLong";
        case FailureKind::Cancelled: return L"Cancelled";
        case FailureKind::InvalidArgument: return L"InvalidArgument";
        case FailureKind::ArgumentOutOfRange: return L"ArgumentOutOfRange";
        case FailureKind::InvalidOperation: return L"InvalidOperation";
        case FailureKind::NotSupported: return L"NotSupported";
        case FailureKind::OutOfMemory: return L"OutOfMemory";
        case FailureKind::ThreadStart: return L"ThreadStart";
        case FailureKind::SystemError: return L"SystemError";
    }
    return L"Failure";
}

Failure Failure::SystemError(std::int32_t errorNumber, std::wstring message) {
    Failure failure(FailureKind::SystemError, std::move(message));
    failure.errorNumber = errorNumber;
    return failure;
}

Failure Failure::OutOfMemory() {
    return Failure(FailureKind::OutOfMemory, L"Insufficient memory to continue the execution of the program.");
}

Failure& Failure::At(std::wstring_view routine, std::source_location where) {
    std::wstring line = L"   at ";
    line += routine;
    line += L" in ";
    line += BaseName(where.file_name());
    line += L":line ";
    line += DecimalText(where.line());
    trace.push_back(std::move(line));
    return *this;
}

Failure& Failure::WithInner(Failure innerFailure) {
    inner = std::make_shared<const Failure>(std::move(innerFailure));
    return *this;
}

std::wstring Failure::Message() const {
    if (givenMessage) return *givenMessage;
    std::wstring text = L"Exception of type '";
    text += KindName(kind);
    text += L"' was thrown.";
    return text;
}

std::wstring Failure::Describe() const {
    std::wstring text = KindName(kind);
    if (kind == FailureKind::SystemError) {
        text += L" (";
        if (errorNumber == 0 || errorNumber == resultCode) {
            text += L"0x";
            text += HexUpper8(static_cast<std::uint32_t>(resultCode));
        } else if (errorNumber < 0) {
            text += L"0x";
            text += HexUpper8(static_cast<std::uint32_t>(errorNumber));
        } else {
            text += DecimalText(errorNumber);
        }
        text += L")";
    }
    AppendMessageAndTrace(text, *this);
    return text;
}

}  // namespace brimvale
