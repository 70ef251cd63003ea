// What the platform's modules share about the PC, beyond pelmora/pc.h.
#pragma once

#include <cstdint>

namespace pelmora::pc {

// Drops what this process remembers of the PC's settings.
void forget_cached_settings();

// Milliseconds of the host's monotonic clock.
uint64_t monotonic_ms();

}  // namespace pelmora::pc
