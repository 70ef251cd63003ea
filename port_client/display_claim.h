// The PC's display claimed for this process, as the tool claims it for a
// run and LCDd's driver for its life, and a refusal said in English.
#pragma once

#include <string>

#include "pelmora/display_claim.h"

namespace pelmora::port_client {

struct Claim {
    pc::DisplayClaim outcome = pc::DisplayClaim::Failed;
    pc::DisplayHolder holder;  // Held: the process that holds the display
    std::string refusal;       // Held or Failed: why, in English
    bool told = false;         // Failed because the PC cannot be used, which it said on standard error
};

// Claims the display until pc::release_display() or the process's end.
Claim claim_the_display();

}  // namespace pelmora::port_client
