// The machine's state as pelmora-pc prints it: the visible lines, the
// framed display with its status line, the whole state as JSON, the board's
// fault mode.
#pragma once

#include <cstdint>
#include <string>

#include "sim/state.h"

namespace pelmora::sim {

// A board line's name (one of the board::kControlLines bits): e, rs, rw, power.
const char* line_name(uint8_t line);

// The board's fault mode as `lcd board` takes it: ok, dead:0xNN, slow:MS, stuck:LINE, unplugged.
std::string board_mode(const BoardState& board);

// With slots, a custom character shows as its number, circled (⓪ to ⑦), not as ▒.
std::string text_view(const MachineState& s, bool slots = false);
std::string framed_view(const MachineState& s, uint64_t now);
std::string state_json(const MachineState& s, uint64_t now);

}  // namespace pelmora::sim
