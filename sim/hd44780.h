// The HD44780 dot-matrix LCD controller, modelled on its datasheet: power-on
// reset, the 8- and 4-bit interface, the instruction set, busy flag and
// address counter, DDRAM/CGRAM and the display shift. The bus that carries
// it (the interface board) calls the E edges; nothing here knows about ports.
#pragma once

#include <cstdint>

#include "state.h"
#include "trace.h"

namespace pelmora::sim {

// Execution times at fosc = 270 kHz (datasheet, table 6).
constexpr uint64_t kExecNs = 37'000;          // most instructions
constexpr uint64_t kDataExtraNs = 4'000;      // tADD: the address counter updates after a data access
constexpr uint64_t kClearHomeNs = 1'520'000;  // clear display, return home
// Power supply conditions for the internal reset circuit (datasheet, figure 25):
// the busy state lasts 10 ms after VCC rises, and the supply must have been
// off at least tOFF = 1 ms for the reset to take place.
constexpr uint64_t kPowerOnBusyNs = 10'000'000;
constexpr uint64_t kMinPowerOffNs = 1'000'000;
// Blinking alternates every 409.6 ms at 250 kHz, so a little faster at 270 kHz.
constexpr uint64_t kBlinkHalfPeriodNs = 409'600'000ULL * 250 / 270;

class Hd44780 {
public:
    Hd44780(Hd44780State& state, TraceWriter& trace) : s_(state), trace_(trace) {}

    // The state right after the internal reset circuit ran.
    static void reset(Hd44780State& s, uint64_t t);

    void set_power(bool on, uint64_t t);
    void e_rise(uint64_t t, bool rs, bool rw);
    // bus: DB7-DB0 as the wires carry them when E falls.
    void e_fall(uint64_t t, bool rs, bool rw, uint8_t bus);

    bool busy(uint64_t t) const { return t < s_.busy_until_ns; }
    // Whether the display drives DB4-DB7, and with what (bits 7-4).
    bool driving() const { return s_.driving; }
    uint8_t output() const;

    // The DDRAM cell an address selects, 0-79.
    static uint8_t ddram_index(const Hd44780State& s, uint8_t address);

private:
    void complete_write(uint64_t t, bool rs, uint8_t byte, uint8_t bus_width);
    void complete_read(uint64_t t, bool rs);
    void execute(uint64_t t, uint8_t instruction);
    void step_address(bool increment);
    void shift_display(bool left);

    Hd44780State& s_;
    TraceWriter& trace_;
};

}  // namespace pelmora::sim
