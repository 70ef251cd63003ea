// The interface board's fault mode as `lcd board` takes it (board_mode in
// state_text.h writes it the same way), and a running machine's board put
// into another mode.
#pragma once

#include <cstdint>
#include <string>

#include "sim/state.h"

namespace pelmora::sim {

// ok, dead:0xNN, slow:MS, stuck:e|rs|rw|power, unplugged, set onto *board
// (what the mode does not name stays); false for anything else.
bool parse_board_mode(const std::string& text, BoardState* board);

// The board of s in the mode text names, from now, asked by process pid:
// the line changes under way are done first and the lines it drives stay;
// pulled off the port, it drops every line, the display's power with it.
// False, and nothing changed, when text names no mode.
bool set_board_mode(MachineState& s, const std::string& text, uint64_t now, uint32_t pid);

}  // namespace pelmora::sim
