#include "display_check.h"

#include <cstdio>

namespace pelmora::lcdd {
namespace {

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

DisplayCheck::Result DisplayCheck::run(board::Hd44780Commands& lcd, Screen& screen, std::string* why) {
    next_ = board::Clock::now() + kEvery;
    const std::vector<int>& order = screen.address_order();
    // After a glyph the counter is in CGRAM: it is set to the first cell.
    std::optional<uint8_t> counter = screen.address_counter();
    screen.set_address_counter(std::nullopt);  // known again only when the reads are done
    if (!counter) {
        counter = screen.address(order.front());
        if (!lcd.set_ddram_address(*counter)) return Result::BusFailed;
    }
    const uint8_t found_at = *counter;
    uint8_t answer = 0;
    if (!lcd.read(false, &answer)) return Result::BusFailed;
    if (answer != *counter) {
        *why = "the busy flag and address counter read " + hex(answer) + " where " + hex(*counter) + " was due";
        return Result::Wrong;
    }
    bool two_lines = screen.height() > 1;
    for (int cell : order) {
        if (screen.shown(cell) < 0) continue;
        uint8_t at = screen.address(cell);
        if (*counter != at && !lcd.set_ddram_address(at)) return Result::BusFailed;
        if (!lcd.read(true, &answer)) return Result::BusFailed;
        counter = Screen::next_address(at, two_lines);
        if (answer != screen.shown(cell)) {
            *why = "row " + std::to_string(cell / screen.width() + 1) + " column " +
                   std::to_string(cell % screen.width() + 1) + " read " + hex(answer) + " where " +
                   hex(static_cast<unsigned>(screen.shown(cell))) + " was shown";
            return Result::Wrong;
        }
    }
    // The counter goes back where it was: the tool, after LCDd, writes on
    // from where the last character went.
    if (*counter != found_at && !lcd.set_ddram_address(found_at)) return Result::BusFailed;
    screen.set_address_counter(found_at);
    return Result::Right;
}

}  // namespace pelmora::lcdd
