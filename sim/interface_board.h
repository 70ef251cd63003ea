// The interface board between the LPT port and the display, as the
// simulator plays it: it carries each change the port asks of the display's
// lines out after its latency, drives the display with them, and
// acknowledges them on the status register as the board's wiring says; its
// fault modes leave some of that undone. Runs with the machine's lock held.
#pragma once

#include <cstdint>

#include "board/wiring.h"
#include "sim/hd44780.h"
#include "sim/state.h"
#include "sim/trace.h"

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

// Whether the port drives its data lines (the direction bit clear).
constexpr bool port_drives(const PortState& port) { return !(port.control & board::kControlDirection); }

class InterfaceBoard {
public:
    InterfaceBoard(BoardState& state, const PortState& port, Hd44780& lcd, TraceWriter& trace)
        : b_(state), port_(port), lcd_(lcd), trace_(trace) {}

    // Sets every field of a fresh board: ok, every line low, nothing under way.
    static void initialise(BoardState& b);

    bool present() const { return b_.fault != BoardFault::Unplugged; }
    // The port's control register was written at t: each line whose level
    // it asks to change changes after the board's latency.
    void request_lines(uint8_t control, uint64_t t);
    // Carries out the line changes that are due by t.
    void advance(uint64_t t);
    // The changes under way done now: the board set to another mode.
    void finish_pending(uint64_t t);
    // Every line low at once: the board taken off the port.
    void drop_lines(uint64_t t);

private:
    void apply_line(uint8_t line, bool level, uint64_t t);

    BoardState& b_;
    const PortState& port_;
    Hd44780& lcd_;
    TraceWriter& trace_;
};

}  // namespace pelmora::sim
