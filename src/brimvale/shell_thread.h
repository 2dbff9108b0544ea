#pragma once
// A single-threaded apartment for the shell call: the calling thread when it is one, otherwise the shell thread,
// a thread of its own that the caller waits for.

#include <functional>

namespace brimvale {

// Runs work in a single-threaded apartment and returns once it is done: right here when the calling thread is
// one, otherwise on the shell thread, which it waits for until that thread has ended. Work must raise nothing;
// it may outlive a caller that stops waiting. Raises a Failure, with no trace line, when the shell thread
// cannot be started or waited for, or cannot enter its apartment.
void RunInSingleThreadedApartment(std::function<void()> work);

}  // namespace brimvale
