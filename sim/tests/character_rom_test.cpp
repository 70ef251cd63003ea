// The character ROMs as the datasheet's tables draw them: every code with a
// character has its glyph, no stand-in box, a few glyphs pinned dot for dot,
// and A00's 5x10 glyphs reaching below the baseline where the letter does.
#include <gtest/gtest.h>

#include <vector>

#include "sim/character_rom.h"

namespace pelmora::sim {
namespace {

std::vector<uint8_t> rows(Rom rom, uint8_t code, int count = 7) {
    const uint8_t* g = rom_glyph(rom, code);
    return std::vector<uint8_t>(g, g + count);
}

TEST(CharacterRom, EveryCodeWithACharacterHasItsGlyph) {
    const std::vector<uint8_t> box = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};
    for (Rom rom : {Rom::A00, Rom::A02}) {
        for (int code = 0x10; code < 0x100; ++code) {
            SCOPED_TRACE(std::to_string(static_cast<int>(rom)) + " " + std::to_string(code));
            std::vector<uint8_t> glyph = rows(rom, static_cast<uint8_t>(code), kGlyphRows);
            bool blank = std::all_of(glyph.begin(), glyph.end(), [](uint8_t r) { return r == 0; });
            EXPECT_EQ(blank, rom_unicode(rom, static_cast<uint8_t>(code)) == U' ');
            EXPECT_NE(rows(rom, static_cast<uint8_t>(code)), box);
        }
    }
}

TEST(CharacterRom, GlyphsAreTheDatasheetsDotForDot) {
    struct Case {
        Rom rom;
        uint8_t code;
        std::vector<uint8_t> rows;
    } cases[] = {
        {Rom::A00, 0xB1, {0x1F, 0x01, 0x05, 0x06, 0x04, 0x04, 0x08}},  // ｱ
        {Rom::A00, 0xDF, {0x1C, 0x14, 0x1C, 0x00, 0x00, 0x00, 0x00}},  // ﾟ, which stands for °
        {Rom::A00, 0xA4, {0x00, 0x00, 0x00, 0x00, 0x10, 0x08, 0x04}},  // ､
        {Rom::A00, 0xFA, {0x00, 0x01, 0x1E, 0x04, 0x1F, 0x04, 0x04}},  // 千
        {Rom::A00, 0xFC, {0x00, 0x00, 0x1F, 0x15, 0x1F, 0x11, 0x11}},  // 円
        {Rom::A00, 0x5C, {0x11, 0x0A, 0x1F, 0x04, 0x1F, 0x04, 0x04}},  // ¥
        {Rom::A02, 0x82, {0x15, 0x15, 0x15, 0x0E, 0x15, 0x15, 0x15}},  // Ж
        {Rom::A02, 0xE9, {0x02, 0x04, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},  // é
        {Rom::A02, 0xC1, {0x02, 0x04, 0x0E, 0x11, 0x1F, 0x11, 0x11}},  // Á
        {Rom::A02, 0x1A, {0x00, 0x04, 0x02, 0x1F, 0x02, 0x04, 0x00}},  // →
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.rom, c.code), c.rows) << std::hex << int(c.code);
}

TEST(CharacterRom, TallGlyphsReachBelowTheBaselineWhereTheLetterDoes) {
    for (int code = 0xE0; code < 0x100; ++code) {
        const uint8_t* g = rom_glyph(Rom::A00, static_cast<uint8_t>(code));
        bool below = g[7] || g[8] || g[9];
        char32_t c = rom_unicode(Rom::A00, static_cast<uint8_t>(code));
        bool descends = c == U'β' || c == U'μ' || c == U'ρ' || c == U'g' || c == U'j' || c == U'p' || c == U'q' ||
                        c == U'y' || c == U'█';
        EXPECT_EQ(below, descends) << std::hex << code;
    }
    // The other codes are 5x8 glyphs: nothing below their seventh row.
    for (Rom rom : {Rom::A00, Rom::A02})
        for (int code = 0x10; code < (rom == Rom::A00 ? 0xE0 : 0x100); ++code) {
            const uint8_t* g = rom_glyph(rom, static_cast<uint8_t>(code));
            EXPECT_EQ(g[8] | g[9], 0) << std::hex << code;
        }
}

}  // namespace
}  // namespace pelmora::sim
