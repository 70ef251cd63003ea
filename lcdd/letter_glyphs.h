// Letters that a character ROM lacks, drawn for the custom characters: the
// Czech letters with caron, ring and acute, and on A00 the backslash and
// the tilde, whose codes hold the yen sign and an arrow there. Drawn as the
// ROM draws its own accented letters: the letter's body in rows 2-6, where
// the ROM's small letters stand, and the accent above it in rows 0-1 (a
// ring, three rows high, gives the body one row less).
#pragma once

#include "board/hd44780_commands.h"

namespace pelmora::lcdd {

using Glyph = board::Glyph;

struct LetterGlyph {
    char32_t letter;
    Glyph glyph;
};

// The drawn glyph of letter; nullptr when none is drawn here.
const Glyph* drawn_letter(char32_t letter);

}  // namespace pelmora::lcdd
