// The HD44780 dot-matrix LCD controller, modelled on its datasheet: power-on
// reset, the 8- and 4-bit interface, the instruction set, busy flag and
// address counter, DDRAM/CGRAM and the display shift. The bus that carries
// it (the interface board) calls the E edges; nothing here knows about ports.
#pragma once

#include <cstdint>

#include "sim/state.h"
#include "sim/trace.h"

namespace pelmora::sim {

// Execution times at fosc = 270 kHz (datasheet, table 6). The chip counts
// them in oscillator cycles, so on another module they scale with 270/fosc.
constexpr uint64_t kExecNs = 37'000;          // most instructions
constexpr uint64_t kDataExtraNs = 4'000;      // tADD: the address counter updates after a data access
constexpr uint64_t kClearHomeNs = 1'520'000;  // clear display, return home
// Power supply conditions for the internal reset circuit (datasheet, figure 25):
// the busy state lasts 10 ms after VCC rises (the reset is clocked too, so
// it scales like the rest), and the supply must have been off at least
// tOFF = 1 ms for the reset to take place.
constexpr uint64_t kPowerOnBusyNs = 10'000'000;
constexpr uint64_t kMinPowerOffNs = 1'000'000;
// Blinking alternates every 409.6 ms at 250 kHz, so a little faster at 270 kHz.
constexpr uint64_t kBlinkHalfPeriodNs = 409'600'000ULL * 250 / 270;

// A time given at 270 kHz, on a module whose oscillator runs at osc_khz.
constexpr uint64_t at_osc(uint64_t ns_at_270_khz, uint16_t osc_khz) {
    return ns_at_270_khz * 270 / osc_khz;
}

class Hd44780 {
public:
    Hd44780(Hd44780State& state, uint16_t osc_khz, TraceWriter& trace)
        : s_(state), osc_khz_(osc_khz), trace_(trace) {}

    // The state right after the internal reset circuit ran.
    static void reset(Hd44780State& s, uint64_t t, uint16_t osc_khz);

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
    // 5x10 dots: F counts only in one-line mode; with two lines the chip
    // always uses 5x8 dots, whatever F says.
    static bool tall_font(const Hd44780State& s) { return s.F && !s.N; }

private:
    void complete_write(uint64_t t, bool rs, uint8_t byte, uint8_t bus_width);
    void complete_read(uint64_t t, bool rs);
    void execute(uint64_t t, uint8_t instruction);
    void step_address(bool increment);
    void shift_display(bool left);

    uint64_t after(uint64_t ns_at_270_khz) const { return at_osc(ns_at_270_khz, osc_khz_); }

    Hd44780State& s_;
    uint16_t osc_khz_;
    TraceWriter& trace_;
};

}  // namespace pelmora::sim
