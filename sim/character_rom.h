// The character generator ROMs A00 (Japanese standard) and A02 (European
// standard): what each code looks like and what Unicode character shows it.
#pragma once

#include <cstdint>

#include "sim/state.h"

namespace pelmora::sim {

// A CGRAM code (0-15) has no Unicode character; it reads as a shaded box.
constexpr char32_t kCgramStandIn = U'\u2592';

char32_t rom_unicode(Rom rom, uint8_t code);
// Ten rows of five dots, bit 4 the leftmost. A 5x8 glyph uses the first
// seven (the 8th row is the cursor line of 5x8 mode); A00's 5x10 glyphs,
// codes 0xE0-0xFF, use all ten, and 5x8 mode shows their first eight.
constexpr int kGlyphRows = 10;
const uint8_t* rom_glyph(Rom rom, uint8_t code);

}  // namespace pelmora::sim
