// The system's English texts for the error codes the system can meet.
#pragma once

#include "win_types.h"

namespace pelmora::kernel {

// nullptr when the system has no text for the code.
const char* system_message_text(DWORD code);

}  // namespace pelmora::kernel
