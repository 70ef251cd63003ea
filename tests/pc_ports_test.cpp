// pelmora-pc ports detect and ports use on the machine's parallel ports. The
// kernel's port tree and device nodes are fixtures, in a mount namespace of
// their own: a fixture folder bound onto /proc/sys/dev, a tmpfs on /dev.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "child.h"
#include "pc_program.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "ppdev_fixture.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;
using pelmora::testing::test_program;

namespace {

namespace fs = std::filesystem;

class PcPorts : public pelmora::testing::EndToEndPc {
protected:
    void SetUp() override {
        EndToEndPc::SetUp();
        scratch_ = fs::path(pc_dir()).parent_path().string();
        if (run("/usr/bin/unshare", {"-m", "true"}).status != 0) GTEST_SKIP() << "a mount namespace needs root";
        fs::create_directories(scratch_ + "/dev");
        // The kernel's drivers of character devices: ppdev loaded.
        std::ofstream(scratch_ + "/devices") << "Character devices:\n  1 mem\n 99 ppdev\n\nBlock devices:\n  7 loop\n";
    }

    // A port as the kernel's parport driver lists it, and its ppdev node.
    void add_port(const std::string& name, const char* base_addr, int irq, int dma, const char* modes, bool node) {
        fs::path folder = fs::path(scratch_) / "dev/parport" / name;
        fs::create_directories(folder);
        std::ofstream(folder / "base-addr") << base_addr << "\n";
        std::ofstream(folder / "irq") << irq << "\n";
        std::ofstream(folder / "dma") << dma << "\n";
        std::ofstream(folder / "modes") << modes << "\n";
        if (node) nodes_ += " && mknod -m 600 /dev/" + name + " c 99 " + name.substr(7);
    }
    // The kernel's parport driver loaded, with no port found yet.
    void load_driver() { fs::create_directories(fs::path(scratch_) / "dev/parport/default"); }

    // A program run on the machine the fixtures make. PELMORA_TEST_PRELOAD is
    // preloaded into it alone, not into the tools that make the machine: they
    // are built otherwise (not under the sanitizers, for one).
    pelmora::testing::Run on_machine(const std::string& program, const std::vector<std::string>& args) {
        std::string setup = "mount --bind " + scratch_ + "/dev /proc/sys/dev && mount --bind " + scratch_ +
                            "/devices /proc/devices && mount -t tmpfs none /dev"
                            " && mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/urandom c 1 9" + nodes_ +
                            " && exec env LD_PRELOAD=\"$PELMORA_TEST_PRELOAD\" \"$0\" \"$@\"";
        std::vector<std::string> command = {"-m", "/bin/sh", "-c", setup, program};
        command.insert(command.end(), args.begin(), args.end());
        return run("/usr/bin/unshare", command);
    }
    pelmora::testing::Run pc_on_machine(const std::vector<std::string>& args) {
        return on_machine(bin_program("pelmora-pc"), args);
    }
    std::string alloc_config() {
        std::string shown = pc({"reg", "query", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0\\LogConf",
                                "/v", "AllocConfig"})
                                .output;
        size_t at = shown.find("REG_RESOURCE_LIST    ");
        return at == std::string::npos ? shown : shown.substr(at + 21, shown.find('\n', at) - at - 21);
    }

    std::string scratch_, nodes_;
};

TEST_F(PcPorts, DetectListsThePortsTheKernelKnows) {
    add_port("parport0", "888\t1912", 7, 3, "PCSPP,TRISTATE,COMPAT,EPP,ECP,DMA", true);
    add_port("parport1", "59392\t0", -1, -1, "PCSPP,TRISTATE,COMPAT", false);
    add_port("parport2", "632\t0", 5, -1, "PCSPP", true);
    load_driver();
    auto r = pc_on_machine({"ports", "detect"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              "NAME      NODE           BASE     IRQ   DMA   MODES\n"
              "parport0  /dev/parport0  0x378    7     3     PCSPP,TRISTATE,COMPAT,EPP,ECP,DMA\n"
              "parport1  -              0xe800   none  none  PCSPP,TRISTATE,COMPAT\n"
              "parport2  /dev/parport2  0x278    5     none  PCSPP\n"
              "\n"
              "parport1 has no device node: load the ppdev driver (modprobe ppdev).\n"
              "parport2 cannot switch its data lines to input: set it to PS/2, EPP or ECP mode in the firmware setup.\n"
              "Make one the PC's LPT1 with: pelmora-pc ports use parportN\n");
}

// A user whom a node's group does not admit is told so for that port, and
// how to be admitted; a node open to all needs no word.
TEST_F(PcPorts, DetectSaysWhichNodesTheUserMayNotUse) {
    add_port("parport0", "888\t1912", 7, 3, "PCSPP,TRISTATE,COMPAT,EPP,ECP,DMA", true);
    add_port("parport1", "632\t0", 5, -1, "PCSPP,TRISTATE", true);
    load_driver();
    nodes_ += " && chown root:lp /dev/parport0 && chmod 660 /dev/parport0 && chmod 666 /dev/parport1";
    // That user's own PC, in a folder of its own.
    char made[] = "/tmp/pelmora-user-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string home = made;
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    auto r = on_machine("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                             "PELMORA_PC_DIR=" + home + "/pc", bin_program("pelmora-pc"), "ports",
                                             "detect"});
    fs::remove_all(home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              "NAME      NODE           BASE     IRQ   DMA   MODES\n"
              "parport0  /dev/parport0  0x378    7     3     PCSPP,TRISTATE,COMPAT,EPP,ECP,DMA\n"
              "parport1  /dev/parport1  0x278    5     none  PCSPP,TRISTATE\n"
              "\n"
              "parport0: /dev/parport0: this user may not open it; add the user to its group lp (usermod -aG lp USER) "
              "and log in again.\n"
              "Make one the PC's LPT1 with: pelmora-pc ports use parportN\n");
}

// Once LPT1 is a real port the simulator no longer hears the tool: each view
// of it says so, until LPT1 is the simulator's again.
TEST_F(PcPorts, TheViewsSayThatLpt1IsARealPort) {
    add_port("parport0", "888\t1912", 7, 3, "PCSPP,TRISTATE,COMPAT,EPP,ECP,DMA", true);
    ASSERT_EQ(pc_on_machine({"ports", "use", "parport0"}).status, 0);
    const std::string note =
        "pelmora-pc: note: LPT1 is now a real port (ppdev:/dev/parport0); the simulated display shows only what it last "
        "saw\n";
    const std::string picture = scratch_ + "/display.png";
    const std::vector<std::vector<std::string>> views = {
        {"lcd", "show"}, {"lcd", "text"}, {"lcd", "png", picture}, {"lcd", "watch", "--count", "1"}};
    for (const auto& view : views) {
        auto r = pc(view);
        EXPECT_EQ(r.status, 0) << view[1];
        EXPECT_NE(r.output.find(note), std::string::npos) << view[1] << ": " << r.output;
    }
    ASSERT_EQ(pc({"ports", "sim"}).status, 0);
    for (const auto& view : views) EXPECT_EQ(pc(view).output.find("note:"), std::string::npos) << view[1];
}

TEST_F(PcPorts, DetectOnAMachineWithoutPorts) {
    auto r = pc_on_machine({"ports", "detect"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "No parallel port: the kernel's parallel-port driver is not loaded (modprobe parport_pc).\n");
    load_driver();
    r = pc_on_machine({"ports", "detect"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "No parallel port: the kernel knows none.\n");
}

TEST_F(PcPorts, UseMakesAPortLpt1AndTheToolAddressesItsBase) {
    const std::string fresh = alloc_config();
    add_port("parport0", "888\t1912", 7, 3, "PCSPP,TRISTATE,COMPAT,EPP,ECP,DMA", true);
    add_port("parport1", "59392\t0", -1, -1, "PCSPP,TRISTATE,COMPAT", true);
    add_port("parport2", "632\t0", 5, -1, "PCSPP", true);
    add_port("parport3", "956\t0", 7, -1, "PCSPP,TRISTATE", false);
    // Ports that cannot serve leave the PC as it was.
    struct Refusal {
        const char* name;
        const char* why;
    } refusals[] = {
        {"parport2", "pelmora-pc: parport2 cannot switch its data lines to input (modes PCSPP)"},
        {"parport3", "pelmora-pc: parport3: /dev/parport3 does not exist"},
        {"parport9", "pelmora-pc: the kernel knows no parallel port parport9"},
        {"lpt1", "pelmora-pc: the kernel knows no parallel port lpt1"},
    };
    for (const auto& c : refusals) {
        auto r = pc_on_machine({"ports", "use", c.name});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.output.rfind(c.why, 0), 0u) << r.output;
        EXPECT_EQ(pc({"ports"}).output, "sim\n");
        EXPECT_EQ(alloc_config(), fresh);
    }

    // The PC's own port is the one a PC of the kind would have: the same data.
    auto r = pc_on_machine({"ports", "use", "parport0"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("LPT1 is now parport0 on /dev/parport0: I/O 0x378, IRQ 7, DMA 3\n", 0), 0u) << r.output;
    EXPECT_EQ(alloc_config(), fresh);
    EXPECT_EQ(pc({"ports"}).output, "ppdev:/dev/parport0\n");

    // A PCI card at 0xE800, without IRQ.
    r = pc_on_machine({"ports", "use", "parport1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("LPT1 is now parport1 on /dev/parport1: I/O 0xe800, IRQ none, DMA none\n", 0), 0u) << r.output;
    EXPECT_EQ(alloc_config(), "01000000010000000000000001000100010000000101110000E800000000000008000000");
    EXPECT_EQ(pc({"ports"}).output, "ppdev:/dev/parport1\n");

    // The tool finds that base and reaches the port there: on the card...
    std::string hardware = scratch_ + "/hw";
    fs::create_directories(hardware);
    fs::permissions(hardware, fs::perms::owner_all);
    setenv("PELMORA_TEST_PRELOAD", test_program("libppdev_standin.so").c_str(), 1);
    setenv("PELMORA_PPDEV_STANDIN", ("/dev/parport1=" + hardware).c_str(), 1);
    auto gacc = on_machine(bin_program("pelmora"), {"/gacc"});
    unsetenv("PELMORA_TEST_PRELOAD");
    unsetenv("PELMORA_PPDEV_STANDIN");
    EXPECT_EQ(gacc.status, 0) << gacc.output;
    setenv("PELMORA_PC_DIR", hardware.c_str(), 1);
    std::string card = pc({"lcd", "state"}).output;
    setenv("PELMORA_PC_DIR", pc_dir().c_str(), 1);
    EXPECT_NE(card.find("\"control\":44}"), std::string::npos) << card;  // the direction bit set, the idle lines kept
    // ...and on the simulated port, which sits at the base the PC gives it.
    ASSERT_EQ(pc({"ports", "sim"}).status, 0);
    ASSERT_EQ(run(bin_program("pelmora"), {"/gacc"}).status, 0);
    std::string trace = pc({"lcd", "trace", "--raw"}).output;
    EXPECT_NE(trace.find("\"dir\": \"out\", \"port\": 59394, \"value\": 32}"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("\"port\": 890"), std::string::npos);
}

// LPT1's resources go where the resolver reads them: to the first device
// named LPT1, a blank behind the name or not; where it could not read them,
// nothing changes and the user is told why.
TEST_F(PcPorts, UseWritesToTheDeviceTheResolverFinds) {
    const std::string acpi = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI";
    add_port("parport1", "59392\t0", -1, -1, "PCSPP,TRISTATE,COMPAT", true);
    ASSERT_EQ(pc({"reg", "add", acpi + "\\PNP0400\\1\\Device Parameters", "/v", "PortName", "/d", "LPT1 ", "/f"}).status, 0);
    auto r = pc_on_machine({"ports", "use", "parport1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(pc({"reg", "query", acpi + "\\PNP0400\\1\\LogConf", "/v", "AllocConfig"}).status, 0);
    ASSERT_EQ(pc({"ports", "sim"}).status, 0);
    auto gacc = run(bin_program("pelmora"), {"/gacc"});
    EXPECT_EQ(gacc.status, 0) << gacc.output;
    EXPECT_NE(pc({"lcd", "trace", "--raw"}).output.find("\"dir\": \"out\", \"port\": 59394"), std::string::npos);

    // A device whose LogConf path the resolver would cut.
    ASSERT_EQ(pc({"reg", "delete", acpi + "\\PNP0400", "/f"}).status, 0);
    std::string deep = acpi + "\\PNP0300\\" + std::string(206, 'd') + "\\X";
    ASSERT_EQ(pc({"reg", "add", deep, "/v", "PortName", "/d", "LPT1", "/f"}).status, 0);
    std::string before = pc({"reg", "query", acpi, "/s"}).output;
    r = pc_on_machine({"ports", "use", "parport1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("pelmora-pc: the port address resolver would not find LPT1's resources at HKEY_LOCAL_MACHINE\\"
                             "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0300\\" + std::string(206, 'd') + "\\LogConf: ",
                             0),
              0u)
        << r.output;
    EXPECT_EQ(pc({"reg", "query", acpi, "/s"}).output, before);
    EXPECT_EQ(pc({"ports"}).output, "sim\n");
}

// ioperm gives port instructions at any number to root: the backend asks it
// only for a base the kernel reports for a parallel port, or one of the
// three ISA ones, whatever the PC's Plug-and-Play data say. The tool runs
// without CAP_SYS_RAWIO here, so that not even a fault would reach the
// machine's CMOS at 0x70.
TEST_F(PcPorts, IopermIsAskedOnlyForTheBaseOfAParallelPort) {
    auto without_rawio = [&](bool on_fixture) {
        std::vector<std::string> args = {"--inh-caps=-sys_rawio", "--bounding-set=-sys_rawio", bin_program("pelmora"),
                                         "/gacc"};
        return on_fixture ? on_machine("/usr/bin/setpriv", args) : run("/usr/bin/setpriv", args);
    };
    // LPT1 at 0x70, as a port the kernel once reported there made it.
    add_port("parport0", "112\t0", -1, -1, "PCSPP,TRISTATE", true);
    add_port("parport1", "59392\t0", -1, -1, "PCSPP,TRISTATE,COMPAT", true);
    ASSERT_EQ(pc_on_machine({"ports", "use", "parport0"}).status, 0);
    auto chosen = pc({"ports", "ioperm"});
    EXPECT_EQ(chosen.status, 1);
    EXPECT_EQ(chosen.output.rfind("pelmora-pc: the parallel port cannot be used: LPT1's base 0x70 is no parallel port's", 0),
              0u)
        << chosen.output;
    // Set as root would have set it where the kernel reported a port there.
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ioperm"), 0);
    auto refused = without_rawio(false);
    EXPECT_EQ(refused.status, 3) << refused.output;
    EXPECT_EQ(refused.output.rfind("pelmora: the parallel port cannot be used: LPT1's base 0x70 is no parallel port's, "
                                   "so ioperm is not asked for it: the kernel reports no parallel port "
                                   "(/proc/sys/dev/parport/*/base-addr), and it is none of 0x378, 0x278, 0x3BC; make a "
                                   "port of the kernel's LPT1 with pelmora-pc ports use parportN\n",
                                   0),
              0u)
        << refused.output;
    // A PCI card's base that the kernel reports is asked for.
    ASSERT_EQ(pc_on_machine({"ports", "use", "parport1"}).status, 0);
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ioperm"), 0);
    auto asked = without_rawio(true);
    EXPECT_EQ(asked.status, 3) << asked.output;
    EXPECT_EQ(asked.output.rfind("pelmora: the parallel port cannot be used: ioperm refuses port 0xE802: ", 0), 0u)
        << asked.output;
}

class PcPortsChoice : public pelmora::testing::EndToEndPc {};

// ports NAME shows the choice, refuses a name that is none, and a path that
// is no parallel port with the platform's reason, changing nothing; a node
// of ppdev's is taken, with a note of what still stands in the way.
TEST_F(PcPortsChoice, ABackendIsChosenByNameAndAPathThatIsNoPortChangesNothing) {
    EXPECT_EQ(pc({"ports"}).output, "sim\n");
    for (const char* bad : {"bogus", "ppdev:", "ppdev:relative", "SIM"}) EXPECT_EQ(pc({"ports", bad}).status, 2) << bad;
    // ioperm is taken only where this process may use the port instructions.
    bool may = pelmora::ports::ioperm_refusal().empty();
    ASSERT_EQ(pc({"ports", "ioperm"}).status, may ? 0 : 1);
    EXPECT_EQ(pc({"ports"}).output, may ? "ioperm\n" : "sim\n");
    ASSERT_EQ(pc({"ports", "sim"}).status, 0);
    EXPECT_EQ(pc({"ports"}).output, "sim\n");

    std::string scratch = fs::path(pc_dir()).parent_path().string();
    std::ofstream(scratch + "/file") << "not a device\n";
    for (const std::string& path : {scratch + "/missing", scratch + "/file", std::string("/dev/null")}) {
        auto r = pc({"ports", "ppdev:" + path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.output, "pelmora-pc: " + pelmora::ports::ppdev_node_refusal(path) + "; the PC keeps sim\n");
        EXPECT_EQ(pc({"ports"}).output, "sim\n");
    }
    std::string node = scratch + "/parport15";
    if (!pelmora::testing::make_node(node, pelmora::testing::kPpdevMajor, 15)) GTEST_SKIP() << "mknod needs root";
    auto chosen = pc({"ports", "ppdev:" + node});
    EXPECT_EQ(chosen.status, 0);
    EXPECT_EQ(chosen.output, "pelmora-pc: note: " + pelmora::ports::ppdev_access_problem(node) + "\n");
    EXPECT_EQ(pc({"ports"}).output, "ppdev:" + node + "\n");
}

}  // namespace
