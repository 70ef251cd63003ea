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

}  // namespace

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
