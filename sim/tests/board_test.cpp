// The interface board: each line acknowledged as the wiring table says, and
// each fault mode as a host meets it.
#include <gtest/gtest.h>

#include "board/wiring.h"
#include "lcd_host.h"
#include "virtual_port.h"

using namespace pelmora::sim;
namespace board = pelmora::board;
using pelmora::sim::testing::LcdHost;
using pelmora::sim::testing::VirtualPort;

namespace {

void set_fault(VirtualPort& port, BoardFault fault, uint8_t dead = 0, uint8_t stuck = 0, uint32_t latency_us = 20) {
    port.state().board.fault = fault;
    port.state().board.dead_status = dead;
    port.state().board.stuck_line = stuck;
    port.state().board.latency_us = latency_us;
}

TEST(Board, AcknowledgesEachLineOnItsStatusBit) {
    VirtualPort port;
    LcdHost host(port, VirtualPort::kBase);
    constexpr uint16_t status = VirtualPort::kBase + 1;
    EXPECT_EQ(port.in(status), 0x90);  // E low and power off read 1
    ASSERT_TRUE(host.power_on());
    EXPECT_EQ(port.in(status), 0x80);
    ASSERT_TRUE(host.bsf_rs());
    EXPECT_EQ(port.in(status), 0xA0);
    ASSERT_TRUE(host.bsf_rw());
    EXPECT_EQ(port.in(status), 0xE0);
    ASSERT_TRUE(host.bsf_e());
    EXPECT_EQ(port.in(status), 0x60);
    // The control bits outside each change stay as they were.
    port.out(VirtualPort::kBase + 2, static_cast<uint8_t>(port.in(VirtualPort::kBase + 2) | 0xD0));
    ASSERT_TRUE(host.bcf_e());
    EXPECT_EQ(port.in(VirtualPort::kBase + 2) & 0xD0, 0xD0);
    // A change is carried out after the board's latency, not at once.
    port.out(VirtualPort::kBase + 2, static_cast<uint8_t>(port.in(VirtualPort::kBase + 2) | 0x02));
    EXPECT_EQ(port.in(status) & 0x80, 0x80);
    port.wait_ms(0.02);
    EXPECT_EQ(port.in(status) & 0x80, 0x00);
}

TEST(Board, AnAcknowledgementAlreadyThereCostsOneWaitAndOnePoll) {
    VirtualPort port;
    LcdHost host(port, VirtualPort::kBase);
    ASSERT_TRUE(host.bcf_e());  // E is already low
    EXPECT_EQ(host.polls(), 1);
}

struct FaultCase {
    const char* name;
    BoardFault fault;
    uint8_t dead, stuck;
    uint32_t latency_us;
    // Which of bsf_e, bcf_e, bsf_rs, bcf_rs, bsf_rw, bcf_rw, power_on, power_off succeed.
    bool ok[8];
};

TEST(Board, FaultModes) {
    const FaultCase cases[] = {
        {"ok", BoardFault::Ok, 0, 0, 20, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"dead:0x00", BoardFault::Dead, 0x00, 0, 20, {1, 0, 0, 1, 0, 1, 1, 0}},
        {"dead:0xF0", BoardFault::Dead, 0xF0, 0, 20, {0, 1, 1, 0, 1, 0, 0, 1}},
        {"slow:5", BoardFault::Slow, 0, 0, 5000, {1, 1, 1, 1, 1, 1, 1, 1}},
        // Each change is still on its way; the undoing one finds the old level standing.
        {"slow:300", BoardFault::Slow, 0, 0, 300000, {0, 1, 0, 1, 0, 1, 0, 1}},
        {"stuck:rs", BoardFault::Stuck, 0, board::kControlRs, 20, {1, 1, 0, 1, 1, 1, 1, 1}},
        {"stuck:power", BoardFault::Stuck, 0, board::kControlPower, 20, {1, 1, 1, 1, 1, 1, 0, 1}},
        {"unplugged", BoardFault::Unplugged, 0, 0, 20, {1, 0, 1, 0, 1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        VirtualPort port;
        set_fault(port, c.fault, c.dead, c.stuck, c.latency_us);
        LcdHost host(port, VirtualPort::kBase);
        // Each primitive from the state where its change is a change.
        bool got[8] = {host.bsf_e(), host.bcf_e(), host.bsf_rs(), host.bcf_rs(),
                       host.bsf_rw(), host.bcf_rw(), host.power_on(), host.power_off()};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.ok[i]) << c.name << " primitive " << i;
    }
}

TEST(Board, SlowBoardIsAcknowledgedAfterItsTimeAndUnpluggedReadsNothing) {
    VirtualPort port;
    set_fault(port, BoardFault::Slow, 0, 0, 5000);
    LcdHost host(port, VirtualPort::kBase);
    ASSERT_TRUE(host.bsf_e());
    EXPECT_EQ(host.polls(), 5);

    VirtualPort unplugged;
    set_fault(unplugged, BoardFault::Unplugged);
    EXPECT_EQ(unplugged.in(VirtualPort::kBase + 1), 0x7F);
    unplugged.out(VirtualPort::kBase + 2, 0x20);  // data lines as inputs
    EXPECT_EQ(unplugged.in(VirtualPort::kBase), 0xFF);
}

TEST(Board, PortRegistersAndTheRestOfTheIoSpace) {
    VirtualPort port;
    port.out(VirtualPort::kBase, 0x5A);
    EXPECT_EQ(port.in(VirtualPort::kBase), 0x5A);  // driven: the latch
    port.out(VirtualPort::kBase + 2, 0x20);
    EXPECT_EQ(port.in(VirtualPort::kBase), 0xF0);  // inputs: DB0-DB3 unwired, DB4-DB7 pulled up
    EXPECT_EQ(port.in(VirtualPort::kBase + 2), 0x20);
    for (uint16_t other : {0x278, 0x3F8, 0x37B, 0x778, 0x80}) EXPECT_EQ(port.in(other), 0xFF) << other;
}

TEST(Board, PortAndDisplayDrivingTheLinesAtOnceIsAViolation) {
    VirtualPort port;
    LcdHost host(port, VirtualPort::kBase);
    ASSERT_TRUE(host.initialise(2));
    port.clear_trace();
    // RW high with the port still driving, then E: both drive DB4-DB7.
    uint16_t control = VirtualPort::kBase + 2;
    port.out(control, static_cast<uint8_t>(port.in(control) & ~0x20));
    port.out(control, static_cast<uint8_t>(port.in(control) | 0x01));
    port.wait_ms(1);
    port.out(control, static_cast<uint8_t>(port.in(control) | 0x02));
    port.wait_ms(1);
    port.in(VirtualPort::kBase + 1);
    auto v = port.events(TraceKind::Violation);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].second, static_cast<int>(Violation::BusContention));
}

}  // namespace
