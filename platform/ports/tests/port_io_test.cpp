// Port I/O through _inp and _outp: the grant, the simulated hardware shared
// by every process of the PC, the lock that a dead process cannot keep.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "child.h"
#include "conio.h"
#include "fresh_pc.h"
#include "pelmora/alloc_config.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "pelmora/reg_file.h"
#include "pelmora/registry_store.h"
#include "ppdev_fixture.h"
#include "windows.h"

using pelmora::sim::TraceEvent;
using pelmora::sim::TraceKind;
using pelmora::testing::Child;
using pelmora::testing::run;
using pelmora::testing::test_program;

class PortIo : public pelmora::testing::FreshPc {
protected:
    pelmora::testing::Run probe(const std::vector<std::string>& args) { return run(test_program("port_probe"), args); }
    // The values written to the control register, as the hardware traced them.
    static std::vector<int> control_writes(pelmora::testing::SimulatedHardware& hardware) {
        std::vector<int> written;
        for (const TraceEvent& e : hardware.trace())
            if (e.kind == TraceKind::Io && e.a == 1 && e.port == 0x37A) written.push_back(e.value);
        return written;
    }
};

// Whether the trace holds an event of that kind, value and a (the bus width,
// the RAM, the direction...) and, for data, address.
bool traced(const std::vector<TraceEvent>& trace, TraceKind kind, uint8_t value, uint8_t a, uint8_t addr = 0) {
    return std::any_of(trace.begin(), trace.end(), [&](const TraceEvent& e) {
        return e.kind == kind && e.value == value && e.a == a && e.addr == addr;
    });
}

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
    auto hardware = pelmora::testing::pc_hardware();
    EXPECT_EQ(hardware.text(), "BA              \n                \n");
    auto trace = hardware.trace();
    EXPECT_TRUE(traced(trace, TraceKind::Instr, 0x30, 8));        // function set, on the 8-bit bus
    EXPECT_TRUE(traced(trace, TraceKind::Data, 'B', 0, 0));       // into DDRAM at 0
    EXPECT_FALSE(std::any_of(trace.begin(), trace.end(), [](const TraceEvent& e) { return e.kind == TraceKind::Violation; }));
}

TEST_F(PortIo, ThePortSitsWhereThePlugAndPlayDataPutsIt) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0\\LogConf", &key),
              ERROR_SUCCESS);
    std::string at_0x278 = pelmora::pnp::resource_list({pelmora::pnp::io_port_range(0x278, 8, true)});
    ASSERT_EQ(RegSetValueExA(key, "AllocConfig", 0, REG_RESOURCE_LIST, reinterpret_cast<const BYTE*>(at_0x278.data()),
                             static_cast<DWORD>(at_0x278.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(probe({"inp", "0x279"}).output, "144\n");  // status: E low, power off
    EXPECT_EQ(probe({"inp", "0x379"}).output, "255\n");  // nothing there now
    // And without any LPT1, the port is simply not there.
    pelmora::registry::Key machine, printers;
    ASSERT_EQ(pelmora::registry::root_key(pelmora::registry::Root::LocalMachine, &machine), ERROR_SUCCESS);
    ASSERT_EQ(pelmora::registry::open_key(machine, "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401", &printers), ERROR_SUCCESS);
    ASSERT_EQ(pelmora::registry::delete_tree(printers), ERROR_SUCCESS);
    EXPECT_EQ(probe({"inp", "0x279"}).output, "255\n");
}

// A key nested as deep as keys go, ahead of the printer port, does not keep
// the Plug-and-Play walk from finding the port.
TEST_F(PortIo, ThePortIsFoundPastAKeyNestedAsDeepAsKeysGo) {
    std::string chain = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\Chain";  // level 5
    for (int level = 6; level <= 512; ++level) chain += "\\c";
    std::string error;
    ASSERT_EQ(pelmora::regfile::import_file("REGEDIT4\r\n\r\n[" + chain + "]\r\n", &error), ERROR_SUCCESS) << error;
    EXPECT_EQ(probe({"inp", "0x379"}).output, "144\n");  // status: E low, power off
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
    auto state = pelmora::testing::pc_hardware().state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->trace.written - state->trace.cleared, 3u * kAccessesEach);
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

// What another process's port instructions reach is what the setting names,
// the simulator when it names none.
TEST_F(PortIo, ThePcsBackendIsChosenByItsSetting) {
    for (const char* bad : {"bogus", "ppdev:", "ppdev:relative", "SIM"}) EXPECT_FALSE(pelmora::ports::valid_backend_name(bad)) << bad;
    for (const char* good : {"sim", "ioperm", "ppdev:/dev/parport0"}) EXPECT_TRUE(pelmora::ports::valid_backend_name(good)) << good;
    EXPECT_FALSE(pelmora::pc::setting("ports").has_value());
    std::string missing = std::filesystem::path(pc_dir()).parent_path().string() + "/missing";
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ppdev:" + missing), ERROR_SUCCESS);
    auto r = probe({"inp", "0x379"});
    EXPECT_EQ(r.output.rfind("port_probe: the parallel port cannot be used: " + missing, 0), 0u) << r.output;
    ASSERT_EQ(pelmora::pc::erase_setting("ports"), ERROR_SUCCESS);
    EXPECT_EQ(probe({"inp", "0x379"}).output, "144\n");
}

TEST_F(PortIo, OnlyAParallelPortNodeIsTakenForPpdev) {
    std::string scratch = std::filesystem::path(pc_dir()).parent_path().string();
    std::ofstream(scratch + "/file") << "not a device\n";
    struct Case {
        std::string path;
        std::string reason;
    } refused[] = {
        {scratch + "/missing", scratch + "/missing does not exist (No such file or directory); load the ppdev driver"},
        {scratch + "/file", scratch + "/file is no character device, so no parallel port"},
        {"/dev/null", "/dev/null is a device of another driver (major 1, mem), not a parallel port of ppdev (major 99"},
    };
    for (const auto& c : refused) {
        std::string refusal = pelmora::ports::ppdev_node_refusal(c.path);
        EXPECT_EQ(refusal.rfind(c.reason, 0), 0u) << refusal;
    }
    // A node of ppdev's with no port behind it (and, here, no driver): taken,
    // though why it cannot be used now is told; the port then cannot be
    // used, which every access says.
    std::string node = scratch + "/parport15";
    if (!pelmora::testing::make_node(node, pelmora::testing::kPpdevMajor, 15)) GTEST_SKIP() << "mknod needs root";
    EXPECT_EQ(pelmora::ports::ppdev_node_refusal(node), "");
    std::string problem = pelmora::ports::ppdev_access_problem(node);
    EXPECT_EQ(problem.rfind(node + ": ", 0), 0u) << problem;
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ppdev:" + node), ERROR_SUCCESS);
    auto r = probe({"io", "in:0x37A", "out:0x378=1", "in:0x100"});
    std::string why = r.output.substr(0, r.output.find('\n') + 1);
    EXPECT_EQ(why.rfind("port_probe: the parallel port cannot be used: " + node + ": ", 0), 0u) << r.output;
    EXPECT_TRUE(why.find("modprobe ppdev") != std::string::npos || why.find("no parallel port sits behind it") != std::string::npos)
        << why;
    // Said once; a port where nothing sits is no failure.
    EXPECT_EQ(r.output.substr(why.size()), "255 error 55\nok error 55\n255\n");
}

// The node is judged by the descriptor opened, not by its path: a link
// flipped between a ppdev node and /dev/null as fast as the kernel lets it
// never hands out /dev/null (nor sends it a ppdev call).
TEST_F(PortIo, APpdevNodeIsJudgedByWhatWasOpened) {
    std::string scratch = std::filesystem::path(pc_dir()).parent_path().string();
    std::string node = scratch + "/parport15", link = scratch + "/port", next = scratch + "/port.next";
    if (!pelmora::testing::make_node(node, pelmora::testing::kPpdevMajor, 15)) GTEST_SKIP() << "mknod needs root";
    ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (bool to_null = true; !done; to_null = !to_null) {
            unlink(next.c_str());
            if (symlink(to_null ? "/dev/null" : node.c_str(), next.c_str()) == 0) rename(next.c_str(), link.c_str());
        }
    });
    int handed_out = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        int error = 0;
        std::string why;
        int fd = pelmora::ports::open_ppdev_node(link, &error, &why);
        if (fd >= 0) {
            ++handed_out;  // no ppdev driver answers parport15 here: only /dev/null opens
            close(fd);
        } else if (why.find("is a device of another driver (major 1, mem)") != std::string::npos) {
            ++refused;
        }
    }
    done = true;
    flipper.join();
    EXPECT_EQ(handed_out, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(PortIo, APpdevPortAnswersFromThePortsOwnRegisters) {
    std::string scratch = std::filesystem::path(pc_dir()).parent_path().string();
    pelmora::testing::PpdevStandIn port(scratch);
    if (!port.made()) GTEST_SKIP() << "mknod needs root";
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ppdev:" + port.node()), ERROR_SUCCESS);
    // The claim leaves the kernel's idle lines, 0x0C, and the data lines
    // driven; then the control register reads what was last written to it,
    // the direction included, and a line level that stays is not written.
    EXPECT_EQ(probe({"io", "in:0x37A", "out:0x37A=0x2D", "in:0x37A", "out:0x37A=0x0D", "in:0x37A", "out:0x37A=0x0D",
                     "out:0x378=0xA5", "in:0x378"})
                  .output,
              "12\nok\n45\nok\n13\nok\nok\n165\n");
    pelmora::testing::SimulatedHardware hardware(port.hardware_folder());
    EXPECT_EQ(control_writes(hardware), (std::vector<int>{0x0C, 0x2C, 0x2D, 0x0D}));
    // The register outlasts the process; the next claim sets the idle lines again.
    auto state = hardware.state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->port.control, 0x0D);
    EXPECT_EQ(probe({"io", "in:0x37A"}).output, "12\n");
}

// On a port with an IRQ the claim enables it, bit 4, which drives no pin:
// the kernel's copy of the lines leaves it out, and it stays on the wire.
TEST_F(PortIo, APpdevPortWithAnIrqKeepsItsEnableBitOutOfTheLines) {
    std::string scratch = std::filesystem::path(pc_dir()).parent_path().string();
    pelmora::testing::PpdevStandIn port(scratch);
    if (!port.made()) GTEST_SKIP() << "mknod needs root";
    port.set_irq("7");
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ppdev:" + port.node()), ERROR_SUCCESS);
    EXPECT_EQ(probe({"io", "in:0x37A", "out:0x37A=0x2D", "in:0x37A", "out:0x37A=0x0D", "in:0x37A"}).output,
              "12\nok\n45\nok\n13\n");
    pelmora::testing::SimulatedHardware hardware(port.hardware_folder());
    EXPECT_EQ(control_writes(hardware), (std::vector<int>{0x1C, 0x3C, 0x3D, 0x1D}));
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
