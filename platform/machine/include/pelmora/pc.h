// The emulated PC: the folder that holds all the state Windows would keep
// outside a process, the PC's own settings, its clock, and its boots.
#pragma once

#include "pelmora/clock.h"
#include "pelmora/pc_folder.h"
#include "pelmora/pc_store.h"
#include "win_types.h"

namespace pelmora::pc {

// Stops the drivers, drops the devices, removes the services marked for
// deletion and starts the tick count from 0.
PELMORA_API_CXX LONG reboot();

}  // namespace pelmora::pc
