// The display as LCDd drives it: claimed, its port taken, brought up, and
// each frame flushed; a board that stops answering is reported once and
// tried again each second.
#pragma once

#include <memory>
#include <string>

#include "board/board_bus.h"
#include "board/hd44780_commands.h"
#include "screen_buffer.h"
#include "settings.h"
#include "varezede_port.h"

namespace pelmora::lcdd {

class LcdDriver {
public:
    // nullptr when the display cannot be driven, the cause reported.
    static std::unique_ptr<LcdDriver> start(Size size);
    ~LcdDriver();
    LcdDriver(const LcdDriver&) = delete;
    LcdDriver& operator=(const LcdDriver&) = delete;

    Screen& screen() { return screen_; }
    void flush();
    const std::string& info() const { return info_; }
    // The board's line changes so far, for measures.
    uint64_t line_changes() const { return bus_.line_changes(); }

private:
    explicit LcdDriver(Size size);
    bool bring_up(std::string* why);
    bool two_lines() const { return screen_.height() > 1; }

    VarezedePort port_;
    board::BoardBus bus_{port_};
    board::Hd44780Commands lcd_{bus_};
    Screen screen_;
    std::string info_;
    bool claimed_ = false;
    bool failing_ = false;
    board::Clock::time_point retry_at_{};
};

}  // namespace pelmora::lcdd
