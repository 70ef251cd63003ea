#include "render.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "character_rom.h"
#include "pelmora/utf8.h"
#include "hd44780.h"
#include "machine.h"
#include "trace.h"

namespace pelmora::sim {
namespace {

struct RowPlace {
    int line;
    int offset;
};

// Rows 3 and 4 of a four-row module continue lines 1 and 2.
RowPlace row_place(const ModuleConfig& m, int row) {
    return RowPlace{row % 2, row >= 2 ? m.columns : 0};
}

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

const char* line_name(uint8_t line) {
    switch (line) {
        case kControlE: return "e";
        case kControlRs: return "rs";
        case kControlRw: return "rw";
        case kControlPower: return "power";
    }
    return "?";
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

std::string utf8(char32_t c) { return text::utf8_of(c); }

namespace {
const Geometry kKnownGeometries[] = {{16, 2}, {16, 1}, {16, 4}, {20, 2}, {20, 4}, {40, 2}};
}  // namespace

bool parse_geometry(const std::string& text, Geometry* g) {
    for (const auto& k : kKnownGeometries) {
        if (text == std::to_string(k.columns) + "x" + std::to_string(k.rows)) {
            *g = k;
            return true;
        }
    }
    return false;
}

bool supported_geometry(uint8_t columns, uint8_t rows) {
    for (const auto& k : kKnownGeometries)
        if (k.columns == columns && k.rows == rows) return true;
    return false;
}

bool visible_address(const MachineState& s, int row, int column, uint8_t* address) {
    RowPlace place = row_place(s.module, row);
    int position = place.offset + column + s.lcd.shift;
    if (s.lcd.N) {
        *address = static_cast<uint8_t>(place.line * 0x40 + position % 40);
        return true;
    }
    if (place.line == 1) return false;  // one-line mode drives only the first line's rows
    *address = static_cast<uint8_t>(position % 80);
    return true;
}

std::vector<std::u32string> visible_lines(const MachineState& s) {
    std::vector<std::u32string> lines;
    for (int row = 0; row < s.module.rows; ++row) {
        std::u32string line;
        for (int column = 0; column < s.module.columns; ++column) {
            uint8_t address;
            char32_t c = U' ';
            if (s.lcd.powered && s.lcd.D && visible_address(s, row, column, &address))
                c = rom_unicode(s.module.rom, s.lcd.DDRAM[Hd44780::ddram_index(s.lcd, address)]);
            line += c;
        }
        lines.push_back(line);
    }
    return lines;
}

namespace {

uint64_t blink_half_period_ns(const MachineState& s) { return at_osc(kBlinkHalfPeriodNs, s.module.osc_khz); }

}  // namespace

CursorView cursor_view(const MachineState& s, uint64_t now) {
    CursorView view;
    const Hd44780State& l = s.lcd;
    // With AC in CGRAM the chip still shows them, at the DDRAM cell whose
    // address equals AC.
    if (!l.powered || !l.D || !(l.C || l.B)) return view;
    uint8_t cell = Hd44780::ddram_index(l, l.AC);
    for (int row = 0; row < s.module.rows && !view.shown; ++row) {
        for (int column = 0; column < s.module.columns; ++column) {
            uint8_t address;
            if (visible_address(s, row, column, &address) && Hd44780::ddram_index(l, address) == cell) {
                view.shown = true;
                view.row = row;
                view.column = column;
                break;
            }
        }
    }
    view.underline = l.C;
    view.block_now = l.B && ((now - l.power_on_ns) / blink_half_period_ns(s)) % 2 == 0;
    return view;
}

uint64_t next_blink_ns(const MachineState& s, uint64_t now) {
    CursorView cursor = cursor_view(s, now);
    if (!cursor.shown || !s.lcd.B || now < s.lcd.power_on_ns) return UINT64_MAX;
    uint64_t half = blink_half_period_ns(s);
    return s.lcd.power_on_ns + ((now - s.lcd.power_on_ns) / half + 1) * half;
}

int cell_height(const MachineState& s) { return Hd44780::tall_font(s.lcd) ? 11 : 8; }

CellDots cell_dots(const MachineState& s, int row, int column, uint64_t now) {
    CellDots cell;
    cell.height = cell_height(s);
    uint8_t address;
    if (!s.lcd.powered || !s.lcd.D || !visible_address(s, row, column, &address)) return cell;
    uint8_t code = s.lcd.DDRAM[Hd44780::ddram_index(s.lcd, address)];
    if (code < 0x10) {
        // CGRAM: eight glyphs of eight rows (code bit 3 ignored), or in 5x10
        // mode four of sixteen rows (code bits 0 and 3 ignored). The cursor
        // line is the glyph's own last row, ORed with the cursor.
        int base = Hd44780::tall_font(s.lcd) ? ((code >> 1) & 3) * 16 : (code & 7) * 8;
        for (int r = 0; r < cell.height; ++r) cell.rows[r] = s.lcd.CGRAM[base + r] & 0x1F;
    } else {
        // 5x8 mode shows a glyph's first eight rows; 5x10 mode its ten and
        // a blank eleventh, the cursor line.
        std::memcpy(cell.rows, rom_glyph(s.module.rom, code), std::min(cell.height, kGlyphRows));
    }
    CursorView cursor = cursor_view(s, now);
    if (cursor.shown && cursor.row == row && cursor.column == column) {
        if (cursor.underline) cell.rows[cell.height - 1] = 0x1F;
        if (cursor.block_now) std::memset(cell.rows, 0x1F, cell.height);
    }
    return cell;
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

std::string text_view(const MachineState& s) {
    std::string out;
    for (const auto& line : visible_lines(s)) {
        for (char32_t c : line) out += utf8(c);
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
                  b.latency_us, !!(b.lines & kControlE), !!(b.lines & kControlRs), !!(b.lines & kControlRw),
                  !!(b.lines & kControlPower), b.pending_count);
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

namespace {

// The events still held: the cleared ones and the overwritten ones are gone.
template <typename Body>
void for_each_event(const MachineState& s, Body body) {
    uint64_t first = s.trace.cleared;
    if (s.trace.written > kTraceCapacity && s.trace.written - kTraceCapacity > first)
        first = s.trace.written - kTraceCapacity;
    for (uint64_t i = first; i < s.trace.written; ++i) body(s.trace.events[i % kTraceCapacity]);
}

}  // namespace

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
            char id = e.a == kControlE ? 'e' : e.a == kControlRs ? 'r' : e.a == kControlRw ? 'w' : 'p';
            out += (e.value ? "1" : "0") + std::string(1, id) + "\n";
        } else if (e.kind == TraceKind::Io && base != 0) {
            if (e.a && e.port == base) { at(e.t_ns); bits(e.value, 'd'); }
            else if (e.a && e.port == base + 2) { at(e.t_ns); bits(e.value, 'c'); }
            else if (!e.a && e.port == base + 1) { at(e.t_ns); bits(e.value, 's'); }
        }
    });
    return out;
}

Picture draw_display(const MachineState& s, uint64_t now, Backlight backlight) {
    // Each dot a 3x3 square with a pixel of gap; a dot's width between
    // characters and two between lines, as on a module's glass.
    constexpr int kDot = 4, kMargin = 12;
    const int dots_high = cell_height(s);
    const int cell_w = 6 * kDot, cell_h = (dots_high + 2) * kDot;
    const int width = 2 * kMargin + s.module.columns * cell_w - kDot;
    const int height = 2 * kMargin + s.module.rows * cell_h - 2 * kDot;
    struct Rgb { uint8_t r, g, b; };
    bool lit = s.lcd.powered;
    Rgb background = backlight == Backlight::Green ? Rgb{0x9C, 0xC8, 0x2E} : Rgb{0x20, 0x48, 0xE0};
    Rgb off_dot = backlight == Backlight::Green ? Rgb{0x90, 0xBA, 0x2A} : Rgb{0x28, 0x54, 0xEA};
    Rgb on_dot = backlight == Backlight::Green ? Rgb{0x22, 0x36, 0x0C} : Rgb{0xEC, 0xF2, 0xFF};
    if (!lit) background = off_dot = backlight == Backlight::Green ? Rgb{0x86, 0x94, 0x70} : Rgb{0x50, 0x58, 0x70};

    Picture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    auto fill = [&](int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
    };
    fill(0, 0, width, height, background);
    for (int row = 0; row < s.module.rows; ++row) {
        for (int column = 0; column < s.module.columns; ++column) {
            CellDots cell = cell_dots(s, row, column, now);
            for (int y = 0; y < cell.height; ++y)
                for (int x = 0; x < 5; ++x)
                    fill(kMargin + column * cell_w + x * kDot, kMargin + row * cell_h + y * kDot, kDot - 1, kDot - 1,
                         cell.rows[y] >> (4 - x) & 1 ? on_dot : off_dot);
        }
    }
    return picture;
}

bool write_png(const MachineState& s, uint64_t now, Backlight backlight, const std::string& path, std::string* why) {
    Picture picture = draw_display(s, now, backlight);
    const int width = picture.width, height = picture.height;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        *why = path + ": the picture could not be written";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, &picture.rgb[static_cast<size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pelmora::sim
