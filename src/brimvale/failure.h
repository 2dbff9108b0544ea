#pragma once
// The record of a failure: raised as a C++ exception where something goes wrong and carried, gathering one
// trace line per routine it leaves, to the one place that catches it (the launch of the internal application).

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

enum class FailureKind : std::uint8_t {
    FileNotFound,
    PathNotFound,
    AccessDenied,
    InputOutput,
    PathTooLong,
    Cancelled,
    InvalidArgument,
    ArgumentOutOfRange,
    InvalidOperation,
    NotSupported,
    OutOfMemory,
    ThreadStart,
    SystemError,
};

[[nodiscard]] const wchar_t* KindName(FailureKind kind);

inline constexpr std::int32_t kResultFail = static_cast<std::int32_t>(0x80004005);  // E_FAIL

struct Failure {
    explicit Failure(FailureKind kind, std::optional<std::wstring> message = std::nullopt)
        : kind(kind), givenMessage(std::move(message)) {}

    // The one kind that reports a Windows error; its result code is always E_FAIL.
    [[nodiscard]] static Failure SystemError(std::int32_t errorNumber, std::wstring message);
    // Out of memory, with the one message every such failure carries.
    [[nodiscard]] static Failure OutOfMemory();

    FailureKind kind;
    std::optional<std::wstring> givenMessage;
    std::shared_ptr<const Failure> inner;
    std::vector<std::wstring> trace;  // innermost routine first
    // The error number of a system-error failure; input/output failures carry their Windows code here too.
    std::int32_t errorNumber = 0;
    std::int32_t resultCode = kResultFail;

    // Adds the trace line "   at <routine> in <file>:line <n>".
    Failure& At(std::wstring_view routine, std::source_location where = std::source_location::current());
    Failure& WithInner(Failure innerFailure);
    Failure& WithCode(std::int32_t code) {
        errorNumber = code;
        return *this;
    }

    // The given message, or "Exception of type '<kind name>' was thrown." when none was given.
    [[nodiscard]] std::wstring Message() const;
    // Kind name, number, message, inner failure and trace lines, as the failure line shows them.
    [[nodiscard]] std::wstring Describe() const;
};

// Byte text that is known to be ASCII (source file names, the what() of a C++ exception), widened unit by unit.
[[nodiscard]] std::wstring WidenAscii(const char* text);

// Runs body; a Failure leaving it gets the trace line of `routine` before it travels on.
template <class Body>
decltype(auto) Traced(std::wstring_view routine, Body&& body,
                      std::source_location where = std::source_location::current()) {
    try {
        return body();
    } catch (Failure& failure) {
        failure.At(routine, where);
        throw;
    }
}

}  // namespace brimvale
