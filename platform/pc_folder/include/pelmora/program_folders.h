// The folders the platform finds its programs and libraries in.
#pragma once

#include <string>

#include "win_types.h"

namespace pelmora::paths {

// The folder of the running program, and of the platform library.
PELMORA_API_CXX const std::string& program_dir();
PELMORA_API_CXX const std::string& platform_dir();

}  // namespace pelmora::paths
