// LCDd ends from its signal handlers, which close the drivers there and
// then: a stop that came in the middle of a port access would close the
// driver under it, or wait for a lock the interrupted access holds. While
// one is held the stops wait; the first comes as soon as it is let go.
#pragma once

#include <signal.h>

namespace pelmora::lcdd {

class StopsHeld {
public:
    StopsHeld() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&stops, s);
        pthread_sigmask(SIG_BLOCK, &stops, &before_);
    }
    ~StopsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace pelmora::lcdd
