#include "stops_held.h"

#include <pthread.h>

#include <initializer_list>

namespace pelmora::lcdd {
namespace {

sigset_t stops() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
    return set;
}

// Changed by the handlers that run in let_stops_in(), which close the driver.
sigset_t lcdd_mask;
volatile sig_atomic_t kept = 0;
volatile sig_atomic_t letting_in = 0;
std::chrono::steady_clock::time_point deadline{};

}  // namespace

bool stopping() { return letting_in; }

std::chrono::steady_clock::time_point stop_deadline() { return deadline; }

bool stop_coming() {
    if (letting_in) return std::chrono::steady_clock::now() >= deadline;
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
        if (!sigismember(&pending, s)) continue;
        // One that LCDd ignores ends nothing: it goes when it is let in.
        struct sigaction action {};
        if (sigaction(s, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)
            continue;
        return true;
    }
    return false;
}

StopsHeld::StopsHeld() {
    sigset_t set = stops();
    pthread_sigmask(SIG_BLOCK, &set, &before_);
}

StopsHeld::~StopsHeld() {
    if (!kept_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void StopsHeld::keep_until_released() {
    kept_ = true;
    lcdd_mask = before_;
    kept = 1;
}

void let_stops_in() {
    // The goodbye screen is flushed from within the handler: no second
    // stop comes in there.
    if (!kept || letting_in) return;
    deadline = std::chrono::steady_clock::now() + kStopTime;
    letting_in = 1;
    sigset_t held;
    pthread_sigmask(SIG_SETMASK, &lcdd_mask, &held);
    if (kept) pthread_sigmask(SIG_SETMASK, &held, nullptr);
    letting_in = 0;
}

void release_stops() {
    if (!kept) return;
    kept = 0;
    // A handler that closes the driver from let_stops_in() leaves the mask
    // to the end of its signal.
    if (!letting_in) pthread_sigmask(SIG_SETMASK, &lcdd_mask, nullptr);
}

}  // namespace pelmora::lcdd
