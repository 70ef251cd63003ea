// The display read back through the board, at most once a second: the
// address counter where the screen's last transfer left it, then every cell
// the screen knows it shows, and the counter set back. A stray E pulse leaves the 4-bit interface on
// the wrong half, a brief loss of power leaves the chip reset, a lost write
// leaves a cell wrong: each reads back otherwise than the screen says.
#pragma once

#include <chrono>
#include <string>

#include "board/display_bus.h"
#include "board/hd44780_commands.h"
#include "screen_buffer.h"

namespace pelmora::lcdd {

class DisplayCheck {
public:
    static constexpr std::chrono::seconds kEvery{1};
    enum class Result { Right, Wrong, BusFailed };

    // The first check a period after the display was brought up.
    void brought_up(board::Clock::time_point now) { next_ = now + kEvery; }
    bool due(board::Clock::time_point now) const { return now >= next_; }
    // Reads the display back; Wrong with *why (what read otherwise) when it
    // does not answer as the screen says, BusFailed when the bus failed.
    // The screen's address counter is where the reads left it.
    Result run(board::Hd44780Commands& lcd, Screen& screen, std::string* why);

private:
    board::Clock::time_point next_{};
};

}  // namespace pelmora::lcdd
