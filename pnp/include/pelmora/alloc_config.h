// The resources Windows allots a Plug-and-Play device, as its AllocConfig
// value keeps them: a REG_RESOURCE_LIST (CM_RESOURCE_LIST) read as one full
// descriptor, whose partial descriptors begin at byte 20, 16 bytes each.
// Every reader of a port's resources reads them through these alone, so
// that none disagrees with the port address resolver, and every writer
// writes them with resource_list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::pnp {

// A partial descriptor's type byte: an I/O port range, an interrupt, a DMA
// channel (CmResourceTypePort, CmResourceTypeInterrupt, CmResourceTypeDma).
constexpr uint8_t kIoPortRange = 1;
constexpr uint8_t kInterrupt = 2;
constexpr uint8_t kDmaChannel = 4;

// One partial descriptor as a list holds it: its type, its flags and its
// three words (a port range: start, the start's high half, length; an
// interrupt: level, vector, affinity; a DMA channel: channel, port, reserved).
struct Descriptor {
    uint8_t type = 0;
    uint16_t flags = 0;
    uint32_t words[3] = {};
};
// A port of the ISA range decodes 10 address bits, its ECP range included;
// one above it (a PCI card's) decodes 16.
Descriptor io_port_range(uint32_t start, uint32_t length, bool ten_bit_decode);
Descriptor interrupt(uint32_t irq);  // latched, on every processor
Descriptor dma_channel(uint32_t channel);

// A list of one full descriptor on ISA bus 0 that holds these, each
// exclusive to the device, as Windows allots them.
std::string resource_list(const std::vector<Descriptor>& descriptors);

// Partial descriptor number range (0 or 1) as a port base.
struct PortRange {
    bool complete = false;  // the data holds the bytes of its start
    bool is_io = false;     // it is one of the list's descriptors, and an I/O port range
    uint16_t start = 0;     // the two lowest bytes of its start
};
PortRange port_range(std::string_view data, unsigned range);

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
Getters getters(std::string_view data);

// The base the resolver answers with for range: none when that descriptor
// is no I/O port range, or when the data ends before a byte it reads.
std::optional<uint16_t> answered_base(std::string_view data, unsigned range);

}  // namespace pelmora::pnp
