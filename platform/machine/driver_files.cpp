// The PC's rule for the driver files its services name, for a program that
// must say why a driver did not start.
#include <string>

#include "pelmora/pc.h"
#include "services.h"

namespace pelmora::pc {

std::string driver_refusal(const std::string& host_path) { return services::driver_refusal(host_path); }

}  // namespace pelmora::pc
