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
// A stop must land within a second, whatever the board or another process
// does: a stop that has come cuts short every wait of the driver's, and the
// flush then ends at once, so that the stop comes in at its end. Within the
// stop, LCDd's goodbye screen and the driver's close have a time of their own.
//
// All of it is LCDd's one thread's, and one driver's a process.
#pragma once

#include <signal.h>

#include <chrono>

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

// How long LCDd's stop may spend in the driver: the goodbye screen's flush,
// then the close.
constexpr std::chrono::milliseconds kStopTime{400};

// Whether the driver's waits are to end now: a stop that ends LCDd has come
// and waits to come in, or LCDd's stop is under way and its time is up.
bool stop_coming();
// Whether LCDd's stop is under way: the driver is called from its handler.
bool stopping();
// When the stop under way must be through with the driver.
std::chrono::steady_clock::time_point stop_deadline();

}  // namespace pelmora::lcdd
