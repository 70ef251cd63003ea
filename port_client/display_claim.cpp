#include "port_client/display_claim.h"

namespace pelmora::port_client {

Claim claim_the_display() {
    Claim claim;
    std::string why;
    claim.outcome = pc::claim_display(&claim.holder, &why);
    switch (claim.outcome) {
        case pc::DisplayClaim::Claimed: break;
        case pc::DisplayClaim::Held:
            // A holder that did not name itself in time has no process id to give.
            claim.refusal = "the display is held by " + claim.holder.program +
                            (claim.holder.pid ? " (process " + std::to_string(claim.holder.pid) + ")" : "");
            break;
        case pc::DisplayClaim::Failed:
            claim.told = why.empty();
            claim.refusal = "the display cannot be claimed: " + (claim.told ? "the emulated PC cannot be used" : why);
            break;
    }
    return claim;
}

}  // namespace pelmora::port_client
