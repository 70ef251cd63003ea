#include "char_map.h"

#include <iconv.h>

#include <algorithm>
#include <iterator>

#include "letter_glyphs.h"

namespace pelmora::lcdd {
namespace {

struct Named {
    const char* name;
    int value;
};
constexpr Named kCharMaps[] = {
    {"none", static_cast<int>(CharMap::None)}, {"a00", static_cast<int>(CharMap::A00)}, {"a02", static_cast<int>(CharMap::A02)}};
constexpr Named kEncodings[] = {{"latin1", static_cast<int>(Encoding::Latin1)},
                                {"iso-8859-2", static_cast<int>(Encoding::Iso8859_2)},
                                {"cp1250", static_cast<int>(Encoding::Cp1250)},
                                {"utf-8", static_cast<int>(Encoding::Utf8)}};

template <size_t N>
std::optional<int> parse_named(const Named (&names)[N], const char* key, const std::string& text, std::string* why) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string known;
    for (const Named& n : names) {
        if (lower == n.name) return n.value;
        known += std::string(known.empty() ? "" : ", ") + n.name;
    }
    *why = std::string(key) + " \"" + text + "\" is none of " + known;
    return std::nullopt;
}

template <size_t N>
const char* name_of(const Named (&names)[N], int value) {
    for (const Named& n : names)
        if (n.value == value) return n.name;
    return "?";
}

// A character a ROM shows with a code of its own, beyond the ASCII it shares.
struct RomCode {
    char32_t c;
    uint8_t code;
};

// By code point. ROM A00 after JIS X 0201: the yen sign and two arrows in
// place of ASCII's backslash, tilde and DEL, katakana at 0xA1-0xDF (their
// block below is a range of its own), Greek and a few symbols above.
constexpr RomCode kA00[] = {
    {U'\u00A0', 0x20}, {U'¢', 0xEC}, {U'£', 0xED}, {U'¥', 0x5C}, {U'°', 0xDF}, {U'µ', 0xE4}, {U'·', 0xA5},
    {U'ß', 0xE2},      {U'ä', 0xE1}, {U'ñ', 0xEE}, {U'ö', 0xEF}, {U'÷', 0xFD}, {U'ü', 0xF5}, {U'ˣ', 0xEB}, {U'Σ', 0xF6},
    {U'Ω', 0xF4},      {U'α', 0xE0}, {U'β', 0xE2}, {U'ε', 0xE3}, {U'θ', 0xF2}, {U'μ', 0xE4}, {U'π', 0xF7},
    {U'ρ', 0xE6},      {U'σ', 0xE5}, {U'⁻', 0xE9}, {U'\u2126', 0xF4}, {U'←', 0x7F}, {U'→', 0x7E}, {U'∑', 0xF6}, {U'√', 0xE8},
    {U'∞', 0xF3},      {U'█', 0xFF}, {U'、', 0xA4}, {U'。', 0xA1}, {U'「', 0xA2}, {U'」', 0xA3}, {U'゛', 0xDE},
    {U'゜', 0xDF},      {U'・', 0xA5}, {U'ー', 0xB0}, {U'万', 0xFB}, {U'円', 0xFC}, {U'千', 0xFA},
};
constexpr char32_t kHalfwidthFirst = U'\uFF61', kHalfwidthLast = U'\uFF9F';  // 0xA1-0xDF on A00

// ROM A02: ASCII whole, symbols at 0x10-0x1F, Cyrillic and Greek at
// 0x80-0x9F, and Latin-1 at 0xA1-0xFF but for six codes (kA02NotLatin1).
constexpr RomCode kA02[] = {
    {U'\u00A0', 0x20}, {U'ƒ', 0xA8}, {U'Γ', 0x92}, {U'Θ', 0x99}, {U'Σ', 0x94}, {U'Ω', 0x9A}, {U'α', 0x90},
    {U'δ', 0x9B},      {U'ε', 0x9E}, {U'μ', 0xB5}, {U'π', 0x93}, {U'σ', 0x95}, {U'τ', 0x97}, {U'ω', 0xB8},
    {U'Б', 0x80},      {U'Д', 0x81}, {U'Ж', 0x82}, {U'З', 0x83}, {U'И', 0x84}, {U'Й', 0x85}, {U'Л', 0x86},
    {U'П', 0x87},      {U'У', 0x88}, {U'Ц', 0x89}, {U'Ч', 0x8A}, {U'Ш', 0x8B}, {U'Щ', 0x8C}, {U'Ъ', 0x8D},
    {U'Ы', 0x8E},      {U'Э', 0x8F}, {U'Ю', 0xAC}, {U'Я', 0xAD}, {U'‖', 0xA0}, {U'‘', 0xAF}, {U'“', 0x12},
    {U'”', 0x13},      {U'₧', 0xB4}, {U'\u2126', 0x9A}, {U'←', 0x1B}, {U'↑', 0x18}, {U'→', 0x1A}, {U'↓', 0x19},
    {U'↵', 0x17},      {U'∑', 0x94}, {U'∞', 0x9C}, {U'∩', 0x9F}, {U'≤', 0x1C}, {U'≥', 0x1D}, {U'⌂', 0x7F},
    {U'⏫', 0x14},      {U'⏬', 0x15}, {U'▲', 0x1E}, {U'▶', 0x10}, {U'▼', 0x1F}, {U'◀', 0x11}, {U'●', 0x16},
    {U'♥', 0x9D},      {U'♪', 0x91}, {U'♫', 0x98}, {U'♬', 0x96},
};
constexpr uint8_t kA02NotLatin1[] = {0xA8, 0xAC, 0xAD, 0xAF, 0xB4, 0xB8};

// Symbols of the code pages that neither ROM has, as the closest that one may.
constexpr RomCode kCloseSymbols[] = {
    {U'¦', '|'}, {U'¨', '"'}, {U'«', '<'}, {U'¬', '-'}, {U'\u00AD', '-'}, {U'¯', '-'}, {U'±', '+'}, {U'²', '2'},
    {U'³', '3'}, {U'´', '\''}, {U'¸', ','}, {U'¹', '1'}, {U'»', '>'},  {U'×', 'x'}, {U'ˇ', '\''}, {U'˘', '\''},
    {U'˙', '.'}, {U'˛', ','}, {U'˝', '"'}, {U'–', '-'}, {U'—', '-'},  {U'‘', '\''}, {U'’', '\''}, {U'‚', ','},
    {U'“', '"'}, {U'”', '"'}, {U'„', '"'}, {U'†', '+'}, {U'‡', '+'},  {U'•', 0xB7}, {U'…', '.'}, {U'‰', '%'},
    {U'‹', '<'}, {U'›', '>'},
};

// The base letter of each Latin letter from U+00C0 to U+017F ('?' for the
// two signs among them): what a letter with no glyph of its own shows.
constexpr char kBaseLetters[] =
    "AAAAAAACEEEEIIII" "DNOOOOO?OUUUUYPs" "aaaaaaaceeeeiiii" "dnooooo?ouuuuypy"
    "AaAaAaCcCcCcCcDd" "DdEeEeEeEeEeGgGg" "GgGgHhHhIiIiIiIi" "IiIiJjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOo" "OoOoRrRrRrSsSsSs" "SsTtTtTtUuUuUuUu" "UuUuWwYyYZzZzZzs";
constexpr char32_t kFirstLetter = U'\u00C0';
static_assert(sizeof kBaseLetters - 1 == 0x180 - 0xC0);

template <size_t N>
constexpr bool by_code_point(const RomCode (&table)[N]) {
    return std::is_sorted(std::begin(table), std::end(table), [](const RomCode& a, const RomCode& b) { return a.c < b.c; });
}
static_assert(by_code_point(kA00) && by_code_point(kA02) && by_code_point(kCloseSymbols));

template <size_t N>
std::optional<uint32_t> find(const RomCode (&table)[N], char32_t c) {
    auto it = std::lower_bound(std::begin(table), std::end(table), c, [](const RomCode& e, char32_t x) { return e.c < x; });
    if (it != std::end(table) && it->c == c) return it->code;
    return std::nullopt;
}

// The ROM's own code for c.
std::optional<uint8_t> rom_code(CharMap map, char32_t c) {
    if (map == CharMap::A00) {
        if (c >= 0x20 && c < 0x7E && c != U'\\') return static_cast<uint8_t>(c);
        if (c >= kHalfwidthFirst && c <= kHalfwidthLast) return static_cast<uint8_t>(0xA1 + (c - kHalfwidthFirst));
        if (auto code = find(kA00, c)) return static_cast<uint8_t>(*code);
        return std::nullopt;
    }
    if (c >= 0x20 && c < 0x7F) return static_cast<uint8_t>(c);
    if (c >= 0xA1 && c <= 0xFF && std::find(std::begin(kA02NotLatin1), std::end(kA02NotLatin1), c) == std::end(kA02NotLatin1))
        return static_cast<uint8_t>(c);
    if (auto code = find(kA02, c)) return static_cast<uint8_t>(*code);
    return std::nullopt;
}

// What shows c when nothing draws it: a close symbol or the base letter.
uint8_t closest(CharMap map, char32_t c) {
    char32_t near = 0;
    if (auto symbol = find(kCloseSymbols, c)) near = *symbol;
    else if (c >= kFirstLetter && c < kFirstLetter + sizeof kBaseLetters - 1) near = kBaseLetters[c - kFirstLetter];
    else if (c == U'\\') return 0xA4;  // A00's nearest: the katakana comma, a short stroke down to the right
    else if (c == U'~') near = U'-';
    if (near)
        if (auto code = rom_code(map, near)) return *code;
    return '?';
}

}  // namespace

std::optional<CharMap> parse_char_map(const std::string& text, std::string* why) {
    auto value = parse_named(kCharMaps, "CharMap", text, why);
    return value ? std::optional<CharMap>(static_cast<CharMap>(*value)) : std::nullopt;
}

std::optional<Encoding> parse_encoding(const std::string& text, std::string* why) {
    auto value = parse_named(kEncodings, "Encoding", text, why);
    return value ? std::optional<Encoding>(static_cast<Encoding>(*value)) : std::nullopt;
}

const char* char_map_name(CharMap map) { return name_of(kCharMaps, static_cast<int>(map)); }
const char* encoding_name(Encoding encoding) { return name_of(kEncodings, static_cast<int>(encoding)); }

bool TextDecoder::set_encoding(Encoding encoding, std::string* why) {
    encoding_ = encoding;
    for (int i = 0; i < 128; ++i) upper_half_[i] = static_cast<char32_t>(0x80 + i);
    const char* page = encoding == Encoding::Iso8859_2 ? "ISO-8859-2" : encoding == Encoding::Cp1250 ? "CP1250" : nullptr;
    if (!page) return true;
    // The system's own tables, once, at the start: a byte the code page
    // leaves undefined stays the C1 control of its number, which shows blank.
    iconv_t cd = iconv_open("UTF-32LE", page);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *why = std::string("Encoding ") + encoding_name(encoding) + " cannot be used: the system has no table of " + page;
        return false;
    }
    for (int i = 0; i < 128; ++i) {
        char in = static_cast<char>(0x80 + i);
        unsigned char out[4];
        char *in_at = &in, *out_at = reinterpret_cast<char*>(out);
        size_t in_left = 1, out_left = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in_at, &in_left, &out_at, &out_left) != static_cast<size_t>(-1) && out_left == 0)
            upper_half_[i] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24);
    }
    iconv_close(cd);
    return true;
}

std::u32string TextDecoder::decode(std::string_view bytes) const {
    std::u32string out;
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lead = static_cast<uint8_t>(bytes[i]);
        if (lead < 0x80 || encoding_ != Encoding::Utf8) {
            out += lead < 0x80 ? char32_t{lead} : upper_half_[lead - 0x80];
            ++i;
            continue;
        }
        // The bounds of the second byte rule out overlong forms, surrogates
        // and code points beyond U+10FFFF.
        int more = 0;
        char32_t c = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) more = 1, c = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) more = 2, c = lead & 0x0F, low = lead == 0xE0 ? 0xA0 : 0x80,
                                                high = lead == 0xED ? 0x9F : 0xBF;
        else if (lead >= 0xF0 && lead <= 0xF4) more = 3, c = lead & 0x07, low = lead == 0xF0 ? 0x90 : 0x80,
                                                high = lead == 0xF4 ? 0x8F : 0xBF;
        ++i;
        bool whole = more > 0;
        for (int k = 0; whole && k < more; ++k) {
            uint8_t next = i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0;
            if (i >= bytes.size() || next < low || next > high) {
                whole = false;
                break;
            }
            c = c << 6 | (next & 0x3F);
            ++i;
            low = 0x80, high = 0xBF;
        }
        out += whole ? c : kReplacement;
    }
    return out;
}

Shown shown_as(CharMap map, char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return {' '};  // controls: nothing to see
    if (auto code = rom_code(map, c)) return {*code};
    const Glyph* drawn = drawn_letter(c);
    // A02 has the backslash and the tilde; only A00 draws them.
    if (drawn && map == CharMap::A02 && c < 0x80) drawn = nullptr;
    return {closest(map, c), drawn};
}

}  // namespace pelmora::lcdd
