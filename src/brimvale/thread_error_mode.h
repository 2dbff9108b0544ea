#pragma once
// A thread error mode set for a scope: the thread's own mode comes back when the scope ends, unless it could not
// be changed in the first place.

#include "win32_api.h"

namespace brimvale {

class ThreadErrorMode {
public:
    explicit ThreadErrorMode(DWORD mode) noexcept
        : changed_(win32.SetThreadErrorMode(mode, &previous_) != FALSE) {}
    ~ThreadErrorMode() {
        if (changed_) win32.SetThreadErrorMode(previous_, nullptr);
    }
    ThreadErrorMode(const ThreadErrorMode&) = delete;
    ThreadErrorMode& operator=(const ThreadErrorMode&) = delete;

private:
    DWORD previous_ = 0;
    bool changed_;
};

}  // namespace brimvale
