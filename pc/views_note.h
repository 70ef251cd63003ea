// The views of the simulated display (lcd show, text, watch, png, window)
// once LPT1 is a real port: the simulator no longer hears the tool.
#pragma once

#include <string>

namespace pelmora::pccli {

// "" while LPT1 is the simulated port.
std::string real_port_note();
// The note on standard error, when there is one.
void print_real_port_note();

}  // namespace pelmora::pccli
