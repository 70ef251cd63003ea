#include "sim/display_view.h"

#include <algorithm>
#include <cstring>

#include "pelmora/utf8.h"
#include "sim/character_rom.h"
#include "sim/hd44780.h"
#include "sim/machine.h"

namespace pelmora::sim {
namespace {

struct RowPlace {
    int line;
    int offset;
};

// Rows 3 and 4 of a four-row module continue lines 1 and 2.
RowPlace row_place(const ModuleConfig& m, int row) {
    return RowPlace{row % 2, row >= 2 ? m.columns : 0};
}

const Geometry kKnownGeometries[] = {{16, 2}, {16, 1}, {16, 4}, {20, 2}, {20, 4}, {40, 2}};

uint64_t blink_half_period_ns(const MachineState& s) { return at_osc(kBlinkHalfPeriodNs, s.module.osc_khz); }

}  // namespace

std::string utf8(char32_t c) { return text::utf8_of(c); }

bool parse_geometry(const std::string& text, Geometry* g) {
    for (const auto& k : kKnownGeometries) {
        if (text == std::to_string(k.columns) + "x" + std::to_string(k.rows)) {
            *g = k;
            return true;
        }
    }
    return false;
}

bool supported_geometry(uint8_t columns, uint8_t rows) {
    for (const auto& k : kKnownGeometries)
        if (k.columns == columns && k.rows == rows) return true;
    return false;
}

bool visible_address(const MachineState& s, int row, int column, uint8_t* address) {
    RowPlace place = row_place(s.module, row);
    int position = place.offset + column + s.lcd.shift;
    if (s.lcd.N) {
        *address = static_cast<uint8_t>(place.line * 0x40 + position % 40);
        return true;
    }
    if (place.line == 1) return false;  // one-line mode drives only the first line's rows
    *address = static_cast<uint8_t>(position % 80);
    return true;
}

std::vector<std::u32string> visible_lines(const MachineState& s) {
    std::vector<std::u32string> lines;
    for (int row = 0; row < s.module.rows; ++row) {
        std::u32string line;
        for (int column = 0; column < s.module.columns; ++column) {
            uint8_t address;
            char32_t c = U' ';
            if (s.lcd.powered && s.lcd.D && visible_address(s, row, column, &address))
                c = rom_unicode(s.module.rom, s.lcd.DDRAM[Hd44780::ddram_index(s.lcd, address)]);
            line += c;
        }
        lines.push_back(line);
    }
    return lines;
}

CursorView cursor_view(const MachineState& s, uint64_t now) {
    CursorView view;
    const Hd44780State& l = s.lcd;
    // With AC in CGRAM the chip still shows them, at the DDRAM cell whose
    // address equals AC.
    if (!l.powered || !l.D || !(l.C || l.B)) return view;
    uint8_t cell = Hd44780::ddram_index(l, l.AC);
    for (int row = 0; row < s.module.rows && !view.shown; ++row) {
        for (int column = 0; column < s.module.columns; ++column) {
            uint8_t address;
            if (visible_address(s, row, column, &address) && Hd44780::ddram_index(l, address) == cell) {
                view.shown = true;
                view.row = row;
                view.column = column;
                break;
            }
        }
    }
    view.underline = l.C;
    view.block_now = l.B && ((now - l.power_on_ns) / blink_half_period_ns(s)) % 2 == 0;
    return view;
}

uint64_t next_blink_ns(const MachineState& s, uint64_t now) {
    CursorView cursor = cursor_view(s, now);
    if (!cursor.shown || !s.lcd.B || now < s.lcd.power_on_ns) return UINT64_MAX;
    uint64_t half = blink_half_period_ns(s);
    return s.lcd.power_on_ns + ((now - s.lcd.power_on_ns) / half + 1) * half;
}

int cell_height(const MachineState& s) { return Hd44780::tall_font(s.lcd) ? 11 : 8; }

CellDots cell_dots(const MachineState& s, int row, int column, uint64_t now) {
    CellDots cell;
    cell.height = cell_height(s);
    uint8_t address;
    if (!s.lcd.powered || !s.lcd.D || !visible_address(s, row, column, &address)) return cell;
    uint8_t code = s.lcd.DDRAM[Hd44780::ddram_index(s.lcd, address)];
    if (code < 0x10) {
        // CGRAM: eight glyphs of eight rows (code bit 3 ignored), or in 5x10
        // mode four of sixteen rows (code bits 0 and 3 ignored). The cursor
        // line is the glyph's own last row, ORed with the cursor.
        int base = Hd44780::tall_font(s.lcd) ? ((code >> 1) & 3) * 16 : (code & 7) * 8;
        for (int r = 0; r < cell.height; ++r) cell.rows[r] = s.lcd.CGRAM[base + r] & 0x1F;
    } else {
        // 5x8 mode shows a glyph's first eight rows; 5x10 mode its ten and
        // a blank eleventh, the cursor line.
        std::memcpy(cell.rows, rom_glyph(s.module.rom, code), std::min(cell.height, kGlyphRows));
    }
    CursorView cursor = cursor_view(s, now);
    if (cursor.shown && cursor.row == row && cursor.column == column) {
        if (cursor.underline) cell.rows[cell.height - 1] = 0x1F;
        if (cursor.block_now) std::memset(cell.rows, 0x1F, cell.height);
    }
    return cell;
}

}  // namespace pelmora::sim
