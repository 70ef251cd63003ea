// The PC's LPT1 made a port of the machine: the Plug-and-Play entry named
// LPT1 is given that port's resources, as Windows would have allotted them.
#pragma once

#include <string>

#include "host_ports.h"
#include "win_types.h"

namespace pelmora::pccli {

// The port's resources as a REG_RESOURCE_LIST: its I/O range (8 ports), the
// ECP range (3 ports) when it has one, its IRQ and its DMA channel when it
// uses them.
std::string resource_list(const HostPort& port);

// Writes them as the AllocConfig of the device whose PortName is LPT1 (made,
// as an ECP printer port, when the PC has none), and chooses ppdev on the
// port's node, in one transaction.
LONG make_lpt1(const HostPort& port);

}  // namespace pelmora::pccli
