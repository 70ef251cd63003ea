// The PC's devices, which the drivers it started create; they live until
// their driver stops or the PC reboots.
#pragma once

#include "pelmora/driver.h"

namespace pelmora::kernel {

// What the service control manager hands a driver it loads.
const PelmoraDriverServices* driver_services();

}  // namespace pelmora::kernel
