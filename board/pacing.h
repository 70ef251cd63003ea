// How long a line change waits for its acknowledgement.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace pelmora::board {

// The tool's pace: a 1 ms wait before each status read, at most 254 reads;
// it gives up after the 255th wait, before a 255th read. wait_1ms is the
// wait itself, so that each user keeps its own clock.
constexpr int32_t kToolWaitLimit = 255;

template <typename Wait1ms>
class ToolPacing {
public:
    explicit ToolPacing(Wait1ms wait_1ms) : wait_1ms_(wait_1ms) {}

    template <typename Acknowledged>
    bool await(Acknowledged acknowledged) {
        for (int32_t count = 0;;) {
            wait_1ms_();
            if (++count >= kToolWaitLimit) return false;
            ++reads_;
            if (acknowledged()) return true;
        }
    }
    // Status reads made so far.
    int reads() const { return reads_; }

private:
    Wait1ms wait_1ms_;
    int reads_ = 0;
};

// The board's own pace: the status read right after the write and again
// until the acknowledgement comes, given up after limit on the monotonic
// clock. A board that takes long is read less often, so that a dead one
// does not keep a processor busy for the whole time-out; while it is read
// so, give_up (when given) is asked too, and true ends the wait at once, cut
// short (a stop has come).
class FastPacing {
public:
    static constexpr std::chrono::microseconds kSpin{500};
    static constexpr std::chrono::microseconds kNap{100};

    explicit FastPacing(std::chrono::nanoseconds limit, bool (*give_up)() = nullptr)
        : limit_(limit), give_up_(give_up) {}

    template <typename Acknowledged>
    bool await(Acknowledged acknowledged) {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (acknowledged()) return true;
            auto waited = std::chrono::steady_clock::now() - start;
            if (waited > limit_) return false;
            if (waited > kSpin) {
                if (give_up_ && give_up_()) {
                    cut_ = true;
                    return false;
                }
                nap();
            }
        }
    }
    // Whether the last wait was cut short.
    bool cut() const { return cut_; }

private:
    static void nap() {
        timespec pause{0, std::chrono::nanoseconds(kNap).count()};
        nanosleep(&pause, nullptr);
    }
    std::chrono::nanoseconds limit_;
    bool (*give_up_)();
    bool cut_ = false;
};

}  // namespace pelmora::board
