// Faults that a display meets on the bench, made on purpose: a stray E
// pulse (the kernel's parport_pc toggles the control lines as it probes the
// port), a brief loss of the display's power, one cell of DDRAM changed (a
// lost or garbled write). The driver is to notice each and repair it.
#pragma once

#include <cstdint>
#include <string>

#include "sim/state.h"

namespace pelmora::sim {

enum class Glitch { Nibble, Power, Cell };

bool parse_glitch(const std::string& text, Glitch* glitch);
// The glitch at t, as process pid's; the cell's is the first visible one.
void make_glitch(MachineState& s, Glitch glitch, uint64_t t, uint32_t pid);

}  // namespace pelmora::sim
