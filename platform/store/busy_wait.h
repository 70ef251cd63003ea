// How a process waits for another's transaction on the store: looking again
// in short steps, as most end well within a millisecond, up to a limit.
#pragma once

#include <unistd.h>

#include <chrono>

#include "pelmora/waits.h"

namespace pelmora::registry {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kBusyStepUs = 100;

// Waits one more step, or says false when steps_taken already add up to
// timeout_ms, or to the thread's bound on its waits.
inline bool wait_a_step(int steps_taken, int timeout_ms = kBusyTimeoutMs) {
    if (steps_taken >= timeout_ms * (1000 / kBusyStepUs)) return false;
    if (waits::must_end(std::chrono::microseconds(static_cast<int64_t>(steps_taken) * kBusyStepUs))) return false;
    usleep(kBusyStepUs);
    return true;
}

}  // namespace pelmora::registry
