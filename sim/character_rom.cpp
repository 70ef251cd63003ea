#include "sim/character_rom.h"

namespace pelmora::sim {
namespace {
#include "rom/rom_tables.inc"
}  // namespace

char32_t rom_unicode(Rom rom, uint8_t code) {
    if (code < 0x10) return kCgramStandIn;
    return rom == Rom::A02 ? kA02Unicode[code] : kA00Unicode[code];
}

const uint8_t* rom_glyph(Rom rom, uint8_t code) {
    return (rom == Rom::A02 ? kA02Glyphs : kA00Glyphs) + code * kGlyphRows;
}

}  // namespace pelmora::sim
