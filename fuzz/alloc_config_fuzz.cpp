// The AllocConfig decoder on any bytes: it reads nothing past the data, and
// what it gives agrees with the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pelmora/alloc_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (unsigned range = 0; range < 2; ++range) {
        pelmora::pnp::PortRange r = pelmora::pnp::port_range(bytes, range);
        size_t start_at = 24 + 16 * range;
        if (r.complete != (size > start_at + 1)) __builtin_trap();
        if (r.complete && r.start != (data[start_at] | data[start_at + 1] << 8)) __builtin_trap();
        if (!r.is_io) continue;
        uint32_t count =
            data[16] | data[17] << 8 | data[18] << 16 | static_cast<uint32_t>(data[19]) << 24;
        if (!r.complete || data[20 + 16 * range] != pelmora::pnp::kIoPortRange || count <= range)
            __builtin_trap();
    }
    pelmora::pnp::Getters g = pelmora::pnp::getters(bytes);
    if (g.complete && (g.count < 0 || g.count > 255)) __builtin_trap();
    if (g.irq != -1 && g.count != 2 && g.count != 4) __builtin_trap();
    return 0;
}
