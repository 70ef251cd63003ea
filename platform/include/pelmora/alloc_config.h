// The resources Windows allots a Plug-and-Play device, as its AllocConfig
// value keeps them: a REG_RESOURCE_LIST (CM_RESOURCE_LIST) read as one full
// descriptor, whose partial descriptors begin at byte 20, 16 bytes each.
// The resolver and the simulated port's placement read it through these
// alone, so that they never disagree.
#pragma once

#include <cstdint>
#include <string_view>

#include "win_types.h"

namespace pelmora::pnp {

// A partial descriptor's type byte for an I/O port range (CmResourceTypePort).
constexpr uint8_t kIoPortRange = 1;

// Partial descriptor number range (0 or 1) as a port base.
struct PortRange {
    bool complete = false;  // the data holds the bytes of its start
    bool is_io = false;     // it is one of the list's descriptors, and an I/O port range
    uint16_t start = 0;     // the two lowest bytes of its start
};
PELMORA_API_CXX PortRange port_range(std::string_view data, unsigned range);

// What the resolver's getters give, read at fixed places: the low byte of
// the descriptor count (byte 16); with 2 descriptors the interrupt of the
// second (byte 44); with 4 the interrupt of the third (byte 56) and the DMA
// channel of the fourth (byte 72). -1 where none is read. The fields are
// filled in this order until a byte is missing, and complete tells whether
// none was.
struct Getters {
    bool complete = false;
    int16_t count = -1;
    int16_t irq = -1;
    int16_t dma = -1;
};
PELMORA_API_CXX Getters getters(std::string_view data);

}  // namespace pelmora::pnp
