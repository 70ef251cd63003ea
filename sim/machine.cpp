#include "sim/machine.h"

#include <cstring>

namespace pelmora::sim {

void Machine::initialise(MachineState& s, uint64_t t) {
    s.port = PortState{0, 0, 0};
    InterfaceBoard::initialise(s.board);
    s.module = ModuleConfig{16, 2, Rom::A00, kOscDefaultKhz};
    std::memset(&s.lcd, 0, sizeof s.lcd);
    Hd44780::reset(s.lcd, t, kOscDefaultKhz);
    s.lcd.busy_until_ns = 0;
    s.lcd.powered = false;
    s.lcd.ever_powered = false;
    s.lcd.power_changed_ns = t;
    s.trace.written = 0;
    s.trace.cleared = 0;
    s.trace.epoch_ns = t;
    s.trace.violations = 0;
    std::memset(s.trace.events, 0, sizeof s.trace.events);
}

uint8_t Machine::data_lines() const {
    if (port_drives(s_.port)) return s_.port.data_latch;
    if (!board_.present()) return 0xFF;  // floating inputs
    // DB0-DB3 are not connected and read 0; DB4-DB7 are the display's when
    // it drives them and pulled up when nobody does.
    return lcd_.driving() ? lcd_.output() : 0xF0;
}

uint8_t Machine::in(uint16_t port, uint64_t t) {
    advance(t);
    uint8_t value = 0xFF;  // no device answers at this port
    uint16_t base = s_.port.base;
    if (base != 0) {
        if (port == base) value = data_lines();
        else if (port == base + 1) value = board_status(s_.board);
        else if (port == base + 2) value = s_.port.control;
    }
    trace_.io(t, false, port, value);
    return value;
}

void Machine::out(uint16_t port, uint8_t value, uint64_t t) {
    advance(t);
    trace_.io(t, true, port, value);
    uint16_t base = s_.port.base;
    if (base == 0) return;
    if (port == base) {
        s_.port.data_latch = value;
    } else if (port == base + 2) {
        bool drove = port_drives(s_.port);
        s_.port.control = value;
        if (!drove && port_drives(s_.port) && lcd_.driving()) trace_.violation(t, Violation::BusContention);
        board_.request_lines(value, t);
    }
}

}  // namespace pelmora::sim
