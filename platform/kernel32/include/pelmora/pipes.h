// What a loop that waits for input needs of a pipe's handle.
#pragma once

#include "win_types.h"

namespace pelmora::kernel {

// The file descriptor behind a pipe's read end (or another handle that
// stands for one), for a loop that waits until it can be read; -1 for a
// handle of another kind or one that is not open. It stays the handle's:
// closing the handle closes it.
PELMORA_API_CXX int pipe_descriptor(HANDLE pipe);

}  // namespace pelmora::kernel
