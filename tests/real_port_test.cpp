// pelmora on a real parallel port through ppdev, the kernel's driver played
// by the stand-in for a node made with mknod: runs in a row keep the display
// powered and showing, each run changes the lines its switch asks for, and a
// port that cannot be used ends the run with exit 3, never blaming the board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>

#include "child.h"
#include "pc_program.h"
#include "pelmora/pc.h"
#include "ppdev_fixture.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;
using pelmora::testing::test_program;

namespace {

constexpr const char* kNoPort = "Pelmora: warning: Nejde otevřít LPT1 port!\n";

class RealPort : public pelmora::testing::EndToEndPc {
protected:
    void SetUp() override {
        EndToEndPc::SetUp();
        scratch_ = std::filesystem::path(pc_dir()).parent_path().string();
        port_ = std::make_unique<pelmora::testing::PpdevStandIn>(scratch_);
        if (!port_->made()) GTEST_SKIP() << "mknod needs root";
        ASSERT_EQ(pc({"ports", "ppdev:" + port_->node()}).status, 0);
        ASSERT_EQ(pc({"clock", "rate", "100"}).status, 0);  // /i's ten seconds in a tenth
    }
    void TearDown() override {
        port_.reset();
        EndToEndPc::TearDown();
    }
    // pelmora-pc on the stand-in's hardware (lcd text, trace, board...).
    pelmora::testing::Run hardware(const std::vector<std::string>& args) {
        return pelmora::testing::pelmora_pc_in(port_->hardware_folder(), args);
    }
    pelmora::testing::Run pelmora(const std::vector<std::string>& args) {
        hardware({"lcd", "trace", "--clear"});
        return run(bin_program("pelmora"), args);
    }
    std::string shown() { return hardware({"lcd", "text"}).output; }
    std::string events(const char* kind) {
        std::string out, trace = hardware({"lcd", "trace", "--json"}).output;
        std::regex event("\"kind\": \"" + std::string(kind) + "\"[^\\n]*");
        for (auto it = std::sregex_iterator(trace.begin(), trace.end(), event); it != std::sregex_iterator(); ++it)
            out += it->str() + "\n";
        return out;
    }

    std::string scratch_;
    std::unique_ptr<pelmora::testing::PpdevStandIn> port_;
};

// The control values written to port 890 since the trace was cleared, a
// value written again in a row counted once.
std::vector<int> control_writes(const std::string& raw_trace) {
    std::vector<int> out;
    std::regex write("\"dir\": \"out\", \"port\": 890, \"value\": (\\d+)");
    for (auto it = std::sregex_iterator(raw_trace.begin(), raw_trace.end(), write); it != std::sregex_iterator(); ++it) {
        int value = std::stoi((*it)[1]);
        if (out.empty() || out.back() != value) out.push_back(value);
    }
    return out;
}

TEST_F(RealPort, RunsInARowKeepTheDisplayPoweredAndShowingWhatTheyWrote) {
    auto init = pelmora({"/i"});
    EXPECT_EQ(init.status, 0) << init.output;
    std::string power = events("power");
    EXPECT_EQ(power.substr(power.rfind("\"on\"")), "\"on\": true}\n") << power;  // /i's reset ends powered
    struct Case {
        std::vector<std::string> args;
        const char* first_line;
    } cases[] = {
        {{"/s", "ahoj"}, "ahoj            \n"},
        {{"/ch"}, "ahoj            \n"},
        {{"/m"}, " hoj            \n"},
        {{"/cr", "12"}, "Cr:12   "},
    };
    for (const auto& c : cases) {
        auto r = pelmora(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.output;
        EXPECT_EQ(r.output, "") << c.args[0];
        EXPECT_EQ(shown().rfind(c.first_line, 0), 0u) << c.args[0] << "\n" << shown();
        EXPECT_EQ(events("power"), "") << c.args[0];  // the power line never dropped
        EXPECT_EQ(events("violation"), "") << c.args[0];
    }
    EXPECT_NE(hardware({"lcd", "show"}).output.find("power on, display on"), std::string::npos);
}

TEST_F(RealPort, EachRunChangesTheLinesItsSwitchAsksFor) {
    // The same switch on the simulated port, started from the lines a claim
    // leaves (0x0C), is the measure: the port writes what the tool wrote,
    // the claim's idle lines first.
    const std::vector<std::vector<std::string>> switches = {
        {"/i"}, {"/ch"}, {"/s", "ab"}, {"/cr", "7"}, {"/m"}, {"/Power_0"}, {"/Power_1"}, {"/wc", "12"}, {"/h"},
    };
    std::string node = port_->node();
    for (const auto& args : switches) {
        ASSERT_EQ(pc({"ports", "sim"}).status, 0);
        ASSERT_EQ(run(test_program("port_probe"), {"io", "out:0x37A=0x0C"}).output, "ok\n");
        pc({"lcd", "trace", "--clear"});
        ASSERT_EQ(run(bin_program("pelmora"), args).status, 0) << args[0];
        std::vector<int> expected = control_writes(pc({"lcd", "trace", "--raw"}).output);
        expected.insert(expected.begin(), 0x0C);

        ASSERT_EQ(pc({"ports", "ppdev:" + node}).status, 0);
        auto r = pelmora(args);
        EXPECT_EQ(r.status, 0) << args[0] << r.output;
        EXPECT_EQ(control_writes(hardware({"lcd", "trace", "--raw"}).output), expected) << args[0];
    }
}

TEST_F(RealPort, APortThatCannotBeOpenedEndsTheRunWithExit3AndSaysWhy) {
    // The PC keeps its node; what stands there changes.
    const std::string node = port_->node();
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"missing", [] {}, node + " does not exist (No such file or directory); load the ppdev driver (modprobe ppdev)"},
        {"a file", [&] { std::ofstream(node) << "x"; }, node + " is no character device, so no parallel port"},
        {"another driver's", [&] { pelmora::testing::make_node(node, 1, 3); },
         node + " is a device of another driver (major 1, mem), not a parallel port of ppdev"},
        // Without the stand-in nothing answers ppdev's number here.
        {"without its driver", [&] {
             pelmora::testing::make_node(node, pelmora::testing::kPpdevMajor, 15);
             unsetenv("PELMORA_PPDEV_STANDIN");
         },
         node + ": "},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(node);
        c.make();
        auto r = pelmora({"/s", "x"});
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_EQ(r.output.rfind("pelmora: the parallel port cannot be used: " + c.why, 0), 0u) << c.what << "\n" << r.output;
        EXPECT_EQ(r.output.substr(r.output.find('\n') + 1), kNoPort) << c.what;
        EXPECT_EQ(pc({"sc", "query", "Giveio.sys"}).status, 1) << c.what;  // port access given back
    }
    EXPECT_EQ(hardware({"lcd", "trace", "--raw"}).output, "");
}

TEST_F(RealPort, APortThatFailsACallEndsTheRunWithExit3NeverBlamingTheBoard) {
    const std::string node = port_->node();
    struct Case {
        const char* modes;
        const char* failing;
        std::vector<std::string> args;
        std::string why;
        bool reached;  // the port's lines changed before the failure
    } cases[] = {
        {"PCSPP,COMPAT", "", {"/s", "x"},
         node + " cannot switch its data lines to input, which the display's reads need; set the port to bidirectional "
                "(PS/2), EPP or ECP mode in the firmware setup",
         false},
        {"PCSPP,TRISTATE", "PPCLAIM", {"/s", "x"}, node + ": PPCLAIM failed: Input/output error", false},
        {"PCSPP,TRISTATE", "PPDATADIR", {"/ch"}, node + ": PPDATADIR failed: Input/output error", false},
        {"PCSPP,TRISTATE", "PPRSTATUS", {"/Power_1"}, node + ": PPRSTATUS failed: Input/output error", true},
        {"PCSPP,TRISTATE", "PPWDATA", {"/s", "x"}, node + ": PPWDATA failed: Input/output error", true},
    };
    for (const auto& c : cases) {
        port_->set_modes(c.modes);
        port_->fail(c.failing);
        auto r = pelmora(c.args);
        EXPECT_EQ(r.status, 3) << c.failing;
        EXPECT_EQ(r.output, "pelmora: the parallel port cannot be used: " + c.why + "\n" + kNoPort) << c.failing;
        std::string raw = hardware({"lcd", "trace", "--raw"}).output;
        // Only the kernel's claim, or the lines the switch had changed.
        EXPECT_EQ(control_writes(raw).size() > 1, c.reached) << c.failing << "\n" << raw;
        EXPECT_EQ(pc({"sc", "query", "Giveio.sys"}).status, 1) << c.failing;
    }
}

class IopermPort : public pelmora::testing::EndToEndPc {};

// Chosen without the right to the port instructions, ioperm is refused at
// once, with the reason and the ways out; the PC keeps its backend.
TEST_F(IopermPort, OnlyAProcessThatMayUseThePortInstructionsChoosesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "the refusal is shown by dropping root's CAP_SYS_RAWIO";
    auto r = run("/usr/bin/setpriv", {"--inh-caps=-sys_rawio", "--bounding-set=-sys_rawio", bin_program("pelmora-pc"),
                                      "ports", "ioperm"});
    EXPECT_EQ(r.status, 1);
    // Without the capability (or on a kernel built without ioperm, which
    // says so instead), with the way out.
    std::string need_root = "Operation not permitted; the port instructions need root (CAP_SYS_RAWIO): set up root's "
                            "own PC with sudo pelmora-pc ports ioperm, or take the port through ppdev as yourself: "
                            "pelmora-pc ports use parportN; the PC keeps sim\n";
    std::string no_ioperm = "Function not implemented; this kernel was built without it; take the port through "
                            "ppdev: pelmora-pc ports use parportN; the PC keeps sim\n";
    const std::string refused = "pelmora-pc: ioperm refuses port 0x378: ";
    EXPECT_TRUE(r.output == refused + need_root || r.output == refused + no_ioperm) << r.output;
    EXPECT_EQ(pc({"ports"}).output, "sim\n");
}

TEST_F(IopermPort, APortThatIopermRefusesEndsTheRunWithExit3) {
    // Set as the PC keeps it, as root set it where ioperm works; pelmora-pc
    // itself refuses it where it cannot be used.
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ioperm"), 0);
    // Root is allowed the port instructions: without CAP_SYS_RAWIO it is not.
    auto r = geteuid() == 0 ? run("/usr/bin/setpriv", {"--inh-caps=-sys_rawio", "--bounding-set=-sys_rawio",
                                                        bin_program("pelmora"), "/s", "x"})
                            : run(bin_program("pelmora"), {"/s", "x"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output.rfind("pelmora: the parallel port cannot be used: ioperm refuses port 0x37A: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("take the port through ppdev instead: pelmora-pc ports use parportN\n"), std::string::npos);
    EXPECT_EQ(r.output.substr(r.output.find('\n') + 1), kNoPort);
}

}  // namespace
