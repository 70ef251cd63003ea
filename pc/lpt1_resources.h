// The PC's LPT1 made a port of the machine: the Plug-and-Play entry named
// LPT1 is given that port's resources, as Windows would have allotted them.
#pragma once

#include <string>

#include "host_ports.h"

namespace pelmora::pccli {

// The port's resources as a REG_RESOURCE_LIST: its I/O range (8 ports), the
// ECP range (3 ports) when it has one, its IRQ and its DMA channel when it
// uses them.
std::string resource_list(const HostPort& port);

// Writes them as the AllocConfig of LPT1's device as the port address
// resolver finds it (a new ECP printer port when it finds none), and
// chooses ppdev on the port's node, in one transaction; done only when the
// resolver would then answer with the port's base. "" when done, else why
// nothing was changed.
std::string make_lpt1(const HostPort& port);

}  // namespace pelmora::pccli
