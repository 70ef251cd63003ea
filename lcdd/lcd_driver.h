// The display as LCDd drives it: claimed, its port taken, brought up, and
// each frame flushed; a board that stops answering is reported once and
// tried again each second. Once a second the display is read back, and
// brought up again and redrawn when it does not answer as it should.
//
// A flush never keeps LCDd from its clients for long: it begins no transfer
// once a frame's time is spent, and what did not fit goes out in the next
// flush; a board that is that slow is said once, and once more when it is
// fast again. Every wait ends when a stop comes (stops_held.h), and a wait
// for a lock that another process holds ends within kLockPatience.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "board/board_bus.h"
#include "board/hd44780_commands.h"
#include "char_map.h"
#include "display_check.h"
#include "screen_buffer.h"
#include "settings.h"
#include "text_writer.h"
#include "varezede_port.h"

namespace pelmora::lcdd {

// The [pelmora] settings beyond the size, each with its default.
struct DriverOptions {
    Size size{16, 2};
    std::optional<CharMap> char_map;  // none set: the simulated module's ROM, else A00
    Encoding encoding = Encoding::Latin1;
    int delay_factor = 1;
    int refresh_seconds = 0;  // 0: no full redraw by the clock
    bool check = true;
    // LCDd's frame, [server] FrameInterval: a flush's time.
    std::chrono::microseconds frame{125000};
};

class LcdDriver {
public:
    // nullptr when the display cannot be driven, the cause reported.
    static std::unique_ptr<LcdDriver> start(const DriverOptions& options);
    ~LcdDriver();
    LcdDriver(const LcdDriver&) = delete;
    LcdDriver& operator=(const LcdDriver&) = delete;

    Screen& screen() { return screen_; }
    const TextWriter& text() const { return text_; }
    void flush();
    const std::string& info() const { return info_; }
    // The board's line changes so far, for measures.
    uint64_t line_changes() const { return bus_.line_changes(); }

    // Before LCDd becomes user, who may not change root's PC: the process
    // keeps of the PC only the port and its locks, and a helper of root's
    // gives port access back after LCDd's end. False with *why when the PC
    // cannot be so narrowed: the driver then does not run.
    bool prepare_for_user(const std::string& user, std::string* why);

private:
    explicit LcdDriver(const DriverOptions& options);
    bool bring_up(std::string* why);
    bool two_lines() const { return screen_.height() > 1; }
    void check_display();
    void failed();
    // The flush's parts: the display brought back after a failure; this
    // frame's changes sent within the frame, false when not all were; the
    // board's pace noted; a failure of the bus, or a transfer a stop cut short.
    bool bring_back(board::Clock::time_point now);
    bool send_in_budget(board::Clock::time_point began);
    void note_pace(bool all_sent, uint64_t line_changes, board::Clock::duration awaited);
    void bus_failed();

    VarezedePort port_;
    board::BoardBus bus_{port_};
    board::Hd44780Commands lcd_{bus_};
    Screen screen_;
    TextWriter text_;
    DriverOptions options_;
    DisplayCheck check_;
    int repairs_in_a_row_ = 0;
    board::Clock::time_point refresh_at_{};
    std::string info_;
    bool claimed_ = false;
    bool tidied_after_ = false;  // the helper gives port access back after LCDd's end
    bool failing_ = false;
    bool quiet_retry_ = false;  // the failure was a stop's cut, nothing to say of it
    board::Clock::time_point retry_at_{};
    bool slow_ = false;         // said: the board is slow
};

}  // namespace pelmora::lcdd
