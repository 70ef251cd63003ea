// What LCDd draws in a frame and what the display shows: the cells, and the
// eight custom characters, which bars, big numbers and icons share. A flush
// sends only the difference; a frame with none makes no port access.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/hd44780_commands.h"

namespace pelmora::lcdd {

using Glyph = board::Glyph;

constexpr int kGlyphSlots = 8;

class Screen {
public:
    Screen(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // A new frame: every cell blank, no custom character asked for yet.
    void clear();
    // A character code at column x, row y (from 0); outside the screen, nothing.
    void put(int x, int y, uint8_t code);
    uint8_t at(int x, int y) const { return cells_[y * width_ + x]; }
    // The code (0-7) of a custom character that shows glyph in this frame:
    // one that shows it already when there is one, else one this frame does
    // not use, one that no cell of the display shows first, then the longest
    // unused. nullopt when all eight are taken.
    std::optional<uint8_t> glyph_code(const Glyph& glyph);
    // Custom character slot shows rows (a byte a row, the rightmost dot in
    // bit 0) in this frame, unless the frame took it for another glyph.
    void set_glyph(int slot, const unsigned char* rows);
    // How many custom characters this frame has not taken.
    int free_glyphs() const;
    // Whether glyph_code would find a code for each of these distinct glyphs.
    bool can_show(const std::vector<Glyph>& distinct) const;

    // Sends what differs from what the display shows; false when the bus
    // failed, and then everything counts as unknown, to be sent again.
    bool flush(board::Hd44780Commands& lcd);
    // The same within a time budget: no transfer begins at or after until,
    // and what was not sent by then goes out in the next flush. A custom
    // character half defined is defined again, whole; a cell that would
    // show it is blank or shows its next code meanwhile.
    enum class Sent { All, Partly, Failed };
    Sent flush(board::Hd44780Commands& lcd, board::Clock::time_point until);
    // The display was (re)initialised: blank, glyphs unknown.
    void displayed_blank();
    // What the display shows is no longer known: the next flush sends it all.
    void forget_shown();

    // For reading the display back: what a cell shows (-1: not known), the
    // cells by DDRAM address, and the address counter as the screen knows it.
    int shown(int index) const { return shown_[index]; }
    const std::vector<int>& address_order() const { return address_order_; }
    std::optional<uint8_t> address_counter() const { return address_counter_; }
    void set_address_counter(std::optional<uint8_t> address) { address_counter_ = address; }

    // The DDRAM address of a cell.
    uint8_t address(int index) const;
    // Where the address counter goes after a transfer of data at address;
    // two-line DDRAM is two lines of 40.
    static uint8_t next_address(uint8_t address, bool two_lines);

private:
    Sent send(board::Hd44780Commands& lcd, board::Clock::time_point until);
    bool define_glyph(board::Hd44780Commands& lcd, int slot, board::Clock::time_point until, bool* all);
    Sent write_cell(board::Hd44780Commands& lcd, size_t k, uint8_t code, board::Clock::time_point until);
    bool shown_anywhere(int slot) const;

    int width_, height_;
    std::vector<uint8_t> cells_;
    std::vector<int> shown_;           // what the display shows; -1: not known
    std::vector<int> address_order_;   // the cells by DDRAM address
    std::array<std::optional<Glyph>, kGlyphSlots> wanted_;
    std::array<std::optional<Glyph>, kGlyphSlots> defined_;  // in the display's CGRAM
    std::array<uint64_t, kGlyphSlots> last_wanted_{};
    uint64_t frame_ = 1;
    std::optional<uint8_t> address_counter_;  // the DDRAM address the next data goes to
};

}  // namespace pelmora::lcdd
