// The machine on a clock of the test's own: waits cost nothing, and a test
// can run the host faster than the tool to catch the display busy.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lcd_host.h"
#include "sim/display_view.h"
#include "sim/machine.h"

namespace pelmora::sim::testing {

class VirtualPort : public PortAccess {
public:
    static constexpr uint16_t kBase = 0x378;

    VirtualPort() : state_(std::make_unique<MachineState>()) {
        Machine::initialise(*state_, 0);
        state_->port.base = kBase;
        t_ = 1'000'000'000;  // a second after the PC came up
    }
    uint8_t in(uint16_t port) override { return Machine(*state_, 1).in(port, t_); }
    void out(uint16_t port, uint8_t value) override { Machine(*state_, 1).out(port, value, t_); }
    void wait_ms(double ms) override { t_ += static_cast<uint64_t>(ms * 1e6 * speed_); }

    // 0.01 makes every wait a hundredth of what the host asks; 0 makes the
    // host's waits free, so that a test sets the time with pass_us alone.
    void set_speed(double speed) { speed_ = speed; }
    void pass_us(double us) { t_ += static_cast<uint64_t>(us * 1e3); }
    MachineState& state() { return *state_; }
    uint64_t now() const { return t_; }
    std::string line(int row) {
        Machine(*state_, 1).advance(t_);
        std::string out;
        auto lines = visible_lines(*state_);
        for (char32_t c : lines.at(row)) out += utf8(c);
        return out;
    }
    // The trace events of one kind, as (value, a) pairs.
    std::vector<std::pair<int, int>> events(TraceKind kind) const {
        std::vector<std::pair<int, int>> out;
        for (uint64_t i = state_->trace.cleared; i < state_->trace.written; ++i) {
            const TraceEvent& e = state_->trace.events[i % kTraceCapacity];
            if (e.kind == kind) out.emplace_back(e.value, e.a);
        }
        return out;
    }
    void clear_trace() { state_->trace.cleared = state_->trace.written; }

private:
    std::unique_ptr<MachineState> state_;
    uint64_t t_;
    double speed_ = 1.0;
};

// A display brought up as the tool does it, its trace cleared.
class DisplayTest : public ::testing::Test {
protected:
    VirtualPort port;
    LcdHost host{port, VirtualPort::kBase};

    void SetUp() override {
        ASSERT_TRUE(host.initialise());
        port.clear_trace();
    }
};

}  // namespace pelmora::sim::testing
