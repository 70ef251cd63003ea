// The emulated PC's clock: its local time is the host's plus an offset; its
// tick count runs from the PC's boot.
#pragma once

#include <cstdint>

#include "win_types.h"

namespace pelmora::pc {

PELMORA_API_CXX LONG set_local_time(int64_t seconds_since_epoch_local);
PELMORA_API_CXX LONG set_uptime_ms(uint64_t milliseconds);
PELMORA_API_CXX LONG reset_clock();
// Host local time as seconds since the epoch, read as if it were UTC.
PELMORA_API_CXX int64_t host_local_seconds();
PELMORA_API_CXX int64_t local_time_offset_seconds();
PELMORA_API_CXX uint64_t uptime_ms();
// How much faster than the host the PC's timers, tick count and Sleep run
// (1 unless set), so that a minute's timer can be seen in a second. The
// high-resolution counter and the hardware keep real time.
PELMORA_API_CXX unsigned timer_rate();
PELMORA_API_CXX LONG set_timer_rate(unsigned rate);
// The tick count (GetTickCount's, before it wraps): the uptime at the timers' rate.
PELMORA_API_CXX uint64_t tick_count();
PELMORA_API_CXX LONG set_tick_count(uint64_t ticks);
// Whether the PC has a high-resolution performance counter (it does unless set otherwise).
PELMORA_API_CXX bool high_resolution_counter();
PELMORA_API_CXX LONG set_high_resolution_counter(bool present);

// Drops what this process remembers of the clock's settings; within the
// platform, for the tests' reset.
void forget_clock();

}  // namespace pelmora::pc
