// What the display shows a person, and the machine's state and trace as
// text, JSON, a wave file and a picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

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

// The board's fault mode as `lcd board` takes it: ok, dead:0xNN, slow:MS, stuck:LINE, unplugged.
std::string board_mode(const BoardState& board);

std::string text_view(const MachineState& s);
std::string framed_view(const MachineState& s, uint64_t now);
std::string state_json(const MachineState& s, uint64_t now);

enum class TraceFormat { Text, Json, Raw };
std::string trace_lines(const MachineState& s, TraceFormat format);
std::string trace_vcd(const MachineState& s);

enum class Backlight { Green, Blue };
// The display as it looks on the bench: every dot a small square on the
// backlit glass, rows of RGB bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
Picture draw_display(const MachineState& s, uint64_t now, Backlight backlight);
bool write_png(const MachineState& s, uint64_t now, Backlight backlight, const std::string& path,
               std::string* why);

std::string utf8(char32_t c);

}  // namespace pelmora::sim
