// What the platform's modules share about the PC, beyond pelmora/pc.h.
#pragma once

#include <cstdint>
#include <string>

#include "win_types.h"

namespace pelmora::pc {

// Drops what this process remembers of the PC's settings.
void forget_cached_settings();

// Forgets the folder chosen, the store's connection and the port's backend,
// so that a test can move to a fresh PC (the tests' platform library only
// exports it).
void reset_for_tests();

// Why an entry of the PC folder held as fd, or of a folder in it down to
// depth levels, is not to be trusted, and what to do about it; empty when
// all is well.
std::string folder_problem(int fd, const std::string& path, int depth);

// The Win32 code for a failed file operation of the PC.
LONG win32_from_errno(int error);

// Says on standard error why the PC cannot be used; each reason once.
void report_unusable(const std::string& why);
void forget_reports();

// Milliseconds of the host's monotonic clock.
uint64_t monotonic_ms();

}  // namespace pelmora::pc
