#include "lcd_driver.h"

#include "lcdd_api.h"
#include "pelmora/display_claim.h"
#include "pelmora/ports.h"
#include "port_client/display_claim.h"
#include "pelmora/host_program.h"
#include "pelmora/pc.h"
#include "report.h"
#include "stops_held.h"
#include "user_change.h"

namespace pelmora::lcdd {
namespace {

constexpr std::chrono::seconds kRetryEvery{1};
// How long the driver waits for a lock another process holds (the
// simulated machine's, a mutex of the PC's), as long as the board may take
// for a line change; at its start and its close, how long its waits may last.
constexpr std::chrono::milliseconds kLockPatience{250};
constexpr std::chrono::seconds kStartPatience{5};
constexpr std::chrono::milliseconds kCloseTime{300};
// A board slower than this a line change is a slow one.
constexpr std::chrono::milliseconds kSlowLineChange{1};

std::string in_ms(board::Clock::duration time) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}
// A display that reads back wrong at each check after its repairs cannot
// be read back through this port (a port without its data lines' direction
// bit reads what it drives): the checks then stop.
constexpr int kRepairsBeforeTheChecksStop = 3;

}  // namespace

LcdDriver::LcdDriver(const DriverOptions& options)
    : screen_(options.size.width, options.size.height),
      options_(options),
      info_("pelmora: HD44780 " + std::to_string(options.size.width) + "x" + std::to_string(options.size.height) +
            " on the interface board at LPT1") {
    lcd_.set_delay_factor(options.delay_factor);
    bus_.set_give_up(stop_coming);
}

std::unique_ptr<LcdDriver> LcdDriver::start(const DriverOptions& options) {
    pc::WaitsBounded bounded({kStartPatience, waits::Clock::time_point::max(), stop_coming});
    std::unique_ptr<LcdDriver> driver(new LcdDriver(options));
    std::string why;
    if (!driver->bring_up(&why)) {
        report(kError, "pelmora: " + why);
        return nullptr;
    }
    return driver;
}

bool LcdDriver::bring_up(std::string* why) {
    port_client::Claim claim = port_client::claim_the_display();
    if (claim.outcome != pc::DisplayClaim::Claimed) {
        *why = claim.refusal;
        return false;
    }
    claimed_ = true;
    int columns = 0, rows = 0;
    if (ports::simulated_module(&columns, &rows) && (columns != screen_.width() || rows != screen_.height())) {
        *why = "Size is " + std::to_string(screen_.width()) + "x" + std::to_string(screen_.height()) +
               ", but the simulated display is " + std::to_string(columns) + "x" + std::to_string(rows) +
               ": set Size=" + std::to_string(columns) + "x" + std::to_string(rows) + " in [pelmora], or the module with "
               "pelmora-pc lcd module";
        return false;
    }
    // The simulated module's ROM is known; a real one's is most often A00.
    CharMap map = CharMap::A00;
    std::string rom;
    if (options_.char_map) map = *options_.char_map;
    else if (ports::simulated_rom(&rom) && rom == "A02") map = CharMap::A02;
    if (!text_.configure(map, options_.encoding, why)) return false;
    info_ += std::string(", CharMap=") + char_map_name(map) + ", Encoding=" + encoding_name(options_.encoding);
    if (!port_.open(why)) return false;
    bus_.resync();
    if (!lcd_.initialise(two_lines())) {
        *why = "the display cannot be brought up: " + bus_.fault();
        if (bus_.unacknowledged()) *why += std::string("; ") + board::kUnacknowledgedAdvice;
        return false;
    }
    screen_.displayed_blank();
    refresh_at_ = board::Clock::now() + std::chrono::seconds(options_.refresh_seconds);
    check_.brought_up(board::Clock::now());
    return true;
}

bool LcdDriver::prepare_for_user(const std::string& user, std::string* why) {
    if (!pc::prepare_for_user_change(why)) {
        *why = "LCDd is to become " + user + ", but root's PC cannot be closed to it: " + *why;
        return false;
    }
    std::string not_started;
    tidied_after_ = start_tidy_after_this_process(&not_started);
    // As the user, Lock_ would find root's PC closed to it.
    port_.leave_lock_to_another_process();
    if (!tidied_after_)
        report(kWarning, "pelmora: " + not_started + ": as " + user + " LCDd cannot give port access back, so the "
                         "next client of the PC tidies it away after LCDd");
    return true;
}

LcdDriver::~LcdDriver() {
    // Within LCDd's stop, after its goodbye screen: its own time.
    auto until = (stopping() ? stop_deadline() : board::Clock::now()) + kCloseTime;
    pc::WaitsBounded bounded({kLockPatience, until, nullptr});
    // Port access is given back here, or after LCDd's end by the helper of
    // root's when LCDd became another user. What cannot be given back is a
    // dead client's, which the next client of the PC tidies away.
    std::string left = port_.close();
    if (!left.empty())
        report(kWarning, "pelmora: port access was not given back: " + left +
                             "; the next client of the PC tidies it away");
    if (claimed_) pc::release_display();
}

void LcdDriver::flush() {
    // A stop that has come waits for no transfer: it comes in at this end.
    // Within the stop, a slow board gets no goodbye screen.
    if (stop_coming() || (stopping() && slow_)) return;
    pc::WaitsBounded bounded({kLockPatience, waits::Clock::time_point::max(), stop_coming});
    auto now = board::Clock::now();
    if (failing_ && !bring_back(now)) return;
    if (options_.refresh_seconds > 0 && now >= refresh_at_) {
        screen_.forget_shown();
        refresh_at_ = now + std::chrono::seconds(options_.refresh_seconds);
    }
    // The check reads every cell back: not while the board is slow, nor
    // before the frame's changes are all out.
    if (send_in_budget(now) && !slow_ && options_.check && check_.due(now)) check_display();
}

bool LcdDriver::bring_back(board::Clock::time_point now) {
    // LCDd's goodbye screen is not worth an initialisation within its stop.
    if (now < retry_at_ || stopping()) return false;
    bus_.resync();
    if (!lcd_.initialise(two_lines())) {
        if (!bus_.cut_short()) retry_at_ = board::Clock::now() + kRetryEvery;
        return false;
    }
    // Blank and every glyph unknown: the whole screen goes out again.
    screen_.displayed_blank();
    failing_ = false;
    if (!quiet_retry_) report(kNotice, "pelmora: the display answers again");
    quiet_retry_ = false;
    return true;
}

bool LcdDriver::send_in_budget(board::Clock::time_point began) {
    // LCDd's goodbye screen, from its stop's handler, has the stop's time.
    auto until = stopping() ? stop_deadline() : began + options_.frame;
    uint64_t changes = bus_.line_changes();
    board::Clock::duration awaited = bus_.awaited();
    Screen::Sent sent = screen_.flush(lcd_, until);
    if (sent == Screen::Sent::Failed) {
        bus_failed();
        return false;
    }
    note_pace(sent == Screen::Sent::All, bus_.line_changes() - changes, bus_.awaited() - awaited);
    return sent == Screen::Sent::All;
}

void LcdDriver::note_pace(bool all_sent, uint64_t line_changes, board::Clock::duration awaited) {
    if (line_changes == 0) return;
    board::Clock::duration each = awaited / line_changes;
    if (!slow_ && !all_sent && each >= kSlowLineChange) {
        slow_ = true;
        report(kWarning, "pelmora: the board is slow: it takes " + in_ms(each) + " a line change, so a frame's changes "
                         "do not fit in LCDd's frame (" + in_ms(options_.frame) + "); each frame sends what fits and "
                         "the rest goes out in the next, and the display is not read back meanwhile");
    } else if (slow_ && each < kSlowLineChange) {
        slow_ = false;
        report(kWarning, "pelmora: the board is fast again: " + in_ms(each) + " a line change");
    }
}

void LcdDriver::bus_failed() {
    if (!bus_.cut_short()) return failed();
    // Cut short by a stop: the display may be left in the middle of a byte,
    // so it is brought up again at the next flush, should LCDd go on.
    screen_.forget_shown();
    failing_ = true;
    quiet_retry_ = true;
    retry_at_ = {};
}

void LcdDriver::failed() {
    report(kError, "pelmora: " + bus_.fault() + "; trying again every second");
    failing_ = true;
    retry_at_ = board::Clock::now() + kRetryEvery;
}

void LcdDriver::check_display() {
    std::string why;
    switch (check_.run(lcd_, screen_, &why)) {
        case DisplayCheck::Result::Right: repairs_in_a_row_ = 0; return;
        case DisplayCheck::Result::BusFailed: return bus_failed();
        case DisplayCheck::Result::Wrong: break;
    }
    if (repairs_in_a_row_ == kRepairsBeforeTheChecksStop) {
        report(kWarning, "pelmora: the display still reads back wrong after " + std::to_string(repairs_in_a_row_) +
                             " repairs (" + why + "): it cannot be read back through this port, and is no longer "
                             "checked (CheckDisplay=off keeps it so)");
        options_.check = false;
        return;
    }
    ++repairs_in_a_row_;
    // The initialisation by instruction takes the interface to 4 bits from
    // either half and any width, and a chip that lost its power from reset.
    report(kWarning, "pelmora: the display did not answer as it should (" + why + "): brought up again and redrawn");
    if (!lcd_.initialise(two_lines())) return bus_failed();
    screen_.displayed_blank();
    send_in_budget(board::Clock::now());
}

}  // namespace pelmora::lcdd
