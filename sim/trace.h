// The bus trace: written with the machine's lock held, so an event is a
// few stores into the shared ring and nothing more; read back and cleared.
#pragma once

#include <cstdint>

#include "sim/state.h"

namespace pelmora::sim {

class TraceWriter {
public:
    TraceWriter(TraceRing& ring, uint32_t pid) : ring_(ring), pid_(pid) {}

    uint32_t pid() const { return pid_; }
    // Events that a change causes are the requesting process's.
    void set_pid(uint32_t pid) { pid_ = pid; }

    void io(uint64_t t, bool out, uint16_t port, uint8_t value) { put(t, TraceKind::Io, out, value, 0, port); }
    void line(uint64_t t, uint8_t line, bool level) { put(t, TraceKind::Line, line, level, 0, 0); }
    void power(uint64_t t, bool on) { put(t, TraceKind::Power, 0, on, 0, 0); }
    void instr(uint64_t t, uint8_t value, uint8_t bus) { put(t, TraceKind::Instr, bus, value, 0, 0); }
    void data(uint64_t t, uint8_t value, bool cgram, uint8_t addr) {
        put(t, TraceKind::Data, cgram, value, addr, 0);
    }
    void read(uint64_t t, bool rs, uint8_t value) { put(t, TraceKind::Read, rs, value, 0, 0); }
    void violation(uint64_t t, Violation reason, uint8_t value = 0) {
        ++ring_.violations;
        put(t, TraceKind::Violation, static_cast<uint8_t>(reason), value, 0, 0);
    }

private:
    void put(uint64_t t, TraceKind kind, uint8_t a, uint8_t value, uint8_t addr, uint16_t port) {
        TraceEvent& e = ring_.events[ring_.written % kTraceCapacity];
        e.t_ns = t;
        e.pid = pid_;
        e.kind = kind;
        e.a = a;
        e.value = value;
        e.addr = addr;
        e.port = port;
        e.pad = 0;
        ++ring_.written;
    }

    TraceRing& ring_;
    uint32_t pid_;
};

const char* violation_text(Violation reason);

// Runs body on each event still held, oldest first: the cleared ones and
// the overwritten ones are gone.
template <typename Body>
void for_each_event(const MachineState& s, Body body) {
    uint64_t first = s.trace.cleared;
    if (s.trace.written > kTraceCapacity && s.trace.written - kTraceCapacity > first)
        first = s.trace.written - kTraceCapacity;
    for (uint64_t i = first; i < s.trace.written; ++i) body(s.trace.events[i % kTraceCapacity]);
}

// How far a trace reached when it was shown.
struct TraceMark {
    uint64_t cleared, written, violations, at_ns;
};

inline TraceMark trace_mark(const MachineState& s, uint64_t now) {
    return {s.trace.cleared, s.trace.written, s.trace.violations, now};
}

// Clears the trace up to the mark, keeping the events and violations that
// came since; a trace that another program cleared meanwhile is left to that.
inline void clear_trace(MachineState& s, const TraceMark& shown) {
    if (s.trace.cleared != shown.cleared || s.trace.written < shown.written) return;
    s.trace.cleared = shown.written;
    s.trace.violations = s.trace.violations > shown.violations ? s.trace.violations - shown.violations : 0;
    s.trace.epoch_ns = shown.at_ns;
}

}  // namespace pelmora::sim
