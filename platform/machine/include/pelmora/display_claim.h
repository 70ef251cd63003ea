// The PC's display, held by one process at a time: the tool for a run, or
// LCDd's driver for its life. The kernel holds the claim, so a holder that
// dies, even by SIGKILL, lets go at once.
#pragma once

#include <string>

#include "win_types.h"

namespace pelmora::pc {

struct DisplayHolder {
    long pid = 0;
    std::string program;  // as the holder named itself
};

enum class DisplayClaim { Claimed, Held, Failed };

// Claims the display for this process until it releases it or ends. Held:
// another process has it, and *holder says which. Failed: the claim cannot
// be had at all, and *why says why (empty when the PC itself cannot be
// used: that has been said on standard error).
PELMORA_API_CXX DisplayClaim claim_display(DisplayHolder* holder, std::string* why);
PELMORA_API_CXX void release_display();

}  // namespace pelmora::pc
