#include "lcd_driver.h"

#include "lcdd_api.h"
#include "pelmora/display_claim.h"
#include "pelmora/ports.h"
#include "port_client/display_claim.h"
#include "report.h"

namespace pelmora::lcdd {
namespace {

constexpr std::chrono::seconds kRetryEvery{1};

}  // namespace

LcdDriver::LcdDriver(Size size)
    : screen_(size.width, size.height),
      info_("pelmora: HD44780 " + std::to_string(size.width) + "x" + std::to_string(size.height) +
            " on the interface board at LPT1") {}

std::unique_ptr<LcdDriver> LcdDriver::start(Size size) {
    std::unique_ptr<LcdDriver> driver(new LcdDriver(size));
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
    if (!port_.open(why)) return false;
    bus_.resync();
    if (!lcd_.initialise(two_lines())) {
        *why = "the display cannot be brought up: " + bus_.fault();
        return false;
    }
    screen_.displayed_blank();
    return true;
}

LcdDriver::~LcdDriver() {
    // LCDd run as root hands over to its User after init, and that user may
    // not touch the PC's shared records: what they keep of this client is
    // then a dead one's, which the next client of the PC tidies away.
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
    if (screen_.flush(lcd_)) return;
    report(kError, "pelmora: " + bus_.fault() + "; trying again every second");
    failing_ = true;
    retry_at_ = board::Clock::now() + kRetryEvery;
}

}  // namespace pelmora::lcdd
