#include "screen_buffer.h"

#include <algorithm>

namespace pelmora::lcdd {

Screen::Screen(int width, int height)
    : width_(width), height_(height), cells_(width * height, ' '), shown_(width * height, -1) {
    for (int i = 0; i < width * height; ++i) address_order_.push_back(i);
    std::sort(address_order_.begin(), address_order_.end(), [&](int a, int b) { return address(a) < address(b); });
}

uint8_t Screen::address(int index) const {
    int x = index % width_, y = index / width_;
    // Rows 3 and 4 go on where rows 1 and 2 end, in the same DDRAM line.
    return static_cast<uint8_t>((y % 2 ? 0x40 : 0x00) + (y >= 2 ? width_ : 0) + x);
}

uint8_t Screen::next_address(uint8_t address, bool two_lines) {
    if (!two_lines) return address == 0x4F ? 0x00 : address + 1;
    return address == 0x27 ? 0x40 : address == 0x67 ? 0x00 : address + 1;
}

void Screen::clear() {
    std::fill(cells_.begin(), cells_.end(), ' ');
    wanted_.fill(std::nullopt);
    ++frame_;
}

void Screen::put(int x, int y, uint8_t code) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    cells_[y * width_ + x] = code;
}

std::optional<uint8_t> Screen::glyph_code(const Glyph& glyph) {
    for (int s = 0; s < kGlyphSlots; ++s)
        if (wanted_[s] == glyph) return static_cast<uint8_t>(s);
    // A slot that no cell shows is rewritten unseen; one that shows costs
    // its cells a blank while it is rewritten.
    int chosen = -1;
    bool chosen_shown = false;
    for (int s = 0; s < kGlyphSlots; ++s) {
        if (wanted_[s]) continue;
        if (defined_[s] == glyph) {
            chosen = s;
            break;
        }
        bool seen = shown_anywhere(s);
        if (chosen < 0 || (chosen_shown && !seen) ||
            (seen == chosen_shown && last_wanted_[s] < last_wanted_[chosen])) {
            chosen = s;
            chosen_shown = seen;
        }
    }
    if (chosen < 0) return std::nullopt;
    wanted_[chosen] = glyph;
    last_wanted_[chosen] = frame_;
    return static_cast<uint8_t>(chosen);
}

void Screen::set_glyph(int slot, const unsigned char* rows) {
    Glyph glyph;
    for (size_t row = 0; row < glyph.size(); ++row) glyph[row] = rows[row] & 0x1F;
    if (wanted_[slot] && wanted_[slot] != glyph) return;
    wanted_[slot] = glyph;
    last_wanted_[slot] = frame_;
}

int Screen::free_glyphs() const {
    return static_cast<int>(std::count(wanted_.begin(), wanted_.end(), std::nullopt));
}

bool Screen::can_show(const std::vector<Glyph>& distinct) const {
    // Those this frame shows already cost no custom character.
    auto more = std::count_if(distinct.begin(), distinct.end(), [&](const Glyph& g) {
        return std::find(wanted_.begin(), wanted_.end(), g) == wanted_.end();
    });
    return more <= free_glyphs();
}

bool Screen::shown_anywhere(int slot) const {
    return std::any_of(shown_.begin(), shown_.end(), [&](int code) { return code >= 0 && code < 16 && (code & 7) == slot; });
}

bool Screen::flush(board::Hd44780Commands& lcd) {
    return flush(lcd, board::Clock::time_point::max()) == Sent::All;
}

Screen::Sent Screen::flush(board::Hd44780Commands& lcd, board::Clock::time_point until) {
    Sent sent = send(lcd, until);
    if (sent == Sent::Failed) forget_shown();
    return sent;
}

Screen::Sent Screen::send(board::Hd44780Commands& lcd, board::Clock::time_point until) {
    auto spent = [&] { return board::Clock::now() >= until; };
    // A cell that shows a custom character about to be rewritten shows its
    // new code first, or a blank while that is the rewritten one too: no
    // cell shows a glyph half drawn.
    auto rewritten = [&](int code) {
        return code >= 0 && code < 16 && wanted_[code & 7] && wanted_[code & 7] != defined_[code & 7];
    };
    for (size_t k = 0; k < address_order_.size(); ++k) {
        int i = address_order_[k];
        if (!rewritten(shown_[i])) continue;
        if (spent()) return Sent::Partly;
        if (Sent sent = write_cell(lcd, k, rewritten(cells_[i]) ? ' ' : cells_[i], until); sent != Sent::All) return sent;
    }
    for (int s = 0; s < kGlyphSlots; ++s) {
        if (!wanted_[s] || wanted_[s] == defined_[s]) continue;
        bool all = true;
        if (!define_glyph(lcd, s, until, &all)) return Sent::Failed;
        if (!all) return Sent::Partly;
    }
    for (size_t k = 0; k < address_order_.size(); ++k) {
        int i = address_order_[k];
        if (shown_[i] == cells_[i]) continue;
        if (spent()) return Sent::Partly;
        if (Sent sent = write_cell(lcd, k, cells_[i], until); sent != Sent::All) return sent;
    }
    return Sent::All;
}

// The glyph of slot written a row a transfer, as the budget lets: defined
// only once its last row is in.
bool Screen::define_glyph(board::Hd44780Commands& lcd, int slot, board::Clock::time_point until, bool* all) {
    defined_[slot].reset();
    auto spent = [&] {
        *all = board::Clock::now() < until;
        return !*all;
    };
    if (spent()) return true;
    address_counter_.reset();  // it is in CGRAM now
    if (!lcd.instruction(static_cast<uint8_t>(0x40 | (slot << 3)))) return false;
    for (uint8_t row : *wanted_[slot]) {
        if (spent()) return true;
        if (!lcd.data(row & 0x1F)) return false;
    }
    defined_[slot] = wanted_[slot];
    return true;
}

// Cell k in address order shows code: the address set unless the counter
// stands there, or one cell before it. Partly: the counter was moved there,
// and the budget ran out before the cell's own transfer.
Screen::Sent Screen::write_cell(board::Hd44780Commands& lcd, size_t k, uint8_t code, board::Clock::time_point until) {
    int i = address_order_[k];
    uint8_t at = address(i);
    if (address_counter_ != at) {
        // One cell in between costs less written again, with what it shows,
        // than an address set.
        int before = k > 0 ? address_order_[k - 1] : -1;
        bool one_before = before >= 0 && shown_[before] >= 0 && address_counter_ == address(before) &&
                          next_address(address(before), height_ > 1) == at;
        address_counter_.reset();
        if (one_before ? !lcd.data(static_cast<uint8_t>(shown_[before])) : !lcd.set_ddram_address(at)) return Sent::Failed;
        address_counter_ = at;
        if (board::Clock::now() >= until) return Sent::Partly;
    }
    address_counter_.reset();
    if (!lcd.data(code)) return Sent::Failed;
    shown_[i] = code;
    address_counter_ = next_address(at, height_ > 1);
    return Sent::All;
}

void Screen::forget_shown() {
    std::fill(shown_.begin(), shown_.end(), -1);
    defined_.fill(std::nullopt);
    address_counter_.reset();
}

void Screen::displayed_blank() {
    forget_shown();
    std::fill(shown_.begin(), shown_.end(), ' ');
    address_counter_ = 0;
}

}  // namespace pelmora::lcdd
