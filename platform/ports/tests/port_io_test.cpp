// Port I/O through _inp and _outp: the grant, the simulated hardware shared
// by every process of the PC, the lock that a dead process cannot keep.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "child.h"
#include "conio.h"
#include "fresh_pc.h"
#include "pelmora/ports.h"
#include "windows.h"

using pelmora::testing::bin_program;
using pelmora::testing::Child;
using pelmora::testing::run;
using pelmora::testing::test_program;

class PortIo : public pelmora::testing::FreshPc {
protected:
    pelmora::testing::Run probe(const std::vector<std::string>& args) { return run(test_program("port_probe"), args); }
    pelmora::testing::Run pc(const std::vector<std::string>& args) { return run(bin_program("pelmora-pc"), args); }
};

TEST_F(PortIo, WithoutAGrantThePortInstructionEndsTheProcess) {
    auto r = probe({"inp-without-grant"});
    EXPECT_EQ(r.status, 128 + SIGILL);
    EXPECT_NE(r.output.find("port_probe - Application Error: error: The exception Privileged instruction."),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("(0xc0000096) occurred in the application"), std::string::npos) << r.output;
}

TEST_F(PortIo, TheDisplayKeepsWhatProcessesWroteIntoIt) {
    EXPECT_EQ(probe({"init"}).output, "ok\n");
    EXPECT_EQ(probe({"write", "B"}).output, "ok\n");
    EXPECT_EQ(probe({"write", "A"}).output, "ok\n");
    EXPECT_EQ(pc({"lcd", "text"}).output, "BA              \n                \n");
    auto trace = pc({"lcd", "trace", "--json"});
    EXPECT_NE(trace.output.find("\"kind\": \"instr\", \"value\": 48, \"bus\": 8}"), std::string::npos);
    EXPECT_NE(trace.output.find("\"kind\": \"data\", \"value\": 66, \"ram\": \"ddram\", \"addr\": 0}"), std::string::npos);
    EXPECT_EQ(trace.output.find("violation"), std::string::npos) << trace.output;
}

TEST_F(PortIo, ThePortSitsWhereThePlugAndPlayDataPutsIt) {
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0\\LogConf";
    ASSERT_EQ(pc({"reg", "add", key, "/v", "AllocConfig", "/t", "REG_RESOURCE_LIST", "/d",
                  "010000000100000000000000010001000100000001010500780200000000000008000000", "/f"})
                  .status,
              0);
    EXPECT_EQ(probe({"inp", "0x279"}).output, "144\n");  // status: E low, power off
    EXPECT_EQ(probe({"inp", "0x379"}).output, "255\n");  // nothing there now
    // And without any LPT1, the port is simply not there.
    ASSERT_EQ(pc({"reg", "delete", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401", "/f"}).status, 0);
    EXPECT_EQ(probe({"inp", "0x279"}).output, "255\n");
}

TEST_F(PortIo, EveryAccessOfManyProcessesIsTraced) {
    constexpr int kAccessesEach = 3000;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(std::make_unique<Child>(test_program("port_probe"),
                                                   std::vector<std::string>{"hammer", std::to_string(kAccessesEach / 2)}));
    for (auto& c : children) {
        EXPECT_EQ(c->read_line(), "ok");
        EXPECT_EQ(c->wait(), 0);
    }
    auto state = pc({"lcd", "state"});
    EXPECT_NE(state.output.find("\"trace_events\":" + std::to_string(3 * kAccessesEach) + "}"), std::string::npos)
        << state.output.substr(state.output.size() - 80);
}

TEST_F(PortIo, AProcessKilledHoldingTheLockLeavesNothingLocked) {
    {
        Child holder(test_program("port_probe"), {"lock-and-die"});
        EXPECT_EQ(holder.read_line(), "holding");
        EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    }
    auto start = std::chrono::steady_clock::now();
    Child after(test_program("port_probe"), {"inp", "0x379"});
    EXPECT_EQ(after.read_line(), "144");
    EXPECT_EQ(after.wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(PortIo, ThePcsBackendIsChosenByItsSetting) {
    EXPECT_EQ(pc({"ports"}).output, "sim\n");
    for (const char* bad : {"bogus", "ppdev:", "ppdev:relative", "SIM"}) EXPECT_EQ(pc({"ports", bad}).status, 2) << bad;
    // A device that is no parallel port: the port reads as absent, and says why.
    ASSERT_EQ(pc({"ports", "ppdev:/dev/null"}).status, 0);
    EXPECT_EQ(pc({"ports"}).output, "ppdev:/dev/null\n");
    auto r = probe({"inp", "0x379"});
    EXPECT_NE(r.output.find("the parallel port /dev/null cannot be used"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 4), "255\n");
    ASSERT_EQ(pc({"ports", "sim"}).status, 0);
    EXPECT_EQ(probe({"inp", "0x379"}).output, "144\n");
}

TEST_F(PortIo, GrantsAreCounted) {
    EXPECT_FALSE(pelmora::ports::port_io_granted());
    pelmora::ports::grant_port_io();
    pelmora::ports::grant_port_io();
    pelmora::ports::revoke_port_io();
    EXPECT_TRUE(pelmora::ports::port_io_granted());
    EXPECT_EQ(_inp(0x379), 0x90);
    EXPECT_EQ(_outp(0x378, 0x1A5), 0x1A5);
    EXPECT_EQ(_inp(0x378), 0xA5);
    pelmora::ports::revoke_port_io();
    EXPECT_FALSE(pelmora::ports::port_io_granted());
}
