// The interface board between the LPT port and the display, as it is wired:
// the control bit that asks for each display line, the status bit and level
// with which the board acknowledges it, and the direction bit. Everything
// that speaks to the board, or plays it, takes its bits from here.
#pragma once

#include <cstdint>

namespace pelmora::board {

enum class Line : uint8_t { Rw, E, Power, Rs };

struct LineWiring {
    uint8_t control;        // the control-register bit that asks for the line high
    uint8_t status;         // the status-register bit that acknowledges it
    bool status_when_high;  // that bit's level once the line is high
};

constexpr LineWiring kWiring[] = {
    {0x01, 0x40, true},   // RW: 1 read, 0 write (Strobe; Acknowledge)
    {0x02, 0x80, false},  // E (Auto Feed; Busy)
    {0x04, 0x10, false},  // the display's power (Initialize; Select)
    {0x08, 0x20, true},   // RS: 1 data, 0 instruction (Select In; Paper End)
};
constexpr Line kLines[] = {Line::Rw, Line::E, Line::Power, Line::Rs};

constexpr const LineWiring& wiring(Line line) { return kWiring[static_cast<int>(line)]; }

constexpr uint8_t kControlRw = wiring(Line::Rw).control;
constexpr uint8_t kControlE = wiring(Line::E).control;
constexpr uint8_t kControlPower = wiring(Line::Power).control;
constexpr uint8_t kControlRs = wiring(Line::Rs).control;
constexpr uint8_t kControlLines = kControlRw | kControlE | kControlPower | kControlRs;
// 1: the port lets go of its data lines, so the display can drive them.
constexpr uint8_t kControlDirection = 0x20;

constexpr uint8_t kStatusRw = wiring(Line::Rw).status;
constexpr uint8_t kStatusE = wiring(Line::E).status;
constexpr uint8_t kStatusPower = wiring(Line::Power).status;
constexpr uint8_t kStatusRs = wiring(Line::Rs).status;
constexpr uint8_t kStatusLines = kStatusRw | kStatusE | kStatusPower | kStatusRs;

// The display's DB4-DB7 on data bits 4-7; DB0-DB3 are not connected.
constexpr uint8_t kDataLines = 0xF0;

// The status bit's level that acknowledges line at level.
constexpr bool acknowledged_level(Line line, bool level) { return level == wiring(line).status_when_high; }

// The status register of a working board whose lines stand at lines (bits
// as in the control register).
constexpr uint8_t acknowledgements(uint8_t lines) {
    uint8_t status = 0;
    for (Line line : kLines)
        if (acknowledged_level(line, lines & wiring(line).control)) status |= wiring(line).status;
    return status;
}

}  // namespace pelmora::board
