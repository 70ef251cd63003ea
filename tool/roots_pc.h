// A run through sudo drives root's own PC, not the user's.
#pragma once

namespace pelmora::tool {

// Says so on standard error when that PC's LPT1 is still the simulator, which
// is seldom what such a run was meant for.
void note_roots_own_pc();

}  // namespace pelmora::tool
