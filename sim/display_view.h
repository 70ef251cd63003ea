// What the display shows a person, read from the controller's state the way
// the module's glass shows it: which DDRAM cell lies at each place, the
// cursor and its blink, the dots of each cell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/state.h"

namespace pelmora::sim {

struct Geometry {
    uint8_t columns, rows;
};
// The module sizes the board can carry.
bool parse_geometry(const std::string& text, Geometry* geometry);
bool supported_geometry(uint8_t columns, uint8_t rows);

// The DDRAM address shown at a row and column, false when nothing is shown
// there (the display is in one-line mode and the row belongs to line 2).
bool visible_address(const MachineState& s, int row, int column, uint8_t* address);

// The code shown at each cell; what a person reads there, row by row.
std::vector<std::u32string> visible_lines(const MachineState& s);
// Whether the cursor or the blinking block is shown at a cell now.
struct CursorView {
    bool shown = false;
    int row = 0, column = 0;
    bool underline = false;
    bool block_now = false;  // the blink is in its dark phase
};
CursorView cursor_view(const MachineState& s, uint64_t now);
// When the blink next changes what is shown; UINT64_MAX when nothing blinks.
uint64_t next_blink_ns(const MachineState& s, uint64_t now);

// The dots of one cell, rows of 5 (bit 4 the leftmost), the cursor and
// blink applied: 8 rows in 5x8 mode, 11 in 5x10 mode; the last row is the
// cursor line.
constexpr int kMaxCellRows = 11;
struct CellDots {
    int height = 8;
    uint8_t rows[kMaxCellRows] = {};
};
int cell_height(const MachineState& s);
CellDots cell_dots(const MachineState& s, int row, int column, uint64_t now);

std::string utf8(char32_t c);

}  // namespace pelmora::sim
