// Clients of varezede.dll in processes of their own, on the test's PC.
#pragma once

#include <string>
#include <vector>

#include "child.h"

namespace pelmora::varezede::testing {

// Runs a client through its calls; its output lines.
std::vector<std::string> client(const std::vector<std::string>& calls);

// A folder with the probe, the platform, varezede.dll and Giveio.sys copied
// into it, and the resolver's server as server_dir holds it ("" for none):
// a client started there finds exactly these.
std::string install_folder(const std::string& scratch, const std::string& server_dir);

}  // namespace pelmora::varezede::testing
