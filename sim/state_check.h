// Whether a machine state found in the PC folder can be used: every field
// that indexes or sizes anything, and every enumerated or boolean field,
// within what the models ever store there.
#pragma once

#include <cstdint>
#include <string>

#include "sim/state.h"

namespace pelmora::sim {

// False with *what naming the first field found out of range. A time that
// a wait is measured to may lie no further past now than the model ever
// sets it.
bool check_state(const MachineState& s, uint64_t now, std::string* what);

}  // namespace pelmora::sim
