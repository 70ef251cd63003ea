#include "board/board_bus.h"

#include <cstdio>
#include <thread>

#include "board/pacing.h"

namespace pelmora::board {

// What a line change reads and writes: the control register as this bus
// last wrote it (it holds the display, so nobody else writes it), the status
// register as the board shows it.
class BoardBus::Port {
public:
    explicit Port(BoardBus& bus) : bus_(bus) {}
    uint8_t read_control() const { return bus_.control_; }
    void write_control(uint8_t value) {
        bus_.registers_.write_control(value);
        bus_.control_ = value;
    }
    uint8_t read_status() { return bus_.registers_.read_status(); }

private:
    BoardBus& bus_;
};

void wait_until(Clock::time_point deadline) {
    using namespace std::chrono_literals;
    for (;;) {
        auto left = deadline - Clock::now();
        if (left <= 0ns) return;
        // A sleep may overshoot by a good part of a millisecond.
        if (left > 2ms) std::this_thread::sleep_for(left - 1ms);
    }
}

void BoardBus::resync() {
    control_ = registers_.read_control();
    known_ = 0;
    data_ = -1;
}

bool BoardBus::port_ok() {
    std::string why = registers_.port_fault();
    if (why.empty()) return true;
    fault_ = why;
    unacknowledged_ = false;
    cut_short_ = false;
    return false;
}

bool BoardBus::powered() {
    bool asked = control_ & kControlPower;
    bool acknowledged = (registers_.read_status() & kStatusPower) == line_change(Line::Power, true).awaited;
    return port_ok() && asked && acknowledged;
}

bool BoardBus::set_power(bool on) { return set_line(Line::Power, on); }

bool BoardBus::set_line(Line line, bool level) {
    const LineChange change = line_change(line, level);
    uint8_t bit = wiring(line).control;
    uint8_t wanted = change.first.applied_to(control_);
    if (change.turns_direction) wanted = change.second.applied_to(wanted);
    if (wanted == control_ && (known_ & bit)) return true;  // the line stands where it must
    Port port(*this);
    FastPacing pacing(kAcknowledgeLimit, give_up_);
    auto started = Clock::now();
    bool acknowledged = make_line_change(change, port, pacing);
    awaited_ += Clock::now() - started;
    ++line_changes_;
    known_ &= ~bit;
    cut_short_ = false;
    if (!port_ok()) return false;
    if (acknowledged) {
        known_ |= bit;
        return true;
    }
    if (pacing.cut()) {
        fault_ = "the transfer was cut short by a stop";
        unacknowledged_ = false;
        cut_short_ = true;
        return false;
    }
    const char* state = line == Line::Power ? (level ? "on" : "off") : (level ? "high" : "low");
    char text[128];
    std::snprintf(text, sizeof text, "the board did not acknowledge %s %s within %lld ms (status 0x%02X)",
                  line_name(line), state, static_cast<long long>(kAcknowledgeLimit.count()), registers_.read_status());
    fault_ = text;
    unacknowledged_ = true;
    return false;
}

bool BoardBus::write_half(bool rs, uint8_t half, Clock::time_point not_before) {
    if (!set_line(Line::Rw, false) || !set_line(Line::Rs, rs)) return false;
    uint8_t data = half & kDataLines;
    if (data != data_) {
        registers_.write_data(data);
        if (!port_ok()) return false;
        data_ = data;
    }
    if (!set_line(Line::E, true)) return false;
    wait_until(not_before);
    return set_line(Line::E, false);
}

bool BoardBus::read_half(bool rs, Clock::time_point not_before, uint8_t* half) {
    // RW high first: the port lets go of the data lines before the display drives them.
    if (!set_line(Line::Rw, true) || !set_line(Line::Rs, rs)) return false;
    wait_until(not_before);
    if (!set_line(Line::E, true)) return false;
    // The acknowledged E edge came long after the display's data delay.
    uint8_t value = registers_.read_data();
    if (!port_ok()) return false;
    *half = value & kDataLines;
    return set_line(Line::E, false);
}

}  // namespace pelmora::board
