// The one way a run ends before its dispatch returns: its message shown,
// port access given back if it was taken, the process ended.
#pragma once

#include <string>

namespace pelmora::tool {

// english_line, when not empty, goes to standard error first, so that a
// terminal, a script or the demo's window learns the cause while the box
// waits for its OK.
[[noreturn]] void stop_run(int status, const std::string& ansi_message, const std::string& english_line = "");

// The interface board left the primitive's line change unacknowledged for
// waited_ms.
[[noreturn]] void stop_unacknowledged(const char* primitive, int waited_ms);

}  // namespace pelmora::tool
