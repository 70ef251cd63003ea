#include "sim/trace_format.h"

#include <cstdio>

#include "board/wiring.h"

#include "sim/state_text.h"
#include "sim/trace.h"

namespace pelmora::sim {

const char* violation_text(Violation reason) {
    switch (reason) {
        case Violation::WriteWhileBusy: return "written while the controller was busy";
        case Violation::ReadWhileBusy: return "data read while the controller was busy";
        case Violation::Unpowered: return "E pulsed while the display had no power";
        case Violation::BusContention: return "port and display drove the data lines at once";
    }
    return "unknown";
}

std::string trace_lines(const MachineState& s, TraceFormat format) {
    std::string out;
    char buf[256];
    for_each_event(s, [&](const TraceEvent& e) {
        bool raw_only = e.kind == TraceKind::Io || e.kind == TraceKind::Line;
        if (raw_only && format != TraceFormat::Raw) return;
        double t_ms = e.t_ns >= s.trace.epoch_ns ? (e.t_ns - s.trace.epoch_ns) / 1e6 : 0.0;
        if (format == TraceFormat::Text) {
            int n = std::snprintf(buf, sizeof buf, "%12.3f ms  pid %-7u ", t_ms, e.pid);
            switch (e.kind) {
                case TraceKind::Power: std::snprintf(buf + n, sizeof buf - n, "power %s", e.value ? "on" : "off"); break;
                case TraceKind::Instr: std::snprintf(buf + n, sizeof buf - n, "instr 0x%02X (%d-bit)", e.value, e.a); break;
                case TraceKind::Data:
                    std::snprintf(buf + n, sizeof buf - n, "data  0x%02X to %s 0x%02X", e.value, e.a ? "CGRAM" : "DDRAM", e.addr);
                    break;
                case TraceKind::Read: std::snprintf(buf + n, sizeof buf - n, "read  0x%02X (%s)", e.value, e.a ? "data" : "busy flag and AC"); break;
                case TraceKind::Violation:
                    std::snprintf(buf + n, sizeof buf - n, "VIOLATION: %s", violation_text(static_cast<Violation>(e.a)));
                    break;
                default: break;
            }
            out += buf;
            out += '\n';
            return;
        }
        int n = std::snprintf(buf, sizeof buf, "{\"t_ms\": %.3f, \"pid\": %u, \"kind\": ", t_ms, e.pid);
        switch (e.kind) {
            case TraceKind::Power: std::snprintf(buf + n, sizeof buf - n, "\"power\", \"on\": %s}", e.value ? "true" : "false"); break;
            case TraceKind::Instr: std::snprintf(buf + n, sizeof buf - n, "\"instr\", \"value\": %u, \"bus\": %u}", e.value, e.a); break;
            case TraceKind::Data:
                std::snprintf(buf + n, sizeof buf - n, "\"data\", \"value\": %u, \"ram\": \"%s\", \"addr\": %u}", e.value,
                              e.a ? "cgram" : "ddram", e.addr);
                break;
            case TraceKind::Read: std::snprintf(buf + n, sizeof buf - n, "\"read\", \"rs\": %u, \"value\": %u}", e.a, e.value); break;
            case TraceKind::Violation:
                std::snprintf(buf + n, sizeof buf - n, "\"violation\", \"reason\": \"%s\", \"value\": %u}",
                              violation_text(static_cast<Violation>(e.a)), e.value);
                break;
            case TraceKind::Io:
                std::snprintf(buf + n, sizeof buf - n, "\"io\", \"dir\": \"%s\", \"port\": %u, \"value\": %u}",
                              e.a ? "out" : "in", e.port, e.value);
                break;
            case TraceKind::Line:
                std::snprintf(buf + n, sizeof buf - n, "\"line\", \"line\": \"%s\", \"level\": %u}", line_name(e.a), e.value);
                break;
        }
        out += buf;
        out += '\n';
    });
    return out;
}

std::string trace_vcd(const MachineState& s) {
    std::string out =
        "$version pelmora-pc lcd trace $end\n"
        "$timescale 1us $end\n"
        "$scope module lpt $end\n"
        "$var wire 1 e E $end\n"
        "$var wire 1 r RS $end\n"
        "$var wire 1 w RW $end\n"
        "$var wire 1 p POWER $end\n"
        "$var wire 8 d DATA $end\n"
        "$var wire 8 c CONTROL $end\n"
        "$var wire 8 s STATUS $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "#0\n$dumpvars\nxe\nxr\nxw\nxp\nbxxxxxxxx d\nbxxxxxxxx c\nbxxxxxxxx s\n$end\n";
    uint64_t last_time = 0;
    char buf[64];
    auto at = [&](uint64_t t_ns) {
        uint64_t us = t_ns >= s.trace.epoch_ns ? (t_ns - s.trace.epoch_ns) / 1000 : 0;
        if (us < last_time) us = last_time;  // processes interleave; keep time monotonic
        if (us != last_time) {
            std::snprintf(buf, sizeof buf, "#%llu\n", static_cast<unsigned long long>(us));
            out += buf;
            last_time = us;
        }
    };
    auto bits = [&](uint8_t v, char id) {
        std::string b = "b";
        for (int i = 7; i >= 0; --i) b += (v >> i & 1) ? '1' : '0';
        out += b + " " + id + "\n";
    };
    uint16_t base = s.port.base;
    for_each_event(s, [&](const TraceEvent& e) {
        if (e.kind == TraceKind::Line) {
            at(e.t_ns);
            char id = e.a == board::kControlE ? 'e' : e.a == board::kControlRs ? 'r' : e.a == board::kControlRw ? 'w' : 'p';
            out += (e.value ? "1" : "0") + std::string(1, id) + "\n";
        } else if (e.kind == TraceKind::Io && base != 0) {
            if (e.a && e.port == base) { at(e.t_ns); bits(e.value, 'd'); }
            else if (e.a && e.port == base + 2) { at(e.t_ns); bits(e.value, 'c'); }
            else if (!e.a && e.port == base + 1) { at(e.t_ns); bits(e.value, 's'); }
        }
    });
    return out;
}

}  // namespace pelmora::sim
