// Writes the bus trace. Called with the machine's lock held, so an event is
// a few stores into the shared ring and nothing more.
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

}  // namespace pelmora::sim
