// What the service control manager shares with the rest of the platform.
#pragma once

#include <string>

#include "win_types.h"

namespace pelmora::services {

// Why the driver file at host_path would not be loaded, with what to do;
// empty when it would be, or when it cannot be opened at all.
std::string driver_refusal(const std::string& host_path);

// At a reboot: the services marked for deletion go.
LONG remove_marked_services();

}  // namespace pelmora::services
