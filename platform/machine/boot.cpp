// The PC's boots: a reboot ends everything that lived only while it ran.
#include <cstdlib>
#include <string>

#include "named_objects.h"
#include "pelmora/pc.h"
#include "services.h"
#include "win_errors.h"

namespace pelmora::pc {

LONG reboot() {
    long reboots = std::strtol(setting("pc.reboots").value_or("0").c_str(), nullptr, 10);
    LONG status = set_setting("pc.reboots", std::to_string(reboots + 1));
    if (status == ERROR_SUCCESS) status = services::remove_marked_services();
    if (status == ERROR_SUCCESS) status = set_uptime_ms(0);
    pelmora::kernel::remove_unheld_objects();
    return status;
}

}  // namespace pelmora::pc
