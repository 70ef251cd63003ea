// How long this thread's waits on other processes may last. A program that
// must answer in time (LCDd's driver, whose stops must land within a second)
// bounds them: a wait for a lock that another process holds, even one that
// was stopped while it held it, then ends within the bound and fails
// instead of waiting on. Without a bound every wait is as long as its
// caller asked (INFINITE included).
#pragma once

#include <chrono>

namespace pelmora::waits {

using Clock = std::chrono::steady_clock;

struct Limits {
    // How long any one wait may go on.
    Clock::duration patience = Clock::duration::max();
    // No wait goes on past this time.
    Clock::time_point until = Clock::time_point::max();
    // Asked while a wait goes on: true ends it at once (a stop has come).
    bool (*give_up)() = nullptr;
};

// The thread's limits while it lives; the limits before come back after it.
class Bounded {
public:
    explicit Bounded(const Limits& limits);
    ~Bounded();
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;

private:
    Limits before_;
    bool bounded_before_;
};

// Whether this thread's waits are bounded at all: a wait that would block
// without end then looks again in short steps.
bool bounded();
// Whether a wait of this thread that has gone on for waited must end now.
bool must_end(Clock::duration waited);
// How long a wait that has gone on for waited may still sleep at most.
Clock::duration left(Clock::duration waited);

}  // namespace pelmora::waits
