// A machine state found in the PC folder: which fields make it unusable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "board/wiring.h"
#include "sim/hd44780.h"
#include "sim/machine.h"
#include "sim/state_check.h"

namespace {

using namespace pelmora::sim;
namespace board = pelmora::board;

constexpr uint64_t kNow = 5'000'000'000ULL;

std::unique_ptr<MachineState> laid_out() {
    auto s = std::make_unique<MachineState>();
    std::memset(static_cast<void*>(s.get()), 0, sizeof *s);
    Machine::initialise(*s, kNow - 1000);
    s->magic = kMagic;
    s->version = kFormatVersion;
    s->size = sizeof *s;
    return s;
}

void set_byte(bool& flag, uint8_t value) { std::memcpy(&flag, &value, 1); }

TEST(StateCheck, AStateAsTheModelsLeaveItIsGood) {
    auto s = laid_out();
    std::string what;
    EXPECT_TRUE(check_state(*s, kNow, &what)) << what;
    // Driven: a pending change, the 4-bit interface half way, a stuck line.
    s->board.fault = BoardFault::Stuck;
    s->board.stuck_line = board::kControlRs;
    s->board.latency_us = kMaxLatencyUs;
    Machine m(*s, 7);
    m.out(0x378, 0, kNow);  // no base yet: nothing happens
    s->port.base = 0x378;
    m.out(0x37A, board::kControlPower | board::kControlE, kNow);
    s->lcd.DL = false;
    s->lcd.nibble_phase = 1;
    s->lcd.nibble_latch = 0x0F;
    s->lcd.AC = 0x7F;
    s->lcd.shift = 79;
    s->module = ModuleConfig{40, 2, Rom::A02, kOscMinKhz};
    s->lcd.busy_until_ns = kNow + at_osc(kPowerOnBusyNs, kOscMinKhz);
    EXPECT_TRUE(check_state(*s, kNow, &what)) << what;
    EXPECT_EQ(s->board.pending_count, 2);
}

TEST(StateCheck, OnlyTheEventsStillHeldAreLookedAt) {
    auto s = laid_out();
    // Cleared, or not written yet: never read before they are overwritten.
    s->trace.written = s->trace.cleared = 10;
    s->trace.events[9].kind = static_cast<TraceKind>(200);
    s->trace.events[10].kind = static_cast<TraceKind>(200);
    std::string what;
    EXPECT_TRUE(check_state(*s, kNow, &what)) << what;
    s->trace.written = 11;
    EXPECT_FALSE(check_state(*s, kNow, &what));
    EXPECT_EQ(what, "trace.events[].kind is 200");
}

TEST(StateCheck, EachFieldOutOfRangeIsNamed) {
    struct Case {
        std::function<void(MachineState&)> damage;
        const char* what;
    } cases[] = {
        {[](MachineState& s) { s.magic = 0; }, "magic is 0"},
        {[](MachineState& s) { s.version = 99; }, "version is 99"},
        {[](MachineState& s) { s.size = 12; }, "size is 12"},
        {[](MachineState& s) { s.board.fault = static_cast<BoardFault>(5); }, "board.fault is 5"},
        {[](MachineState& s) { s.board.stuck_line = board::kControlE | board::kControlRs; }, "board.stuck_line is 10"},
        {[](MachineState& s) { s.board.stuck_line = board::kControlDirection; }, "board.stuck_line is 32"},
        {[](MachineState& s) { s.board.fault = BoardFault::Stuck; }, "board.stuck_line is 0"},
        {[](MachineState& s) { s.board.latency_us = kMaxLatencyUs + 1; }, "board.latency_us is 60000001"},
        {[](MachineState& s) { s.board.lines = 0x10; }, "board.lines is 16"},
        {[](MachineState& s) { s.board.pending_count = 17; }, "board.pending_count is 17"},
        {[](MachineState& s) {
             s.board.pending_count = 1;
             s.board.pending[0] = PendingChange{kNow, 1, 0x03, 1};
         },
         "board.pending[].line is 3"},
        {[](MachineState& s) {
             s.board.pending_count = 1;
             s.board.pending[0] = PendingChange{kNow, 1, board::kControlE, 2};
         },
         "board.pending[].level is 2"},
        {[](MachineState& s) {
             s.board.pending_count = 1;
             s.board.pending[0] = PendingChange{kNow + kMaxLatencyUs * 1000ULL + 1, 1, board::kControlE, 1};
         },
         "board.pending[].due_ns is 65000000001"},
        {[](MachineState& s) { s.module.columns = 17; }, "module is 17x2"},
        {[](MachineState& s) { s.module.rom = static_cast<Rom>(2); }, "module.rom is 2"},
        {[](MachineState& s) { s.module.osc_khz = 0; }, "module.osc_khz is 0"},
        {[](MachineState& s) { s.module.osc_khz = kOscMaxKhz + 1; }, "module.osc_khz is 1001"},
        {[](MachineState& s) { set_byte(s.lcd.AC_cgram, 2); }, "lcd.AC_cgram is 2"},
        {[](MachineState& s) { set_byte(s.lcd.driving, 255); }, "lcd.driving is 255"},
        {[](MachineState& s) { s.lcd.AC = 0x80; }, "lcd.AC is 128"},
        {[](MachineState& s) {
             s.lcd.AC_cgram = true;
             s.lcd.AC = 0x40;
         },
         "lcd.AC is 64"},
        {[](MachineState& s) { s.lcd.shift = 80; }, "lcd.shift is 80"},
        {[](MachineState& s) { s.lcd.nibble_phase = 2; }, "lcd.nibble_phase is 2"},
        {[](MachineState& s) { s.lcd.nibble_latch = 0x10; }, "lcd.nibble_latch is 16"},
        {[](MachineState& s) { s.lcd.busy_until_ns = kNow + kPowerOnBusyNs + 1; }, "lcd.busy_until_ns is 5010000001"},
        {[](MachineState& s) {
             s.module.osc_khz = 135;  // a slow oscillator: twice as long a power-on busy time is good
             s.lcd.busy_until_ns = kNow + 2 * kPowerOnBusyNs + 1;
         },
         "lcd.busy_until_ns is 5020000001"},
        {[](MachineState& s) { s.trace.cleared = s.trace.written + 1; }, "trace.cleared is 1"},
        {[](MachineState& s) {
             s.trace.written = kTraceCapacity + 5;  // the ring full, its oldest held event at 5
             s.trace.events[5].kind = static_cast<TraceKind>(7);
         },
         "trace.events[].kind is 7"},
        {[](MachineState& s) {
             s.trace.written = 4;
             s.trace.events[3].kind = TraceKind::Instr;
             s.trace.events[3].a = 5;
         },
         "trace.events[].a is 5"},
        {[](MachineState& s) {
             s.trace.written = 1;
             s.trace.events[0].kind = TraceKind::Violation;
             s.trace.events[0].a = 4;
         },
         "trace.events[].a is 4"},
        {[](MachineState& s) {
             s.trace.written = 1;
             s.trace.events[0].kind = TraceKind::Line;
             s.trace.events[0].a = board::kControlE;
             s.trace.events[0].value = 2;
         },
         "trace.events[].value is 2"},
    };
    for (const Case& c : cases) {
        auto s = laid_out();
        c.damage(*s);
        std::string what;
        EXPECT_FALSE(check_state(*s, kNow, &what)) << c.what;
        EXPECT_EQ(what, c.what);
    }
}

}  // namespace
