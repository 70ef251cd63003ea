#include "widgets.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

#include "lcdd_api.h"

namespace pelmora::lcdd {
namespace {

constexpr int kCellWidth = 5;
constexpr int kCellHeight = 8;

constexpr Glyph kFull = {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};
constexpr Glyph kTopBar = {0x1F, 0x1F, 0x1F, 0, 0, 0, 0, 0};
constexpr Glyph kBottomBar = {0, 0, 0, 0, 0, 0x1F, 0x1F, 0x1F};
constexpr Glyph kBothBars = {0x1F, 0x1F, 0x1F, 0, 0, 0x1F, 0x1F, 0x1F};
constexpr Glyph kDot = {0, 0, 0x0E, 0x0E, 0x0E, 0, 0, 0};

// Bars: the leftmost columns, or the lowest rows, of a cell.
Glyph columns_from_left(int n) {
    Glyph g;
    g.fill(static_cast<uint8_t>((0x1F << (kCellWidth - n)) & 0x1F));
    return g;
}
Glyph rows_from_bottom(int n) {
    Glyph g{};
    for (int row = kCellHeight - n; row < kCellHeight; ++row) g[row] = 0x1F;
    return g;
}

// Every glyph of the list at once, or none: a widget half drawn from custom
// characters would be worse than one drawn without them.
std::optional<std::map<Glyph, uint8_t>> codes_for(Screen& screen, const std::vector<Glyph>& glyphs) {
    std::vector<Glyph> distinct = glyphs;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (!screen.can_show(distinct)) return std::nullopt;
    std::map<Glyph, uint8_t> codes;
    for (const Glyph& g : distinct) codes[g] = *screen.glyph_code(g);
    return codes;
}

// A bar of len cells with pixels of them lit, a cell of cell_pixels at a
// time; part(n) is the glyph of a cell with n lit, place(i, code) draws cell i.
template <typename Part, typename Place>
void draw_bar(Screen& screen, int len, int promille, int cell_pixels, char stand_in, Part part, Place place) {
    promille = std::clamp(promille, 0, 1000);
    len = std::max(len, 0);
    // LCDd rounded the length down into promille; rounded to the nearest
    // pixel here it is the length again (a bar is shorter than 500 pixels).
    int pixels = (len * cell_pixels * promille + 500) / 1000;
    std::vector<Glyph> glyphs;
    for (int i = 0; i < len; ++i) {
        int lit = std::min(pixels - i * cell_pixels, cell_pixels);
        if (lit > 0) glyphs.push_back(lit == cell_pixels ? kFull : part(lit));
    }
    auto codes = codes_for(screen, glyphs);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        int lit = std::min(pixels - static_cast<int>(i) * cell_pixels, cell_pixels);
        if (codes) place(static_cast<int>(i), codes->at(glyphs[i]));
        else if (2 * lit >= cell_pixels) place(static_cast<int>(i), static_cast<uint8_t>(stand_in));
    }
}

// Big digits, a letter a cell: '#' full, 'T' top bar, 'B' bottom bar, 'Z'
// both bars, 'D' a dot. Two rows high, or four where there are four.
constexpr const char* kDigits2[11][2] = {
    {"#T#", "#B#"}, {"  #", "  #"}, {"ZZ#", "#BB"}, {"ZZ#", "BB#"}, {"#B#", "  #"}, {"#ZZ", "BB#"},
    {"#ZZ", "#B#"}, {"TT#", "  #"}, {"#Z#", "#B#"}, {"#Z#", "BB#"}, {"D", "D"},
};
constexpr const char* kDigits4[11][4] = {
    {"#T#", "# #", "# #", "#B#"}, {"  #", "  #", "  #", "  #"}, {"TT#", "BB#", "#  ", "#BB"},
    {"TT#", "BB#", "  #", "BB#"}, {"# #", "#B#", "  #", "  #"}, {"#TT", "#BB", "  #", "BB#"},
    {"#TT", "#BB", "# #", "#B#"}, {"TT#", "  #", "  #", "  #"}, {"#T#", "#B#", "# #", "#B#"},
    {"#T#", "#B#", "  #", "BB#"}, {" ", "D", "D", " "},
};

const Glyph* big_digit_glyph(char letter) {
    switch (letter) {
        case '#': return &kFull;
        case 'T': return &kTopBar;
        case 'B': return &kBottomBar;
        case 'Z': return &kBothBars;
        case 'D': return &kDot;
    }
    return nullptr;
}

struct IconGlyph {
    int icon;
    Glyph glyph;
};
constexpr IconGlyph kIcons[] = {
    {kIconBlockFilled, kFull},
    {kIconHeartOpen, {0x00, 0x0A, 0x15, 0x11, 0x0A, 0x04, 0x00, 0x00}},
    {kIconHeartFilled, {0x00, 0x0A, 0x1F, 0x1F, 0x0E, 0x04, 0x00, 0x00}},
    {kIconArrowUp, {0x04, 0x0E, 0x15, 0x04, 0x04, 0x04, 0x04, 0x00}},
    {kIconArrowDown, {0x04, 0x04, 0x04, 0x04, 0x15, 0x0E, 0x04, 0x00}},
    {kIconArrowLeft, {0x00, 0x04, 0x08, 0x1F, 0x08, 0x04, 0x00, 0x00}},
    {kIconArrowRight, {0x00, 0x04, 0x02, 0x1F, 0x02, 0x04, 0x00, 0x00}},
    {kIconCheckboxOff, {0x00, 0x1F, 0x11, 0x11, 0x11, 0x1F, 0x00, 0x00}},
    {kIconCheckboxOn, {0x00, 0x1F, 0x13, 0x1B, 0x15, 0x1F, 0x00, 0x00}},
    {kIconCheckboxGray, {0x00, 0x1F, 0x15, 0x1B, 0x15, 0x1F, 0x00, 0x00}},
};

}  // namespace

void draw_hbar(Screen& screen, int x, int y, int len, int promille) {
    draw_bar(screen, len, promille, kCellWidth, '-', columns_from_left,
             [&](int i, uint8_t code) { screen.put(x + i, y, code); });
}

void draw_vbar(Screen& screen, int x, int y, int len, int promille) {
    draw_bar(screen, len, promille, kCellHeight, '|', rows_from_bottom,
             [&](int i, uint8_t code) { screen.put(x, y - i, code); });
}

void draw_num(Screen& screen, int x, int num) {
    if (num < 0 || num > 10) return;
    int rows = screen.height() >= 4 ? 4 : 2;
    if (screen.height() < rows) {
        screen.put(num == 10 ? x : x + 1, 0, static_cast<uint8_t>(num == 10 ? ':' : '0' + num));
        return;
    }
    int top = (screen.height() - rows) / 2;
    auto row_text = [&](int r) { return rows == 4 ? kDigits4[num][r] : kDigits2[num][r]; };
    std::vector<Glyph> glyphs;
    for (int r = 0; r < rows; ++r)
        for (const char* c = row_text(r); *c; ++c)
            if (const Glyph* g = big_digit_glyph(*c)) glyphs.push_back(*g);
    auto codes = codes_for(screen, glyphs);
    if (!codes) {
        // The digit itself, in the middle of where the big one would stand.
        screen.put(num == 10 ? x : x + 1, top + rows / 2, static_cast<uint8_t>(num == 10 ? ':' : '0' + num));
        return;
    }
    for (int r = 0; r < rows; ++r) {
        const char* text = row_text(r);
        for (int c = 0; text[c]; ++c) {
            const Glyph* g = big_digit_glyph(text[c]);
            screen.put(x + c, top + r, g ? codes->at(*g) : ' ');
        }
    }
}

bool draw_icon(Screen& screen, int x, int y, int icon) {
    for (const IconGlyph& entry : kIcons) {
        if (entry.icon != icon) continue;
        std::optional<uint8_t> code = screen.glyph_code(entry.glyph);
        if (!code) return false;
        screen.put(x, y, *code);
        return true;
    }
    return false;
}

}  // namespace pelmora::lcdd
