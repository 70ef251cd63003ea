/*
 * Parses a mode's text into fault fields and swaps them into a running board. The change is built
 * on a copy, so rejected text leaves the machine untouched. Pending line changes finish under the
 * old mode before the copy goes in.
 */
#include "sim/board_mode.h"

#include <cstdlib>

#include "board/wiring.h"
#include "sim/machine.h"

namespace pelmora::sim {

bool parse_board_mode(const std::string& text, BoardState* b) {
    // Base 0 accepts decimal, 0x hex and leading-zero octal: dead:0x80 and dead:128 both give 128.
    auto number = [](const std::string& digits, unsigned long max, unsigned long* out) {
        char* end = nullptr;
        if (digits.empty()) return false;
        *out = std::strtoul(digits.c_str(), &end, 0);
        return *end == '\0' && *out <= max;
    };
    unsigned long n;
    if (text == "ok") {
        b->fault = BoardFault::Ok;
        b->latency_us = kDefaultLatencyUs;
    } else if (text == "unplugged") {
        b->fault = BoardFault::Unplugged;
    } else if (text.rfind("dead:", 0) == 0 && number(text.substr(5), 0xFF, &n)) {
        b->fault = BoardFault::Dead;
        b->dead_status = static_cast<uint8_t>(n);
    } else if (text.rfind("slow:", 0) == 0 && number(text.substr(5), kMaxLatencyUs / 1000, &n)) {
        b->fault = BoardFault::Slow;
        // The limit was checked in milliseconds, so the product stays within kMaxLatencyUs; slow:5
        // stores 5000.
        b->latency_us = static_cast<uint32_t>(n * 1000);
    } else if (text.rfind("stuck:", 0) == 0) {
        std::string line = text.substr(6);
        uint8_t bit = line == "e" ? board::kControlE : line == "rs" ? board::kControlRs : line == "rw" ? board::kControlRw
                      : line == "power" ? board::kControlPower : 0;
        if (!bit) return false;
        b->fault = BoardFault::Stuck;
        b->stuck_line = bit;
        b->latency_us = kDefaultLatencyUs;
    } else {
        return false;
    }
    return true;
}

bool set_board_mode(MachineState& s, const std::string& text, uint64_t now, uint32_t pid) {
    BoardState changed = s.board;
    if (!parse_board_mode(text, &changed)) return false;
    bool unplugging = changed.fault == BoardFault::Unplugged && s.board.fault != BoardFault::Unplugged;
    Machine(s, pid).finish_pending(now);
    // The copy predates finish_pending, so take the settled lines again and don't bring finished
    // changes back.
    changed.lines = s.board.lines;
    changed.pending_count = 0;
    s.board = changed;
    // Needs the new state installed first; repeating unplugged drops nothing again.
    if (unplugging) Machine(s, pid).drop_lines(now);
    return true;
}

}  // namespace pelmora::sim
