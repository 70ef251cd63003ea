// The character maps against the simulator's character ROMs: every glyph a
// ROM has is reached by its own character, the characters the ROM lacks
// show as their closest or from a drawn glyph, and the code pages decode as
// the system's tables and UTF-8's rules say.
#include <gtest/gtest.h>

#include <map>

#include "char_map.h"
#include "sim/character_rom.h"
#include "letter_glyphs.h"

namespace pelmora::lcdd {
namespace {

sim::Rom rom_of(CharMap map) { return map == CharMap::A02 ? sim::Rom::A02 : sim::Rom::A00; }

TEST(CharMap, EveryGlyphOfEachRomIsShownForItsOwnCharacter) {
    for (CharMap map : {CharMap::A00, CharMap::A02}) {
        for (int code = 0x10; code < 0x100; ++code) {
            char32_t c = sim::rom_unicode(rom_of(map), static_cast<uint8_t>(code));
            if (c == U' ') continue;  // a code with no glyph
            Shown shown = shown_as(map, c);
            EXPECT_EQ(shown.glyph, nullptr) << char_map_name(map) << " " << std::hex << code;
            EXPECT_EQ(sim::rom_unicode(rom_of(map), shown.code), c) << char_map_name(map) << " " << std::hex << code;
        }
    }
}

TEST(CharMap, WhatTheRomLacksShowsAsItsClosestOrDrawn) {
    struct Case {
        CharMap map;
        char32_t c;
        char32_t seen;  // what the ROM shows for it (without a custom character)
        bool drawn;
    } cases[] = {
        {CharMap::A00, U'°', U'ﾟ', false}, {CharMap::A00, U'µ', U'μ', false}, {CharMap::A00, U'ß', U'β', false},
        {CharMap::A00, U'ä', U'ä', false}, {CharMap::A00, U'ñ', U'ñ', false}, {CharMap::A00, U'÷', U'÷', false},
        {CharMap::A00, U'Ä', U'A', false}, {CharMap::A00, U'ő', U'o', false}, {CharMap::A00, U'ł', U'l', false},
        {CharMap::A00, U'\\', U'､', true}, {CharMap::A00, U'~', U'-', true},   {CharMap::A00, U'é', U'e', true},
        {CharMap::A00, U'Ý', U'Y', true},  {CharMap::A00, U'ě', U'e', true},   {CharMap::A00, U'Ů', U'U', true},
        {CharMap::A00, U'„', U'"', false}, {CharMap::A00, U'–', U'-', false},  {CharMap::A00, U'€', U'?', false},
        {CharMap::A00, kReplacement, U'?', false}, {CharMap::A00, U'\x01', U' ', false},
        {CharMap::A00, U'\x85', U' ', false},
        {CharMap::A02, U'é', U'é', false}, {CharMap::A02, U'Ý', U'Ý', false},  {CharMap::A02, U'ě', U'e', true},
        {CharMap::A02, U'ť', U't', true},  {CharMap::A02, U'Ď', U'D', true},   {CharMap::A02, U'\\', U'\\', false},
        {CharMap::A02, U'~', U'~', false}, {CharMap::A02, U'“', U'“', false},  {CharMap::A02, U'„', U'"', false},
        {CharMap::A02, U'•', U'·', false}, {CharMap::A02, U'Ł', U'L', false},  {CharMap::A02, U'´', U'\'', false},
        {CharMap::A02, U'→', U'→', false}, {CharMap::A02, kReplacement, U'?', false},
    };
    for (const Case& c : cases) {
        Shown shown = shown_as(c.map, c.c);
        SCOPED_TRACE(std::string(char_map_name(c.map)) + " U+" + std::to_string(static_cast<unsigned>(c.c)));
        EXPECT_EQ(sim::rom_unicode(rom_of(c.map), shown.code), c.seen);
        EXPECT_EQ(shown.glyph != nullptr, c.drawn);
        if (c.drawn) {
            EXPECT_EQ(shown.glyph, drawn_letter(c.c));
        }
    }
}

TEST(CharMap, EachCzechLetterTheRomLacksHasAGlyphOfItsOwn) {
    const std::u32string everywhere = U"ěščřžůťďňĚŠČŘŽŮŤĎŇ", a00_too = U"áéíóúýÁÉÍÓÚÝ";
    // Where the 5-row capital is the small letter, both are drawn alike.
    const std::map<char32_t, char32_t> alike = {{U'Ž', U'ž'}, {U'Ó', U'ó'}};
    std::map<Glyph, char32_t> seen;
    for (char32_t c : everywhere + a00_too) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        bool a00_only = a00_too.find(c) != std::u32string::npos;
        ASSERT_NE(shown_as(CharMap::A00, c).glyph, nullptr);
        EXPECT_EQ(shown_as(CharMap::A02, c).glyph == nullptr, a00_only);
        const Glyph& g = *shown_as(CharMap::A00, c).glyph;
        EXPECT_EQ(g[7], 0) << "the cursor's row";
        // Its accent above the base letter's body: not the base letter's own glyph.
        uint8_t base = shown_as(CharMap::A00, c).code;
        EXPECT_NE(std::vector<uint8_t>(g.begin(), g.begin() + 7),
                  std::vector<uint8_t>(sim::rom_glyph(sim::Rom::A00, base), sim::rom_glyph(sim::Rom::A00, base) + 7));
        auto [other, fresh] = seen.emplace(g, c);
        if (!fresh) {
            auto pair = alike.find(c);
            EXPECT_TRUE(pair != alike.end() && pair->second == other->second) << "drawn as U+" << static_cast<unsigned>(other->second);
        }
    }
}

TEST(CharMap, CodePagesDecodeAsTheSystemsTablesAndUtf8AsItsRules) {
    struct Case {
        Encoding encoding;
        std::string bytes;
        std::u32string text;
    } cases[] = {
        {Encoding::Latin1, "\xE8\xB5\xFF", U"èµÿ"},
        {Encoding::Iso8859_2, "\xA9\xB9\xE8\xEC\xF8\xBE\xF9\xBB\xEF", U"Šščěřžůťď"},
        {Encoding::Cp1250, "\x8A\x9A\xE8\x8D\x9D\x84\x93\x80", U"ŠščŤť„“€"},
        {Encoding::Cp1250, "\x81", U"\u0081"},  // undefined in the code page: a control, shown blank
        {Encoding::Utf8, "P\xC5\x99\xC3\xAD", U"Pří"},
        {Encoding::Utf8, "\xF0\x9F\x98\x80!", U"\U0001F600!"},
        {Encoding::Utf8, "\xC3(", U"\uFFFD("},                  // cut short
        {Encoding::Utf8, "\xE2\x82(", U"\uFFFD("},              // cut short after two
        {Encoding::Utf8, "\xF0\x9F\x98", U"\uFFFD"},            // cut short by the end
        {Encoding::Utf8, "\x80\xBF", U"\uFFFD\uFFFD"},          // continuations alone
        {Encoding::Utf8, "\xC0\xAF", U"\uFFFD\uFFFD"},          // an overlong slash
        {Encoding::Utf8, "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {Encoding::Utf8, "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {Encoding::Utf8, "\xFE\xFF", U"\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        TextDecoder decoder;
        std::string why;
        ASSERT_TRUE(decoder.set_encoding(c.encoding, &why)) << why;
        EXPECT_EQ(decoder.decode(c.bytes), c.text) << encoding_name(c.encoding) << " " << c.bytes;
    }
}

TEST(CharMap, NamesAreTakenInAnyCaseAndOthersRefusedWithTheKnownOnes) {
    std::string why;
    EXPECT_EQ(parse_char_map("A02", &why), CharMap::A02);
    EXPECT_EQ(parse_encoding("UTF-8", &why), Encoding::Utf8);
    EXPECT_EQ(parse_encoding("CP1250", &why), Encoding::Cp1250);
    EXPECT_EQ(parse_char_map("hd44780_euro", &why), std::nullopt);
    EXPECT_EQ(why, "CharMap \"hd44780_euro\" is none of none, a00, a02");
    EXPECT_EQ(parse_encoding("latin2", &why), std::nullopt);
    EXPECT_EQ(why, "Encoding \"latin2\" is none of latin1, iso-8859-2, cp1250, utf-8");
}

}  // namespace
}  // namespace pelmora::lcdd
