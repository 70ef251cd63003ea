// The emulated PC: the folder that holds all the state Windows would keep
// outside a process, the PC's own settings, its clock, and its boots.
#pragma once

#include <string>

#include "pelmora/clock.h"
#include "pelmora/pc_folder.h"
#include "pelmora/pc_store.h"
#include "win_types.h"

namespace pelmora::pc {

// Stops the drivers, drops the devices, removes the services marked for
// deletion and starts the tick count from 0.
PELMORA_API_CXX LONG reboot();

// Before this process changes its user (LCDd, started by root, becomes its
// User right after its drivers' init): from here on it keeps of the PC only
// the port (the ppdev node, the simulated port's state, or the port
// instructions, which ioperm grants now) and the locks that tell others it
// is alive (the display's claim, its mutexes). The registry and the PC's
// settings are read from a copy in memory of the store as it stands now, and
// every change of them is refused (ERROR_ACCESS_DENIED); nothing in the PC
// folder is opened again. False with *why when the copy cannot be made.
PELMORA_API_CXX bool prepare_for_user_change(std::string* why);

// Why the PC would not load the driver file at host_path, as a service that
// names it is started, with what to do; empty when it would, or when the
// file cannot be opened at all.
PELMORA_API_CXX std::string driver_refusal(const std::string& host_path);

}  // namespace pelmora::pc
