#include "pelmora/waits.h"

#include <algorithm>

namespace pelmora::waits {
namespace {

thread_local Limits limits;
thread_local bool is_bounded = false;

}  // namespace

Bounded::Bounded(const Limits& wanted) : before_(limits), bounded_before_(is_bounded) {
    limits = wanted;
    is_bounded = true;
}

Bounded::~Bounded() {
    limits = before_;
    is_bounded = bounded_before_;
}

bool bounded() { return is_bounded; }

bool must_end(Clock::duration waited) {
    if (!is_bounded) return false;
    return waited >= limits.patience || Clock::now() >= limits.until || (limits.give_up && limits.give_up());
}

Clock::duration left(Clock::duration waited) {
    if (!is_bounded) return Clock::duration::max();
    Clock::duration by_patience = limits.patience == Clock::duration::max() ? Clock::duration::max()
                                                                            : limits.patience - std::min(waited, limits.patience);
    Clock::time_point now = Clock::now();
    Clock::duration by_time = limits.until == Clock::time_point::max() ? Clock::duration::max()
                              : limits.until > now                     ? limits.until - now
                                                                       : Clock::duration::zero();
    return std::min(by_patience, by_time);
}

}  // namespace pelmora::waits
