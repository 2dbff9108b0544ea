#include "console_out.h"

#include <atomic>
#include <cstdint>

#include "failure.h"
#include "srw_guard.h"
#include "win32_api.h"
#include "windows_error.h"

namespace brimvale {

namespace {

constexpr UINT kUtf8CodePage = 65001;
constexpr std::size_t kBufferUnits = 256;
// Room for a held pair and a full piece in the widest encodings (UTF-7 spends up to 8 bytes on a unit).
constexpr std::size_t kScratchBytes = (kBufferUnits + 2) * 8;

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The failure for a WriteFile error other than a closed pipe.
Failure WriteFailure(DWORD error) {
    auto code = static_cast<std::int32_t>(error);
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return Failure(FailureKind::FileNotFound, L"Unable to find the specified file.").WithCode(code);
        case ERROR_PATH_NOT_FOUND:
            return Failure(FailureKind::PathNotFound, L"Could not find a part of the path.").WithCode(code);
        case ERROR_ACCESS_DENIED:
            return Failure(FailureKind::AccessDenied, L"Access to the path is denied.").WithCode(code);
        case ERROR_SHARING_VIOLATION:
            return Failure(FailureKind::InputOutput,
                           L"The process cannot access the file because it is being used by another process.")
                .WithCode(code);
        case ERROR_FILENAME_EXCED_RANGE:
            return Failure(FailureKind::PathTooLong,
                           L"The specified file name or path is too long, or a component of the specified path "
                           L"is too long.")
                .WithCode(code);
        case ERROR_OPERATION_ABORTED:
            return Failure(FailureKind::Cancelled, L"The operation was canceled.").WithCode(code);
        default:
            return InputOutputFailure(error);
    }
}

class Channel {
public:
    Channel() {
        // The code page is read once; a later change of the console's code page is not seen.
        UINT codePage = win32.GetConsoleOutputCP();
        utf8_ = codePage == kUtf8CodePage;
        codePage_ = codePage;
        HANDLE handle = win32.GetStdHandle(STD_OUTPUT_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
        // A handle that cannot take even zero bytes (no usable console, not open for writing) is not written to.
        char probe = 0;
        DWORD written = 0;
        if (!win32.WriteFile(handle, &probe, 0, &written, nullptr)) return;
        handle_ = handle;
        discarding_ = false;
    }

    void WriteLine(std::wstring_view text) {
        if (discarding_) return;
        SrwGuard hold(lock_);
        try {
            for (wchar_t unit : text) Append(unit);
            Append(L'\r');
            Append(L'\n');
            WritePiece();
        } catch (...) {
            // The rest of the line is lost with the failed piece, the high surrogate waiting for it included.
            fill_ = 0;
            held_ = 0;
            throw;
        }
    }

private:
    void Append(wchar_t unit) {
        if (fill_ == kBufferUnits) WritePiece();
        buffer_[fill_++] = unit;
    }

    void WritePiece() {
        std::size_t begin = 0;
        std::size_t end = fill_;
        std::size_t size = 0;
        if (held_ != 0) {
            wchar_t held = held_;
            held_ = 0;
            if (end > 0 && IsLowSurrogate(buffer_[0])) {
                const wchar_t pair[2] = {held, buffer_[0]};
                size += Convert(pair, 2, size);
                begin = 1;
            } else {
                size += Convert(&held, 1, size);
            }
        }
        if (end > begin && IsHighSurrogate(buffer_[end - 1])) {
            held_ = buffer_[end - 1];
            --end;
        }
        size += Convert(buffer_ + begin, end - begin, size);
        fill_ = 0;
        if (size == 0) return;

        DWORD written = 0;
        const auto [ok, error] = CallWithLastError(win32.WriteFile, handle_, scratch_, static_cast<DWORD>(size),
                                                   &written, nullptr);
        if (ok) return;
        // The reader of a pipe has gone: this piece is dropped, and so will every later one be.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) return;
        throw WriteFailure(error).At(L"ConsoleOut.WriteLine");
    }

    // Converts units into the scratch area at offset; gives the number of bytes.
    std::size_t Convert(const wchar_t* units, std::size_t count, std::size_t offset) {
        if (count == 0) return 0;
        char* out = scratch_ + offset;
        if (utf8_) return EncodeUtf8(units, count, out);
        int bytes = win32.WideCharToMultiByte(codePage_, 0, units, static_cast<int>(count), out,
                                              static_cast<int>(kScratchBytes - offset), nullptr, nullptr);
        if (bytes == 0) {
            throw Failure(FailureKind::InvalidArgument, L"String contains invalid Unicode code points.")
                .At(L"ConsoleOut.WriteLine");
        }
        return static_cast<std::size_t>(bytes);
    }

    static std::size_t EncodeUtf8(const wchar_t* units, std::size_t count, char* out) {
        char* p = out;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t c = static_cast<std::uint16_t>(units[i]);
            if (IsHighSurrogate(units[i]) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(units[++i]) - 0xDC00);
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            if (c < 0x80) {
                *p++ = static_cast<char>(c);
            } else if (c < 0x800) {
                *p++ = static_cast<char>(0xC0 | (c >> 6));
                *p++ = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *p++ = static_cast<char>(0xE0 | (c >> 12));
                *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *p++ = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                *p++ = static_cast<char>(0xF0 | (c >> 18));
                *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *p++ = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return static_cast<std::size_t>(p - out);
    }

    bool discarding_ = true;
    HANDLE handle_ = nullptr;
    bool utf8_ = false;
    UINT codePage_ = 0;
    wchar_t held_ = 0;  // a high surrogate that ended the last piece; 0 when none is held
    wchar_t buffer_[kBufferUnits];
    std::size_t fill_ = 0;
    char scratch_[kScratchBytes];
    SRWLOCK lock_ = SRWLOCK_INIT;
};

std::atomic<Channel*> g_channel{nullptr};
SRWLOCK g_consoleLock = SRWLOCK_INIT;

Channel& TheChannel() {
    Channel* channel = g_channel.load(std::memory_order_acquire);
    if (channel != nullptr) return *channel;
    SrwGuard hold(g_consoleLock);
    channel = g_channel.load(std::memory_order_relaxed);
    if (channel == nullptr) {
        channel = new Channel();
        g_channel.store(channel, std::memory_order_release);
    }
    return *channel;
}

}  // namespace

void ConsoleOut::WriteLine(std::wstring_view text) { TheChannel().WriteLine(text); }

// Every line leaves the channel whole: its last piece ends in LF, so no unit is held and the buffer is empty
// between operations. Flushing only makes sure the channel exists.
void ConsoleOut::Flush() { static_cast<void>(TheChannel()); }

void ConsoleOut::ResetForTesting() { delete g_channel.exchange(nullptr); }

}  // namespace brimvale
