// LCDd ends from its signal handlers, which show the goodbye screen, close
// the drivers and free LCDd's lists there and then, on the heap of whatever
// they interrupted. A stop that came while LCDd was inside malloc had the
// driver's own allocations corrupt the heap, and LCDd died at its stop. So
// from the driver's start to its close LCDd's stops wait, and come in only
// at the end of a flush, which LCDd makes every frame: there neither LCDd
// nor the driver is in the middle of anything. Within every call of the
// driver they wait in any case, as a stop in the middle of a port access
// would close the driver under it.
//
// All of it is LCDd's one thread's, and one driver's a process.
#pragma once

#include <signal.h>

namespace pelmora::lcdd {

// The stops wait while one is held; the first comes as soon as it is let
// go, unless it is kept.
class StopsHeld {
public:
    StopsHeld();
    ~StopsHeld();
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

    // The stops stay held past this call, until release_stops().
    void keep_until_released();

private:
    sigset_t before_;
    bool kept_ = false;
};

// Where the stops that came while they were kept run their handlers.
void let_stops_in();
// LCDd's signal mask as it was before the stops were kept.
void release_stops();

}  // namespace pelmora::lcdd
