// The LPT port and the interface board behind it, carrying each control
// change to the display after the board's latency and acknowledging it on
// the status register. Runs with the machine's lock held.
#pragma once

#include <cstdint>

#include "hd44780.h"
#include "state.h"
#include "trace.h"

namespace pelmora::sim {

constexpr uint32_t kDefaultLatencyUs = 20;
// The slowest board there is: a minute a line change.
constexpr uint32_t kMaxLatencyUs = 60'000'000;
// What the status lines read with nothing attached: pulled up, BUSY inverted.
constexpr uint8_t kUnpluggedStatus = 0x7F;

// The status register as the board drives it.
uint8_t board_status(const BoardState& board);
// When the board carries out its next line change; UINT64_MAX when none is under way.
uint64_t next_line_change_ns(const BoardState& board);

class Machine {
public:
    Machine(MachineState& state, uint32_t pid)
        : s_(state), trace_(state.trace, pid), lcd_(state.lcd, state.module.osc_khz, trace_) {}

    // Sets every field of a fresh machine: port idle, board ok, the display
    // never powered.
    static void initialise(MachineState& s, uint64_t t);

    uint8_t in(uint16_t port, uint64_t t);
    void out(uint16_t port, uint8_t value, uint64_t t);
    // Carries out the board's line changes that are due by t.
    void advance(uint64_t t);
    // The changes under way done now: the board set to another mode.
    void finish_pending(uint64_t t);
    // Every line low at once: the board taken off the port.
    void drop_lines(uint64_t t);


private:
    void request_lines(uint8_t control, uint64_t t);
    void apply_line(uint8_t line, bool level, uint64_t t);
    bool port_drives() const { return !(s_.port.control & kControlDirection); }
    bool board_present() const { return s_.board.fault != BoardFault::Unplugged; }
    uint8_t data_lines() const;

    MachineState& s_;
    TraceWriter trace_;
    Hd44780 lcd_;
};

}  // namespace pelmora::sim
