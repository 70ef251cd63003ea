// The system's text for a Win32 error code, as FormatMessageA gives it.
#pragma once

#include <string>

#include "windows.h"

namespace pelmora::port_client {

// Without its line end; "" when the system has no text for the code.
std::string system_text(DWORD code);

}  // namespace pelmora::port_client
