#include "sim/interface_board.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace pelmora::sim {

void InterfaceBoard::initialise(BoardState& b) {
    b = BoardState{};
    b.fault = BoardFault::Ok;
    b.latency_us = kDefaultLatencyUs;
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

void InterfaceBoard::request_lines(uint8_t control, uint64_t t) {
    if (b_.fault == BoardFault::Dead || b_.fault == BoardFault::Unplugged) return;
    for (board::Line wired : board::kLines) {
        uint8_t line = board::wiring(wired).control;
        // The level the board is already heading for: its last pending change,
        // or the line as it is.
        bool target = b_.lines & line;
        for (int i = 0; i < b_.pending_count; ++i)
            if (b_.pending[i].line == line) target = b_.pending[i].level;
        bool wanted = control & line;
        if (wanted == target) continue;
        if (b_.fault == BoardFault::Stuck && b_.stuck_line == line) continue;
        if (b_.pending_count == sizeof b_.pending / sizeof b_.pending[0]) advance(UINT64_MAX);
        b_.pending[b_.pending_count++] = PendingChange{t + b_.latency_us * 1000ULL, trace_.pid(), line, wanted};
    }
}

void InterfaceBoard::advance(uint64_t t) {
    while (b_.pending_count > 0) {
        int first = 0;
        for (int i = 1; i < b_.pending_count; ++i)
            if (b_.pending[i].due_ns < b_.pending[first].due_ns) first = i;
        PendingChange change = b_.pending[first];
        if (change.due_ns > t) return;
        std::memmove(&b_.pending[first], &b_.pending[first + 1], (b_.pending_count - first - 1) * sizeof change);
        --b_.pending_count;
        uint32_t own = trace_.pid();
        trace_.set_pid(change.pid);
        apply_line(change.line, change.level, change.due_ns);
        trace_.set_pid(own);
    }
}

void InterfaceBoard::finish_pending(uint64_t t) {
    for (int i = 0; i < b_.pending_count; ++i)
        if (b_.pending[i].due_ns > t) b_.pending[i].due_ns = t;
    advance(t);
}

void InterfaceBoard::drop_lines(uint64_t t) {
    for (uint8_t line : {board::kControlE, board::kControlRs, board::kControlRw, board::kControlPower})
        if (b_.lines & line) apply_line(line, false, t);
}

void InterfaceBoard::apply_line(uint8_t line, bool level, uint64_t t) {
    b_.lines = level ? (b_.lines | line) : (b_.lines & ~line);
    trace_.line(t, line, level);
    bool rs = b_.lines & board::kControlRs;
    bool rw = b_.lines & board::kControlRw;
    if (line == board::kControlPower) {
        lcd_.set_power(level, t);
    } else if (line == board::kControlE && level) {
        lcd_.e_rise(t, rs, rw);
        if (lcd_.driving() && port_drives(port_)) trace_.violation(t, Violation::BusContention);
    } else if (line == board::kControlE) {
        uint8_t bus = port_drives(port_) ? port_.data_latch : lcd_.driving() ? lcd_.output() : 0xF0;
        lcd_.e_fall(t, rs, rw, bus & 0xF0);
    }
}

}  // namespace pelmora::sim
