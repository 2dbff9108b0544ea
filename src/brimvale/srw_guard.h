#pragma once
// Scoped exclusive hold of a slim reader/writer lock; released on every way out, a thrown failure included.

#include "win32_api.h"

namespace brimvale {

class SrwGuard {
public:
    explicit SrwGuard(SRWLOCK& lock) noexcept : lock_(lock) { win32.AcquireSRWLockExclusive(&lock_); }
    ~SrwGuard() { win32.ReleaseSRWLockExclusive(&lock_); }
    SrwGuard(const SrwGuard&) = delete;
    SrwGuard& operator=(const SrwGuard&) = delete;

private:
    SRWLOCK& lock_;
};

}  // namespace brimvale
