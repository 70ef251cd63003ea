#include "machine.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace pelmora::sim {

void Machine::initialise(MachineState& s, uint64_t t) {
    s.port = PortState{0, 0, 0};
    s.board = BoardState{};
    s.board.fault = BoardFault::Ok;
    s.board.latency_us = kDefaultLatencyUs;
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

uint8_t board_status(const BoardState& b) {
    if (b.fault == BoardFault::Unplugged) return kUnpluggedStatus;
    if (b.fault == BoardFault::Dead) return b.dead_status;
    return board::acknowledgements(b.lines);
}

uint64_t next_line_change_ns(const BoardState& b) {
    uint64_t next = UINT64_MAX;
    for (int i = 0; i < b.pending_count; ++i) next = std::min(next, b.pending[i].due_ns);
    return next;
}

uint8_t Machine::data_lines() const {
    if (port_drives()) return s_.port.data_latch;
    if (!board_present()) return 0xFF;  // floating inputs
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
        bool drove = port_drives();
        s_.port.control = value;
        if (!drove && port_drives() && lcd_.driving()) trace_.violation(t, Violation::BusContention);
        request_lines(value, t);
    }
}

void Machine::request_lines(uint8_t control, uint64_t t) {
    BoardState& b = s_.board;
    if (b.fault == BoardFault::Dead || b.fault == BoardFault::Unplugged) return;
    for (board::Line wired : board::kLines) {
        uint8_t line = board::wiring(wired).control;
        // The level the board is already heading for: its last pending change,
        // or the line as it is.
        bool target = b.lines & line;
        for (int i = 0; i < b.pending_count; ++i)
            if (b.pending[i].line == line) target = b.pending[i].level;
        bool wanted = control & line;
        if (wanted == target) continue;
        if (b.fault == BoardFault::Stuck && b.stuck_line == line) continue;
        if (b.pending_count == sizeof b.pending / sizeof b.pending[0]) advance(UINT64_MAX);
        b.pending[b.pending_count++] = PendingChange{t + b.latency_us * 1000ULL, trace_.pid(), line, wanted};
    }
}

void Machine::advance(uint64_t t) {
    BoardState& b = s_.board;
    while (b.pending_count > 0) {
        int first = 0;
        for (int i = 1; i < b.pending_count; ++i)
            if (b.pending[i].due_ns < b.pending[first].due_ns) first = i;
        PendingChange change = b.pending[first];
        if (change.due_ns > t) return;
        std::memmove(&b.pending[first], &b.pending[first + 1], (b.pending_count - first - 1) * sizeof change);
        --b.pending_count;
        uint32_t own = trace_.pid();
        trace_.set_pid(change.pid);
        apply_line(change.line, change.level, change.due_ns);
        trace_.set_pid(own);
    }
}

void Machine::finish_pending(uint64_t t) {
    for (int i = 0; i < s_.board.pending_count; ++i)
        if (s_.board.pending[i].due_ns > t) s_.board.pending[i].due_ns = t;
    advance(t);
}

void Machine::drop_lines(uint64_t t) {
    for (uint8_t line : {kControlE, kControlRs, kControlRw, kControlPower})
        if (s_.board.lines & line) apply_line(line, false, t);
}

void Machine::apply_line(uint8_t line, bool level, uint64_t t) {
    BoardState& b = s_.board;
    b.lines = level ? (b.lines | line) : (b.lines & ~line);
    trace_.line(t, line, level);
    bool rs = b.lines & kControlRs;
    bool rw = b.lines & kControlRw;
    if (line == kControlPower) {
        lcd_.set_power(level, t);
    } else if (line == kControlE && level) {
        lcd_.e_rise(t, rs, rw);
        if (lcd_.driving() && port_drives()) trace_.violation(t, Violation::BusContention);
    } else if (line == kControlE) {
        uint8_t bus = port_drives() ? s_.port.data_latch : lcd_.driving() ? lcd_.output() : 0xF0;
        lcd_.e_fall(t, rs, rw, bus & 0xF0);
    }
}

const char* violation_text(Violation reason) {
    switch (reason) {
        case Violation::WriteWhileBusy: return "written while the controller was busy";
        case Violation::ReadWhileBusy: return "data read while the controller was busy";
        case Violation::Unpowered: return "E pulsed while the display had no power";
        case Violation::BusContention: return "port and display drove the data lines at once";
    }
    return "unknown";
}

}  // namespace pelmora::sim
