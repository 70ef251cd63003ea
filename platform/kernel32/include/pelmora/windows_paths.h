// Paths as the system sees them (backslashes, ANSI) and as the host has them.
#pragma once

#include <string>
#include <string_view>

#include "win_types.h"

namespace pelmora::paths {

// "\\work\\bin\\x.dll" <-> "/work/bin/x.dll"; a drive letter is dropped.
PELMORA_API_CXX std::string to_host(std::string_view windows_path_ansi);
PELMORA_API_CXX std::string to_windows(std::string_view host_path);

}  // namespace pelmora::paths
