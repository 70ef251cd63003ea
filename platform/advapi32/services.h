// What the service control manager shares with the rest of the platform.
#pragma once

#include "win_types.h"

namespace pelmora::services {

// At a reboot: the services marked for deletion go.
LONG remove_marked_services();

}  // namespace pelmora::services
