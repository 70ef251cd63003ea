// The board's eight acknowledged line changes, one for each edge of each
// line: which control bits change, in which order, and which status level
// acknowledges the change. How long to wait for it is the pacing's affair.
#pragma once

#include <cstdint>

#include "board/wiring.h"

namespace pelmora::board {

struct ControlWrite {
    uint8_t and_mask, or_mask;
    constexpr uint8_t applied_to(uint8_t control) const { return static_cast<uint8_t>((control & and_mask) | or_mask); }
};

struct LineChange {
    Line line;
    bool level;
    // RW and power turn the data lines round first: the port lets go of
    // them before RW asks the display to drive them and before the power
    // goes, and takes them back before RW asks it to listen and before the
    // power comes.
    bool turns_direction;
    ControlWrite first, second;  // second only when turns_direction
    uint8_t status_mask;
    uint8_t awaited;
};

// The data lines' direction that goes with line at level; RW high reads,
// the power off leaves nothing to drive.
constexpr bool inputs_for(Line line, bool level) { return line == Line::Rw ? level : !level; }

constexpr ControlWrite set_bits(uint8_t bits, bool level) {
    return {static_cast<uint8_t>(~bits), level ? bits : uint8_t{0}};
}

constexpr LineChange line_change(Line line, bool level) {
    const LineWiring& w = wiring(line);
    ControlWrite line_write = set_bits(w.control, level);
    bool turns = line == Line::Rw || line == Line::Power;
    // Setting the direction bit leaves the rest as read: OR alone.
    ControlWrite direction = inputs_for(line, level) ? ControlWrite{0xFF, kControlDirection}
                                                     : set_bits(kControlDirection, false);
    return LineChange{line,
                      level,
                      turns,
                      turns ? direction : line_write,
                      turns ? line_write : ControlWrite{0xFF, 0},
                      w.status,
                      acknowledged_level(line, level) ? w.status : uint8_t{0}};
}

// Makes the change on port (read_control, write_control, read_status) and
// waits as pacing says; false when the board never acknowledged. Every
// write starts from a fresh read of the control register, so bits of other
// lines and unused bits go back as they were.
template <typename Port, typename Pacing>
bool make_line_change(const LineChange& change, Port& port, Pacing& pacing) {
    port.write_control(change.first.applied_to(port.read_control()));
    if (change.turns_direction) port.write_control(change.second.applied_to(port.read_control()));
    return pacing.await([&] { return (port.read_status() & change.status_mask) == change.awaited; });
}

// "E", "RS", "RW", "power": for messages.
constexpr const char* line_name(Line line) {
    switch (line) {
        case Line::Rw: return "RW";
        case Line::E: return "E";
        case Line::Power: return "power";
        case Line::Rs: return "RS";
    }
    return "?";
}

}  // namespace pelmora::board
