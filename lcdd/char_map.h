// The text LCDd's clients send, shown with the module's character ROM:
// the code pages they write in, decoded to Unicode, and each character
// found in ROM A00 (Japanese) or A02 (European), drawn in a custom
// character where the ROM lacks the letter, or shown as its closest.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/hd44780_commands.h"

namespace pelmora::lcdd {

using Glyph = board::Glyph;

enum class CharMap { None, A00, A02 };
enum class Encoding { Latin1, Iso8859_2, Cp1250, Utf8 };

// The setting's values, as LCDd.conf spells them; nullopt with *why (the
// values there are) for any other.
std::optional<CharMap> parse_char_map(const std::string& text, std::string* why);
std::optional<Encoding> parse_encoding(const std::string& text, std::string* why);
const char* char_map_name(CharMap map);
const char* encoding_name(Encoding encoding);

// A character that no code page or ROM has a glyph for, or bytes that are
// no UTF-8: one cell, one replacement.
constexpr char32_t kReplacement = U'\uFFFD';

// Bytes to Unicode characters, a character a cell.
class TextDecoder {
public:
    // false with *why when the system has no table of the code page.
    bool set_encoding(Encoding encoding, std::string* why);
    // A malformed UTF-8 sequence (its longest start that could have been
    // one) is one kReplacement; the byte after it starts afresh.
    std::u32string decode(std::string_view bytes) const;

private:
    Encoding encoding_ = Encoding::Latin1;
    std::array<char32_t, 128> upper_half_{};  // bytes 0x80-0xFF of a single-byte code page
};

// How a character shows on the display: a code of the ROM, or a glyph drawn
// in a custom character, with the ROM code to show while no custom
// character is free for it.
struct Shown {
    uint8_t code;
    const Glyph* glyph = nullptr;
};
// Never None: that map shows bytes as they come.
Shown shown_as(CharMap map, char32_t c);

}  // namespace pelmora::lcdd
