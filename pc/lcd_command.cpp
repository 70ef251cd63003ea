// lcd: the simulated display and the interface board, as a person sees them
// and as scripts read them.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "board/wiring.h"
#include "commands.h"
#include "lcd_window/lcd_window.h"
#include "sim/glitch.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "pelmora/ui.h"
#include "sim/board_mode.h"
#include "sim/display_view.h"
#include "sim/machine.h"
#include "sim/picture.h"
#include "sim/shared_machine.h"
#include "sim/state_text.h"
#include "sim/trace.h"
#include "sim/trace_format.h"
#include "views_note.h"

namespace pelmora::pccli {
namespace {

std::unique_ptr<sim::SharedMachine> open_machine() {
    std::string why;
    if (pc::dir().empty()) {
        std::fprintf(stderr, "pelmora-pc: the PC folder cannot be had\n");
        return nullptr;
    }
    std::unique_ptr<sim::SharedMachine> machine(sim::SharedMachine::open(pc::dir_fd(), pc::dir(), &why));
    if (!machine) std::fprintf(stderr, "pelmora-pc: %s\n", why.c_str());
    return machine;
}

// Runs body on the machine brought up to now (the board's due changes
// done), under the machine's lock: body changes it and writes nothing out.
template <typename Body>
int with_machine(Body body) {
    auto machine = open_machine();
    if (!machine) return 1;
    uint16_t base = ports::lpt1_base_from_pnp();
    int status = 1;
    std::string why;
    bool whole = machine->locked(
        [&](sim::MachineState& s) {
            s.port.base = base;
            uint64_t now = sim::now_ns();
            sim::Machine(s, static_cast<uint32_t>(getpid())).advance(now);
            status = body(s, now);
        },
        &why);
    if (!whole) std::fprintf(stderr, "pelmora-pc: %s\n", why.c_str());
    return whole ? status : 1;
}

// Runs body on a copy of the machine brought up to now, after its lock:
// output that no one reads (a pager, a full pipe, a FIFO named as the
// file) then holds back this command only, never the PC's other programs.
template <typename Body>
int with_copy(Body body) {
    // Made before the lock: a fault in the mapping leaves the body owning nothing.
    auto copy = std::make_unique<sim::MachineState>();
    uint64_t at = 0;
    int status = with_machine([&](sim::MachineState& s, uint64_t now) {
        *copy = s;
        at = now;
        return 0;
    });
    return status != 0 ? status : body(*copy, at);
}

int board(const Args& args) {
    if (args.size() > 1) return kBadUsage;
    if (args.empty()) {
        return with_copy([](const sim::MachineState& s, uint64_t) {
            std::cout << sim::board_mode(s.board) << "\n";  // in the words that set it
            return 0;
        });
    }
    sim::BoardState checked{};
    if (!sim::parse_board_mode(args[0], &checked)) {
        std::fprintf(stderr, "pelmora-pc: '%s' is not a board mode\n", args[0].c_str());
        return kBadUsage;
    }
    return with_machine([&](sim::MachineState& s, uint64_t now) {
        sim::set_board_mode(s, args[0], now, static_cast<uint32_t>(getpid()));
        return 0;
    });
}

int module(const Args& args) {
    if (args.size() > 1) return kBadUsage;
    if (args.empty()) {
        return with_copy([](const sim::MachineState& s, uint64_t) {
            std::printf("%ux%u\n", s.module.columns, s.module.rows);
            return 0;
        });
    }
    sim::Geometry g;
    if (!sim::parse_geometry(args[0], &g)) {
        std::fprintf(stderr, "pelmora-pc: '%s' is not a module size\n", args[0].c_str());
        return kBadUsage;
    }
    return with_machine([&](sim::MachineState& s, uint64_t) {
        s.module.columns = g.columns;
        s.module.rows = g.rows;
        return 0;
    });
}

int rom(const Args& args) {
    if (args.size() > 1) return kBadUsage;
    if (args.empty()) {
        return with_copy([](const sim::MachineState& s, uint64_t) {
            std::puts(s.module.rom == sim::Rom::A02 ? "A02" : "A00");
            return 0;
        });
    }
    if (args[0] != "A00" && args[0] != "A02") {
        std::fprintf(stderr, "pelmora-pc: '%s' is not a character ROM\n", args[0].c_str());
        return kBadUsage;
    }
    return with_machine([&](sim::MachineState& s, uint64_t) {
        s.module.rom = args[0] == "A02" ? sim::Rom::A02 : sim::Rom::A00;
        return 0;
    });
}

int osc(const Args& args) {
    if (args.size() > 1) return kBadUsage;
    unsigned long khz = 0;
    if (!args.empty()) {
        const std::string& text = args[0];
        char* end = nullptr;
        if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
            khz = std::strtoul(text.c_str(), &end, 10);
        if (!end || *end || khz < sim::kOscMinKhz || khz > sim::kOscMaxKhz) {
            std::fprintf(stderr, "pelmora-pc: '%s' is not an oscillator frequency from %u to %u kHz\n", text.c_str(),
                         sim::kOscMinKhz, sim::kOscMaxKhz);
            return kBadUsage;
        }
    }
    if (args.empty()) {
        return with_copy([](const sim::MachineState& s, uint64_t) {
            std::printf("%u\n", s.module.osc_khz);
            return 0;
        });
    }
    return with_machine([&](sim::MachineState& s, uint64_t) {
        s.module.osc_khz = static_cast<uint16_t>(khz);
        return 0;
    });
}

int glitch(const Args& args) {
    sim::Glitch chosen;
    if (args.size() != 1 || !sim::parse_glitch(args[0], &chosen)) return kBadUsage;
    return with_machine([&](sim::MachineState& s, uint64_t now) {
        if (!s.lcd.powered) {
            std::fprintf(stderr, "pelmora-pc: the display has no power: there is nothing to upset\n");
            return 1;
        }
        sim::make_glitch(s, chosen, now, static_cast<uint32_t>(getpid()));
        return 0;
    });
}

int trace(const Args& args) {
    sim::TraceFormat format = sim::TraceFormat::Text;
    std::string vcd;
    bool clear = false, print = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") format = sim::TraceFormat::Json, print = true;
        else if (args[i] == "--raw") format = sim::TraceFormat::Raw, print = true;
        else if (args[i] == "--vcd" && i + 1 < args.size()) vcd = args[++i];
        else if (args[i] == "--clear") clear = true;
        else return kBadUsage;
    }
    if (!clear && vcd.empty()) print = true;
    if (!print && vcd.empty()) return with_machine([&](sim::MachineState& s, uint64_t now) {
        sim::clear_trace(s, sim::trace_mark(s, now));
        return 0;
    });
    // A file is written before the trace it holds is cleared: a failed write loses nothing.
    sim::TraceMark written{};
    int status = with_copy([&](const sim::MachineState& s, uint64_t now) {
        if (print) std::cout << sim::trace_lines(s, format);
        if (!vcd.empty()) {
            std::ofstream out(vcd, std::ios::binary | std::ios::trunc);
            out << sim::trace_vcd(s);
            if (!out.flush()) {
                std::fprintf(stderr, "pelmora-pc: cannot write %s\n", vcd.c_str());
                return 1;
            }
        }
        written = sim::trace_mark(s, now);
        return 0;
    });
    if (status != 0 || !clear) return status;
    return with_machine([&](sim::MachineState& s, uint64_t) {
        sim::clear_trace(s, written);
        return 0;
    });
}

volatile sig_atomic_t interrupted = 0;

// A count of something, 1 or more, as the whole word gives it; false when
// the word is anything else.
bool positive_number(const std::string& word, long* value) {
    if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    errno = 0;
    char* end = nullptr;
    *value = std::strtol(word.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && *value > 0;
}

// Into a terminal the frame is drawn again in place when it changes, over
// the last one and nothing else on the screen; elsewhere a frame is
// written only when it differs from the last one written.
int watch(const Args& args) {
    long interval_ms = 100, count = 0;  // no count: until interrupted
    // Each option and its number.
    for (size_t i = 0; i < args.size(); i += 2) {
        const bool interval = args[i] == "--interval", counted = args[i] == "--count";
        if (!interval && !counted) return kBadUsage;
        if (i + 1 == args.size() || !positive_number(args[i + 1], interval ? &interval_ms : &count)) {
            std::fprintf(stderr, "pelmora-pc: %s takes a whole number of %s, 1 or more%s\n", args[i].c_str(),
                         counted ? "looks" : "milliseconds",
                         counted ? " (without --count the display is watched until Ctrl+C)" : "");
            return kBadUsage;
        }
    }
    print_real_port_note();
    signal(SIGINT, [](int) { interrupted = 1; });
    signal(SIGTERM, [](int) { interrupted = 1; });
    bool terminal = isatty(STDOUT_FILENO);
    std::string last;
    for (long n = 0; !interrupted && (count == 0 || n < count); ++n) {
        if (n > 0) {
            // A signal ends the wait at once.
            struct timespec wait{interval_ms / 1000, (interval_ms % 1000) * 1000000};
            nanosleep(&wait, nullptr);
        }
        int status = with_copy([&](const sim::MachineState& s, uint64_t now) {
            std::string frame = sim::framed_view(s, now);
            if (frame == last) return 0;
            if (terminal && !last.empty()) {
                // Up to the last frame's first line; each line cleared to its end as it is written.
                std::cout << "\x1b[" << std::count(last.begin(), last.end(), '\n') << "F";
                for (size_t at = 0, end; (end = frame.find('\n', at)) != std::string::npos; at = end + 1)
                    std::cout << frame.substr(at, end - at) << "\x1b[K\n";
                std::cout << "\x1b[J" << std::flush;
            } else {
                std::cout << frame << std::flush;
            }
            last = std::move(frame);
            return 0;
        });
        if (status != 0) return status;
    }
    return 0;
}

// The window's plugin, from pelmora-pc's own folder, loaded on first use;
// nullptr with *why set when it cannot be had (no Qt, say).
lcd_window::RunFunction load_window(std::string* why) {
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string plugin = (program.parent_path() / lcd_window::kPlugin).string();
    void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *why = dlerror();
        return nullptr;
    }
    auto run = reinterpret_cast<lcd_window::RunFunction>(dlsym(library, lcd_window::kRunFunction));
    if (!run) *why = plugin + ": not the display window (no " + lcd_window::kRunFunction + ")";
    return run;
}

// The display and the board live in a window, which a plugin of Qt draws.
int window(const Args& args) {
    if (args.size() > 1 || (args.size() == 1 && args[0] != "--blue")) return kBadUsage;
    std::string why;
    lcd_window::RunFunction run = ui::windows_possible(&why) ? load_window(&why) : nullptr;
    if (!run) {
        // Started from its desktop entry, the session keeps standard error (the user's journal).
        pc::tell_in_english("no window can be shown: " + why + "; lcd show and lcd watch show the display as text");
        return 2;
    }
    // The machine as every lcd command finds it; its faults told here, not in the window.
    int status = with_machine([](sim::MachineState&, uint64_t) { return 0; });
    if (status != 0) return status;
    print_real_port_note();
    return run(pc::dir().c_str(), !args.empty(), real_port_note().c_str());
}

int show(const Args& args) {
    if (!args.empty()) return kBadUsage;
    print_real_port_note();
    return with_copy([](const sim::MachineState& s, uint64_t now) { std::cout << sim::framed_view(s, now); return 0; });
}

int text(const Args& args) {
    if (args.size() > 1 || (args.size() == 1 && args[0] != "--slots")) return kBadUsage;
    bool slots = !args.empty();
    print_real_port_note();
    return with_copy([&](const sim::MachineState& s, uint64_t) { std::cout << sim::text_view(s, slots); return 0; });
}

int state(const Args& args) {
    if (!args.empty()) return kBadUsage;
    return with_copy([](const sim::MachineState& s, uint64_t now) { std::cout << sim::state_json(s, now) << "\n"; return 0; });
}

int png(const Args& args) {
    // --blue before the file or after it.
    std::vector<std::string> files;
    bool blue = false;
    for (const std::string& word : args) {
        if (word == "--blue") blue = true;
        else files.push_back(word);
    }
    if (files.size() != 1) return kBadUsage;
    sim::Backlight light = blue ? sim::Backlight::Blue : sim::Backlight::Green;
    print_real_port_note();
    return with_copy([&](const sim::MachineState& s, uint64_t now) {
        std::string why;
        if (sim::write_png(s, now, light, files[0], &why)) return 0;
        std::fprintf(stderr, "pelmora-pc: %s\n", why.c_str());
        return 1;
    });
}

}  // namespace

Command lcd_command() {
    Command lcd{"lcd", {}, "The simulated interface board and HD44780 display behind the PC's LPT1."};
    lcd.commands = {
        {"show", {}, "The display as a person sees it: framed, with its power and cursor, and the controller's state.", show},
        {"text", {"[--slots]"},
         "The visible lines, one a line, as wide as the module (its glyphs mapped to Unicode); a custom character\n"
         "shows as \u2592, or with --slots as its number circled (\u24EA to \u2466).", text},
        {"state", {}, "The whole controller, board and port state as one JSON object.", state},
        {"trace", {"[--json | --raw | --vcd FILE] [--clear]"},
         "The bus trace: power, instructions, data, reads and violations, oldest first; --raw with every port\n"
         "access; --vcd writes a file for a wave viewer; --clear empties it.", trace},
        {"png", {"[--blue] FILE"},
         "Draws the display into a PNG picture, dot for dot (5x8 or 5x10 a character), CGRAM included.", png},
        {"window", {"[--blue]"},
         "The display, as lcd png draws it, and the board's lines, live in a window (Qt, on a display).", window},
        {"watch", {"[--interval MS] [--count N]"},
         "The display live, looked at every MS milliseconds (100), N times or until interrupted. Into a pipe or\n"
         "a file a frame is written only when the display changes.", watch},
        {"board", {"[ok | dead:0xNN | slow:MS | stuck:e|rs|rw|power | unplugged]"},
         "The interface board's fault mode; no argument: the current one.", board},
        {"module", {"[16x2 | 16x1 | 16x4 | 20x2 | 20x4 | 40x2]"}, "The display module's size; no argument: the current one.",
         module},
        {"rom", {"[A00 | A02]"}, "The controller's character ROM; no argument: the current one.", rom},
        {"glitch", {"nibble | power | cell"},
         "Upsets the display once, as the bench does: nibble, a stray E pulse (the 4-bit interface then stands on\n"
         "the wrong half); power, its power lost for a millisecond (the chip resets); cell, the first visible\n"
         "cell's code changed by a bit.", glitch},
        {"osc", {"[KHZ]"},
         "The controller's oscillator, 100 to 1000 kHz (270 by default); its execution times scale with it.\n"
         "No argument: the current one.", osc},
    };
    return lcd;
}

}  // namespace pelmora::pccli
