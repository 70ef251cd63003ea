#include "lcd_driver.h"

#include "lcdd_api.h"
#include "pelmora/display_claim.h"
#include "pelmora/ports.h"
#include "port_client/display_claim.h"
#include "pelmora/pc.h"
#include "report.h"
#include "user_change.h"

namespace pelmora::lcdd {
namespace {

constexpr std::chrono::seconds kRetryEvery{1};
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
}

std::unique_ptr<LcdDriver> LcdDriver::start(const DriverOptions& options) {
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
    if (failing_) {
        if (board::Clock::now() < retry_at_) return;
        bus_.resync();
        if (!lcd_.initialise(two_lines())) {
            retry_at_ = board::Clock::now() + kRetryEvery;
            return;
        }
        screen_.displayed_blank();
        failing_ = false;
        report(kNotice, "pelmora: the display answers again");
    }
    auto now = board::Clock::now();
    if (options_.refresh_seconds > 0 && now >= refresh_at_) {
        screen_.forget_shown();
        refresh_at_ = now + std::chrono::seconds(options_.refresh_seconds);
    }
    if (!screen_.flush(lcd_)) return failed();
    if (options_.check && check_.due(now)) check_display();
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
        case DisplayCheck::Result::BusFailed: return failed();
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
    if (!lcd_.initialise(two_lines())) return failed();
    screen_.displayed_blank();
    if (!screen_.flush(lcd_)) failed();
}

}  // namespace pelmora::lcdd
