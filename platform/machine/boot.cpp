// The PC's boots: a reboot ends everything that lived only while it ran.
#include <string>

#include "../advapi32/services.h"
#include "../kernel32/named_objects.h"
#include "pc_internal.h"
#include "pelmora/host.h"
#include "pelmora/pc.h"
#include "win_errors.h"

namespace pelmora::pc {

std::string boot_id() {
    return files::host_boot_id() + "/" + setting("pc.reboots").value_or("0");
}

LONG reboot() {
    long reboots = std::strtol(setting("pc.reboots").value_or("0").c_str(), nullptr, 10);
    LONG status = set_setting("pc.reboots", std::to_string(reboots + 1));
    if (status == ERROR_SUCCESS) status = services::remove_marked_services();
    if (status == ERROR_SUCCESS) status = set_uptime_ms(0);
    pelmora::kernel::remove_unheld_objects();
    return status;
}

}  // namespace pelmora::pc
