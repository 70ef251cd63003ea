#!/usr/bin/env python3
"""Generates rom_tables.inc: the HD44780's character ROMs A00 (Japanese
standard) and A02 (European standard) as Unicode and as dot patterns of ten
rows of five dots.

The ASCII range is drawn here dot by dot after the datasheet's character
table; the other glyphs are taken from the misc-fixed fonts of Debian's
xfonts-base (public domain): the 5x8 glyphs from 5x7, the 5x10 glyphs of
A00's codes 0xE0-0xFF from 6x10, baseline on baseline. A 5x10 glyph that is
wider than five dots there comes from 5x7, and a code with no glyph in
either gets a hollow box.
Run: python3 make_rom.py /usr/share/fonts/X11/misc/5x7.pcf.gz \
         /usr/share/fonts/X11/misc/6x10.pcf.gz > rom_tables.inc
"""
import sys

from read_pcf import read_pcf

# Rows of 5 dots, bit 4 the leftmost; 7 rows, the 8th is the cursor line.
ROWS = 10  # a 5x10 glyph; a 5x8 glyph leaves the last three blank
BASELINE = 7  # rows above the baseline, in both sizes
TALL_CODES = range(0xE0, 0x100)  # A00's 5x10 glyphs
ASCII = {
    0x20: "00 00 00 00 00 00 00", 0x21: "04 04 04 04 00 00 04", 0x22: "0A 0A 0A 00 00 00 00",
    0x23: "0A 0A 1F 0A 1F 0A 0A", 0x24: "04 0F 14 0E 05 1E 04", 0x25: "18 19 02 04 08 13 03",
    0x26: "0C 12 14 08 15 12 0D", 0x27: "0C 04 08 00 00 00 00", 0x28: "02 04 08 08 08 04 02",
    0x29: "08 04 02 02 02 04 08", 0x2A: "00 04 15 0E 15 04 00", 0x2B: "00 04 04 1F 04 04 00",
    0x2C: "00 00 00 00 0C 04 08", 0x2D: "00 00 00 1F 00 00 00", 0x2E: "00 00 00 00 00 0C 0C",
    0x2F: "00 01 02 04 08 10 00", 0x30: "0E 11 13 15 19 11 0E", 0x31: "04 0C 04 04 04 04 0E",
    0x32: "0E 11 01 02 04 08 1F", 0x33: "1F 02 04 02 01 11 0E", 0x34: "02 06 0A 12 1F 02 02",
    0x35: "1F 10 1E 01 01 11 0E", 0x36: "06 08 10 1E 11 11 0E", 0x37: "1F 01 02 04 08 08 08",
    0x38: "0E 11 11 0E 11 11 0E", 0x39: "0E 11 11 0F 01 02 0C", 0x3A: "00 0C 0C 00 0C 0C 00",
    0x3B: "00 0C 0C 00 0C 04 08", 0x3C: "02 04 08 10 08 04 02", 0x3D: "00 00 1F 00 1F 00 00",
    0x3E: "08 04 02 01 02 04 08", 0x3F: "0E 11 01 02 04 00 04", 0x40: "0E 11 01 0D 15 15 0E",
    0x41: "0E 11 11 11 1F 11 11", 0x42: "1E 11 11 1E 11 11 1E", 0x43: "0E 11 10 10 10 11 0E",
    0x44: "1C 12 11 11 11 12 1C", 0x45: "1F 10 10 1E 10 10 1F", 0x46: "1F 10 10 1E 10 10 10",
    0x47: "0E 11 10 17 11 11 0F", 0x48: "11 11 11 1F 11 11 11", 0x49: "0E 04 04 04 04 04 0E",
    0x4A: "07 02 02 02 02 12 0C", 0x4B: "11 12 14 18 14 12 11", 0x4C: "10 10 10 10 10 10 1F",
    0x4D: "11 1B 15 15 11 11 11", 0x4E: "11 11 19 15 13 11 11", 0x4F: "0E 11 11 11 11 11 0E",
    0x50: "1E 11 11 1E 10 10 10", 0x51: "0E 11 11 11 15 12 0D", 0x52: "1E 11 11 1E 14 12 11",
    0x53: "0F 10 10 0E 01 01 1E", 0x54: "1F 04 04 04 04 04 04", 0x55: "11 11 11 11 11 11 0E",
    0x56: "11 11 11 11 11 0A 04", 0x57: "11 11 11 15 15 15 0A", 0x58: "11 11 0A 04 0A 11 11",
    0x59: "11 11 11 0A 04 04 04", 0x5A: "1F 01 02 04 08 10 1F", 0x5B: "0E 08 08 08 08 08 0E",
    0x5C: "00 10 08 04 02 01 00", 0x5D: "0E 02 02 02 02 02 0E", 0x5E: "04 0A 11 00 00 00 00",
    0x5F: "00 00 00 00 00 00 1F", 0x60: "08 04 02 00 00 00 00", 0x61: "00 00 0E 01 0F 11 0F",
    0x62: "10 10 16 19 11 11 1E", 0x63: "00 00 0E 10 10 11 0E", 0x64: "01 01 0D 13 11 11 0F",
    0x65: "00 00 0E 11 1F 10 0E", 0x66: "06 09 08 1C 08 08 08", 0x67: "00 0F 11 11 0F 01 0E",
    0x68: "10 10 16 19 11 11 11", 0x69: "04 00 0C 04 04 04 0E", 0x6A: "02 00 06 02 02 12 0C",
    0x6B: "10 10 12 14 18 14 12", 0x6C: "0C 04 04 04 04 04 0E", 0x6D: "00 00 1A 15 15 11 11",
    0x6E: "00 00 16 19 11 11 11", 0x6F: "00 00 0E 11 11 11 0E", 0x70: "00 00 1E 11 1E 10 10",
    0x71: "00 00 0D 13 0F 01 01", 0x72: "00 00 16 19 10 10 10", 0x73: "00 00 0E 10 0E 01 1E",
    0x74: "08 08 1C 08 08 09 06", 0x75: "00 00 11 11 11 13 0D", 0x76: "00 00 11 11 11 0A 04",
    0x77: "00 00 11 11 15 15 0A", 0x78: "00 00 11 0A 04 0A 11", 0x79: "00 00 11 11 0F 01 0E",
    0x7A: "00 00 1F 02 04 08 1F", 0x7B: "02 04 04 08 04 04 02", 0x7C: "04 04 04 04 04 04 04",
    0x7D: "08 04 04 02 04 04 08", 0x7E: "00 00 00 0D 12 00 00", 0x7F: "00 04 0A 11 11 11 1F",
}
A00_DRAWN = {0x5C: "11 0A 1F 04 1F 04 04", 0x7E: "00 04 02 1F 02 04 00", 0x7F: "00 04 08 1F 08 04 00",
             0xFF: "1F 1F 1F 1F 1F 1F 1F 1F 1F 1F"}

BLANK = 0x20


def a00_unicode():
    u = [0] * 256
    for c in range(0x10, 0x20):
        u[c] = BLANK
    for c in range(0x20, 0x80):
        u[c] = c
    u[0x5C], u[0x7E], u[0x7F] = 0xA5, 0x2192, 0x2190
    for c in range(0x80, 0xA1):
        u[c] = BLANK
    for k in range(63):  # half-width katakana and punctuation, JIS X 0201 order
        u[0xA1 + k] = 0xFF61 + k
    tail = "α ä β ε μ σ ρ g √ ⁻ j ˣ ¢ £ ñ ö p q θ ∞ Ω ü Σ π x y 千 万 円 ÷ _ █".split()
    for k, ch in enumerate(tail):
        u[0xE0 + k] = ord(ch)
    u[0xFE] = BLANK
    return u


def a02_unicode():
    u = [0] * 256
    low = "▶ ◀ “ ” ⏫ ⏬ ● ↵ ↑ ↓ → ← ≤ ≥ ▲ ▼".split()
    for k, ch in enumerate(low):
        u[0x10 + k] = ord(ch)
    for c in range(0x20, 0x80):
        u[c] = c
    u[0x7F] = 0x2302
    high = "Б Д Ж З И Й Л П У Ц Ч Ш Щ Ъ Ы Э α ♪ Γ π Σ σ ♬ τ ♫ Θ Ω δ ∞ ♥ ε ∩".split()
    for k, ch in enumerate(high):
        u[0x80 + k] = ord(ch)
    for c in range(0xA0, 0x100):
        u[c] = c
    u[0xA0], u[0xA8], u[0xAC], u[0xAD], u[0xAF] = 0x2016, 0x0192, 0x042E, 0x042F, 0x2018
    u[0xB4], u[0xB8] = 0x20A7, 0x03C9
    return u


def rows_of(text):
    rows = [int(x, 16) for x in text.split()]
    return rows + [0] * (ROWS - len(rows))


def from_font(font, cp):
    g = font.get(cp)
    if g is None:
        return None
    left, top, rows = g
    out = [0] * ROWS
    for y, bits in enumerate(rows):
        yy = y + max(top, 0)
        if 0 <= yy < 7:
            v = 0
            for x in range(5):
                if bits >> x & 1 and 0 <= x + left < 5:
                    v |= 1 << (4 - (x + left))
            out[yy] = v
    return out


def from_tall_font(font, ascent, cp):
    """Ten rows from a font ten rows tall, or why not."""
    g = font.get(cp)
    if g is None:
        return None, "no glyph in 6x10"
    left, top, rows = g
    dots = [(x + left, y + top) for y, bits in enumerate(rows) for x in range(16) if bits >> x & 1]
    if not dots:
        return None, "blank in 6x10"
    xs = [x for x, _ in dots]
    shift_x = min(xs) if max(xs) >= 5 else 0
    if max(xs) - shift_x >= 5:
        return None, "wider than five dots in 6x10"
    # Baseline on baseline; a mark above the first row moves the glyph down.
    shift_y = min(ascent - BASELINE, min(y for _, y in dots))
    out = [0] * ROWS
    for x, y in dots:
        if y - shift_y >= ROWS:
            return None, "deeper than ten rows in 6x10"
        out[y - shift_y] |= 1 << (4 - (x - shift_x))
    note = None if shift_y == ascent - BASELINE else "a row lower than the others, for its mark"
    return out, note


def glyphs(unicode, drawn, font, tall=None, notes=None):
    table = []
    for code in range(256):
        cp = unicode[code]
        if code < 0x10:
            table.append([0] * ROWS)  # CGRAM: the display's own
        elif code in drawn:
            table.append(rows_of(drawn[code]))
        elif cp == BLANK:
            table.append([0] * ROWS)
        else:
            g = None
            if tall and code in TALL_CODES:
                g, why = from_tall_font(tall[0], tall[1], cp)
                if why:
                    notes.append("0x%02X %s: %s" % (code, chr(cp), why))
            if g is None and 0x20 < cp < 0x80 and cp in ASCII:
                g = rows_of(ASCII[cp])
            if g is None:
                g = from_font(font, cp)
            table.append(g if g and any(g) else rows_of("1F 11 11 11 11 11 1F"))
    return table


def emit(name, values, fmt, per_line):
    print("const %s = {" % name)
    for i in range(0, len(values), per_line):
        print("    " + " ".join(fmt % v + "," for v in values[i:i + per_line]))
    print("};")


def main():
    font, _, _ = read_pcf(sys.argv[1])
    tall_font, tall_ascent, _ = read_pcf(sys.argv[2])
    a00, a02 = a00_unicode(), a02_unicode()
    a02_drawn = {c: ASCII[c] for c in range(0x21, 0x7F)}
    a00_drawn = {c: ASCII[c] for c in range(0x21, 0x7E)}
    a00_drawn.update(A00_DRAWN)
    notes = []
    tables = (("kA00Glyphs", glyphs(a00, a00_drawn, font, (tall_font, tall_ascent), notes)),
              ("kA02Glyphs", glyphs(a02, a02_drawn, font)))
    print("// Generated by make_rom.py; do not edit.")
    for note in notes:
        print("// 5x10 glyph " + note)
    emit("char32_t kA00Unicode[256]", a00, "0x%04X", 8)
    emit("char32_t kA02Unicode[256]", a02, "0x%04X", 8)
    for name, table in tables:
        flat = [r for g in table for r in g]
        emit("uint8_t %s[256 * %d]" % (name, ROWS), flat, "0x%02X", ROWS)


main()
