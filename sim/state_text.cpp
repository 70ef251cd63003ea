#include "sim/state_text.h"

#include <cstdio>

#include "sim/character_rom.h"
#include "sim/display_view.h"
#include "sim/hd44780.h"
#include "sim/machine.h"

namespace pelmora::sim {
namespace {

std::string hex(const uint8_t* data, size_t size) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, "%02X", data[i]);
        out += b;
    }
    return out;
}

std::string json_string(const std::u32string& text) {
    std::string out = "\"";
    for (char32_t c : text) {
        if (c == U'"' || c == U'\\') out += '\\';
        if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(c));
            out += b;
        } else {
            out += utf8(c);
        }
    }
    return out + "\"";
}

const char* fault_name(BoardFault f) {
    switch (f) {
        case BoardFault::Ok: return "ok";
        case BoardFault::Dead: return "dead";
        case BoardFault::Slow: return "slow";
        case BoardFault::Stuck: return "stuck";
        case BoardFault::Unplugged: return "unplugged";
    }
    return "?";
}

}  // namespace

const char* line_name(uint8_t line) {
    switch (line) {
        case board::kControlE: return "e";
        case board::kControlRs: return "rs";
        case board::kControlRw: return "rw";
        case board::kControlPower: return "power";
    }
    return "?";
}

std::string board_mode(const BoardState& b) {
    char text[32];
    switch (b.fault) {
        case BoardFault::Dead: std::snprintf(text, sizeof text, "dead:0x%02X", b.dead_status); return text;
        case BoardFault::Slow: std::snprintf(text, sizeof text, "slow:%u", b.latency_us / 1000); return text;
        case BoardFault::Stuck: return std::string("stuck:") + line_name(b.stuck_line);
        default: return fault_name(b.fault);
    }
}

std::string text_view(const MachineState& s, bool slots) {
    std::string out;
    std::vector<std::u32string> lines = visible_lines(s);
    for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
        for (int column = 0; column < static_cast<int>(lines[row].size()); ++column) {
            char32_t c = lines[row][column];
            uint8_t address;
            if (slots && c == kCgramStandIn && visible_address(s, row, column, &address)) {
                int slot = s.lcd.DDRAM[Hd44780::ddram_index(s.lcd, address)] & 7;
                c = slot == 0 ? U'\u24EA' : static_cast<char32_t>(U'\u2460' + slot - 1);
            }
            out += utf8(c);
        }
        out += '\n';
    }
    return out;
}

std::string framed_view(const MachineState& s, uint64_t now) {
    std::string bar;
    for (int i = 0; i < s.module.columns; ++i) bar += "─";
    std::string out = "┌" + bar + "┐\n";
    CursorView cursor = cursor_view(s, now);
    auto lines = visible_lines(s);
    for (int row = 0; row < s.module.rows; ++row) {
        out += "│";
        for (int column = 0; column < s.module.columns; ++column) {
            bool here = cursor.shown && cursor.row == row && cursor.column == column;
            if (here && cursor.block_now) {
                out += "█";
                continue;
            }
            out += utf8(lines[row][column]);
            if (here && cursor.underline) out += "\u0332";  // combining low line: the cursor
        }
        out += "│\n";
    }
    out += "└" + bar + "┘\n";
    const Hd44780State& l = s.lcd;
    char status[200];
    if (!l.powered) {
        std::snprintf(status, sizeof status, "power off%s\n", l.ever_powered ? "" : " (never switched on)");
    } else {
        std::snprintf(status, sizeof status,
                      "power on, display %s, cursor %s, blink %s, AC 0x%02X (%s), %d-bit, %s, %s, %s, %u kHz\n",
                      l.D ? "on" : "off", l.C ? "on" : "off", l.B ? "on" : "off", l.AC,
                      l.AC_cgram ? "CGRAM" : "DDRAM", l.DL ? 8 : 4, l.N ? "2 lines" : "1 line",
                      s.module.rom == Rom::A02 ? "ROM A02" : "ROM A00",
                      Hd44780::tall_font(l) ? "5x10 dots" : "5x8 dots", s.module.osc_khz);
    }
    return out + status;
}

std::string state_json(const MachineState& s, uint64_t now) {
    const Hd44780State& l = s.lcd;
    const BoardState& b = s.board;
    char buf[1024];
    std::string out = "{";
    std::snprintf(buf, sizeof buf, "\"port\":{\"base\":%u,\"data\":%u,\"status\":%u,\"control\":%u},",
                  s.port.base, s.port.data_latch, board_status(b), s.port.control);
    out += buf;
    std::snprintf(buf, sizeof buf,
                  "\"board\":{\"fault\":\"%s\",\"dead_status\":%u,\"stuck\":\"%s\",\"latency_us\":%u,"
                  "\"lines\":{\"e\":%d,\"rs\":%d,\"rw\":%d,\"power\":%d},\"pending\":%u},",
                  fault_name(b.fault), b.dead_status, b.fault == BoardFault::Stuck ? line_name(b.stuck_line) : "",
                  b.latency_us, !!(b.lines & board::kControlE), !!(b.lines & board::kControlRs), !!(b.lines & board::kControlRw),
                  !!(b.lines & board::kControlPower), b.pending_count);
    out += buf;
    std::snprintf(buf, sizeof buf, "\"module\":{\"columns\":%u,\"rows\":%u,\"rom\":\"%s\",\"osc_khz\":%u},",
                  s.module.columns, s.module.rows, s.module.rom == Rom::A02 ? "A02" : "A00", s.module.osc_khz);
    out += buf;
    std::snprintf(buf, sizeof buf,
                  "\"lcd\":{\"powered\":%s,\"ever_powered\":%s,\"BF\":%d,\"IR\":%u,\"DR\":%u,\"AC\":%u,"
                  "\"AC_ram\":\"%s\",\"DL\":%d,\"N\":%d,\"F\":%d,\"D\":%d,\"C\":%d,\"B\":%d,\"ID\":%d,\"S\":%d,"
                  "\"shift\":%u,\"interface_bits\":%d,\"nibble\":\"%s\",\"font\":\"%s\",",
                  l.powered ? "true" : "false", l.ever_powered ? "true" : "false",
                  l.powered && now < l.busy_until_ns ? 1 : 0, l.IR, l.DR, l.AC, l.AC_cgram ? "cgram" : "ddram",
                  l.DL, l.N, l.F, l.D, l.C, l.B, l.ID, l.S, l.shift, l.DL ? 8 : 4,
                  l.nibble_phase ? "lower" : "upper", Hd44780::tall_font(l) ? "5x10" : "5x8");
    out += buf;
    out += "\"DDRAM\":\"" + hex(l.DDRAM, sizeof l.DDRAM) + "\",\"CGRAM\":\"" + hex(l.CGRAM, sizeof l.CGRAM) + "\"},";
    out += "\"text\":[";
    auto lines = visible_lines(s);
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + json_string(lines[i]);
    CursorView cursor = cursor_view(s, now);
    std::snprintf(buf, sizeof buf,
                  "],\"cursor\":{\"shown\":%s,\"row\":%d,\"column\":%d},\"violations\":%llu,\"trace_events\":%llu}",
                  cursor.shown ? "true" : "false", cursor.row, cursor.column,
                  static_cast<unsigned long long>(s.trace.violations),
                  static_cast<unsigned long long>(s.trace.written - s.trace.cleared));
    return out + buf;
}

}  // namespace pelmora::sim
