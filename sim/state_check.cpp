#include "sim/state_check.h"

#include <cstring>

#include "sim/display_view.h"
#include "sim/hd44780.h"
#include "sim/machine.h"

namespace pelmora::sim {
namespace {

// A bool is read as its byte: a damaged one may hold any value.
uint8_t byte_of(const bool& b) {
    uint8_t byte;
    std::memcpy(&byte, &b, 1);
    return byte;
}

bool is_line(uint8_t bit) { return bit != 0 && (bit & (bit - 1)) == 0 && (bit & board::kControlLines) == bit; }

bool bad(std::string* what, const char* field, uint64_t value) {
    *what = std::string(field) + " is " + std::to_string(value);
    return false;
}

bool check_board(const BoardState& b, uint64_t now, std::string* what) {
    if (b.fault > BoardFault::Unplugged) return bad(what, "board.fault", static_cast<uint8_t>(b.fault));
    if (b.stuck_line != 0 && !is_line(b.stuck_line)) return bad(what, "board.stuck_line", b.stuck_line);
    if (b.fault == BoardFault::Stuck && b.stuck_line == 0) return bad(what, "board.stuck_line", 0);
    if (b.latency_us > kMaxLatencyUs) return bad(what, "board.latency_us", b.latency_us);
    if (b.lines & ~board::kControlLines) return bad(what, "board.lines", b.lines);
    if (b.pending_count > sizeof b.pending / sizeof b.pending[0]) return bad(what, "board.pending_count", b.pending_count);
    for (int i = 0; i < b.pending_count; ++i) {
        const PendingChange& p = b.pending[i];
        if (!is_line(p.line)) return bad(what, "board.pending[].line", p.line);
        if (p.level > 1) return bad(what, "board.pending[].level", p.level);
        if (p.due_ns > now + kMaxLatencyUs * 1000ULL) return bad(what, "board.pending[].due_ns", p.due_ns);
    }
    return true;
}

bool check_lcd(const Hd44780State& l, uint16_t osc_khz, uint64_t now, std::string* what) {
    const struct {
        const char* name;
        const bool& flag;
    } flags[] = {{"lcd.AC_cgram", l.AC_cgram}, {"lcd.DL", l.DL}, {"lcd.N", l.N},
                 {"lcd.F", l.F},               {"lcd.D", l.D},   {"lcd.C", l.C},
                 {"lcd.B", l.B},               {"lcd.ID", l.ID}, {"lcd.S", l.S},
                 {"lcd.powered", l.powered},   {"lcd.ever_powered", l.ever_powered},
                 {"lcd.driving", l.driving}};
    for (const auto& f : flags)
        if (byte_of(f.flag) > 1) return bad(what, f.name, byte_of(f.flag));
    if (l.AC > (l.AC_cgram ? 0x3F : 0x7F)) return bad(what, "lcd.AC", l.AC);
    if (l.shift >= sizeof l.DDRAM) return bad(what, "lcd.shift", l.shift);
    if (l.nibble_phase > 1) return bad(what, "lcd.nibble_phase", l.nibble_phase);
    if (l.nibble_latch > 0x0F) return bad(what, "lcd.nibble_latch", l.nibble_latch);
    if (l.busy_until_ns > now + at_osc(kPowerOnBusyNs, osc_khz)) return bad(what, "lcd.busy_until_ns", l.busy_until_ns);
    return true;
}

bool check_event(const TraceEvent& e, std::string* what) {
    bool a_ok = true, value_ok = true;
    switch (e.kind) {
        case TraceKind::Io: a_ok = e.a <= 1; break;
        case TraceKind::Line: a_ok = is_line(e.a), value_ok = e.value <= 1; break;
        case TraceKind::Power: a_ok = e.a == 0, value_ok = e.value <= 1; break;
        case TraceKind::Instr: a_ok = e.a == 4 || e.a == 8; break;
        case TraceKind::Data: a_ok = e.a <= 1; break;
        case TraceKind::Read: a_ok = e.a <= 1; break;
        case TraceKind::Violation: a_ok = e.a <= static_cast<uint8_t>(Violation::BusContention); break;
        default: return bad(what, "trace.events[].kind", static_cast<uint8_t>(e.kind));
    }
    if (!a_ok) return bad(what, "trace.events[].a", e.a);
    return value_ok || bad(what, "trace.events[].value", e.value);
}

}  // namespace

bool check_state(const MachineState& s, uint64_t now, std::string* what) {
    if (s.magic != kMagic) return bad(what, "magic", s.magic);
    if (s.version != kFormatVersion) return bad(what, "version", s.version);
    if (s.size != sizeof s) return bad(what, "size", s.size);
    if (!check_board(s.board, now, what)) return false;
    if (!supported_geometry(s.module.columns, s.module.rows)) {
        *what = "module is " + std::to_string(s.module.columns) + "x" + std::to_string(s.module.rows);
        return false;
    }
    if (s.module.rom > Rom::A02) return bad(what, "module.rom", static_cast<uint8_t>(s.module.rom));
    // A divisor of every time the display takes.
    if (s.module.osc_khz < kOscMinKhz || s.module.osc_khz > kOscMaxKhz)
        return bad(what, "module.osc_khz", s.module.osc_khz);
    if (!check_lcd(s.lcd, s.module.osc_khz, now, what)) return false;
    if (s.trace.cleared > s.trace.written) return bad(what, "trace.cleared", s.trace.cleared);
    // Only the events still held are ever read; the others are overwritten
    // before they are.
    uint64_t held = s.trace.written - s.trace.cleared < kTraceCapacity ? s.trace.written - s.trace.cleared : kTraceCapacity;
    for (uint64_t i = s.trace.written - held; i < s.trace.written; ++i)
        if (!check_event(s.trace.events[i % kTraceCapacity], what)) return false;
    return true;
}

}  // namespace pelmora::sim
