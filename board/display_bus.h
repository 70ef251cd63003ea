// The display's bus as a command layer sees it: its power, and half-bytes
// written on DB4-DB7 with RS chosen and RW low, and read back with RW high. Kept apart from the
// HD44780's commands, so that any bus can carry them.
#pragma once

#include <chrono>
#include <cstdint>

namespace pelmora::board {

using Clock = std::chrono::steady_clock;

class DisplayBus {
public:
    virtual ~DisplayBus() = default;
    // Whether the display has its power.
    virtual bool powered() = 0;
    virtual bool set_power(bool on) = 0;
    // Bits 4-7 of half to the display's register rs selects; the display
    // takes them when E falls, and E falls no earlier than not_before.
    // False when the bus could not carry it (the fault says why).
    virtual bool write_half(bool rs, uint8_t half, Clock::time_point not_before) = 0;
    // A read cycle with RW high: E rises no earlier than not_before, and
    // *half is what the display drives on DB4-DB7 (bits 4-7) while it is up.
    virtual bool read_half(bool rs, Clock::time_point not_before, uint8_t* half) = 0;
};

// Waits on the monotonic clock: asleep while there is time, then spinning.
void wait_until(Clock::time_point deadline);

}  // namespace pelmora::board
