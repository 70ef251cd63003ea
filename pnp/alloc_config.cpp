#include "pelmora/alloc_config.h"

namespace pelmora::pnp {
namespace {

constexpr size_t kCountAt = 16;
constexpr size_t kFirstDescriptorAt = 20;
constexpr size_t kDescriptorBytes = 16;
constexpr size_t kStartWithin = 4;  // u.Port.Start follows type, share disposition and flags

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

bool byte_at(std::string_view data, size_t offset, uint8_t* out) {
    if (offset >= data.size()) return false;
    *out = static_cast<uint8_t>(data[offset]);
    return true;
}

}  // namespace

Descriptor io_port_range(uint32_t start, uint32_t length, bool ten_bit_decode) {
    return {kIoPortRange, static_cast<uint16_t>(ten_bit_decode ? 0x0005 : 0x0011), {start, 0, length}};
}

Descriptor interrupt(uint32_t irq) { return {kInterrupt, 0x0001, {irq, irq, 0xFFFFFFFF}}; }

Descriptor dma_channel(uint32_t channel) { return {kDmaChannel, 0x0000, {channel, 0, 0}}; }

std::string resource_list(const std::vector<Descriptor>& descriptors) {
    std::string out;
    put32(out, 1);  // one full descriptor
    put32(out, 1);  // on the ISA bus
    put32(out, 0);  // bus number
    put16(out, 1);  // version
    put16(out, 1);  // revision
    put32(out, static_cast<uint32_t>(descriptors.size()));
    for (const Descriptor& d : descriptors) {
        out += static_cast<char>(d.type);
        out += static_cast<char>(1);  // share disposition: the device's alone
        put16(out, d.flags);
        for (uint32_t word : d.words) put32(out, word);
    }
    return out;
}

PortRange port_range(std::string_view data, unsigned range) {
    PortRange r;
    size_t descriptor = kFirstDescriptorAt + kDescriptorBytes * range;
    uint8_t low, high;
    if (!byte_at(data, descriptor + kStartWithin, &low) ||
        !byte_at(data, descriptor + kStartWithin + 1, &high))
        return r;
    r.complete = true;
    r.start = static_cast<uint16_t>(high << 8 | low);
    // The count and the type byte lie before the start, so they are there.
    uint32_t count = 0;
    for (size_t i = 0; i < 4; ++i)
        count |= static_cast<uint32_t>(static_cast<uint8_t>(data[kCountAt + i])) << (8 * i);
    r.is_io = range < count && static_cast<uint8_t>(data[descriptor]) == kIoPortRange;
    return r;
}

Getters getters(std::string_view data) {
    Getters g;
    uint8_t byte;
    if (!byte_at(data, kCountAt, &byte)) return g;
    g.count = byte;
    if (g.count == 2) {
        if (!byte_at(data, 44, &byte)) return g;
        g.irq = byte;
    } else if (g.count == 4) {
        if (!byte_at(data, 72, &byte)) return g;
        g.dma = byte;
        if (!byte_at(data, 56, &byte)) return g;
        g.irq = byte;
    }
    g.complete = true;
    return g;
}

std::optional<uint16_t> answered_base(std::string_view data, unsigned range) {
    PortRange r = port_range(data, range);
    if (!r.complete || !r.is_io || !getters(data).complete) return std::nullopt;
    return r.start;
}

}  // namespace pelmora::pnp
