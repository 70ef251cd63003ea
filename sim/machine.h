// The LPT port with the interface board and the display behind it: the
// port's registers as a process reads and writes them, every access traced.
// Runs with the machine's lock held.
#pragma once

#include <cstdint>

#include "sim/hd44780.h"
#include "sim/interface_board.h"
#include "sim/state.h"
#include "sim/trace.h"

namespace pelmora::sim {

class Machine {
public:
    Machine(MachineState& state, uint32_t pid)
        : s_(state),
          trace_(state.trace, pid),
          lcd_(state.lcd, state.module.osc_khz, trace_),
          board_(state.board, state.port, lcd_, trace_) {}

    // Sets every field of a fresh machine: port idle, board ok, the display
    // never powered.
    static void initialise(MachineState& s, uint64_t t);

    uint8_t in(uint16_t port, uint64_t t);
    void out(uint16_t port, uint8_t value, uint64_t t);
    // Carries out the board's line changes that are due by t.
    void advance(uint64_t t) { board_.advance(t); }
    // The changes under way done now: the board set to another mode.
    void finish_pending(uint64_t t) { board_.finish_pending(t); }
    // Every line low at once: the board taken off the port.
    void drop_lines(uint64_t t) { board_.drop_lines(t); }

private:
    uint8_t data_lines() const;

    MachineState& s_;
    TraceWriter trace_;
    Hd44780 lcd_;
    InterfaceBoard board_;
};

}  // namespace pelmora::sim
