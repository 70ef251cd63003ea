// pelmora-pc ports on Debian's kernel: what its parport driver lists in
// /proc and what /proc/devices says of ppdev, as each module comes.
#include <fstream>
#include <sstream>

#include "in_the_guest.h"

namespace pelmora::testing {
namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Firmware {
    const char* name;
    const char* kernel_argument;  // on the kernel's command line
    const char* base_addr;        // as /proc gives it: the base, then the ECP registers' (0: none)
    const char* irq;              // as /proc gives it
    const char* shown_irq;        // as ports detect and use show it
    const char* irq_column;       // in ports detect's table
};

void PrintTo(const Firmware& firmware, std::ostream* out) { *out << firmware.name; }

class PortsOnTheKernel : public InTheGuest, public ::testing::WithParamInterface<Firmware> {};

TEST_P(PortsOnTheKernel, DetectAndUseReadThePortAsTheKernelListsIt) {
    const Firmware& firmware = GetParam();
    guest_.boot(R"(
export PELMORA_PC_DIR=/tmp/pc
record no-driver pelmora-pc ports detect
modprobe -d "$KERNEL_MODULES" parport_pc
record no-node pelmora-pc ports detect
modprobe -d "$KERNEL_MODULES" ppdev
for field in base-addr irq dma modes; do cat /proc/sys/dev/parport/parport0/$field >"$OUT/$field"; done
record detect pelmora-pc ports detect
record use pelmora-pc ports use parport0
record backend pelmora-pc ports
)",
                {firmware.kernel_argument});
    ASSERT_EQ(guest_.finish(), 0) << guest_.log();
    // What the kernel itself says, the bases in decimal.
    EXPECT_EQ(file_text(guest_.out() + "/base-addr"), std::string(firmware.base_addr) + "\n");
    EXPECT_EQ(file_text(guest_.out() + "/irq"), std::string(firmware.irq) + "\n");
    EXPECT_EQ(file_text(guest_.out() + "/dma"), "-1\n");
    EXPECT_EQ(file_text(guest_.out() + "/modes"), "PCSPP,TRISTATE,EPP\n");

    EXPECT_EQ(guest_.output("no-driver"),
              "No parallel port: the kernel's parallel-port driver is not loaded (modprobe parport_pc).\n");
    const std::string heading = "NAME      NODE           BASE     IRQ   DMA   MODES\n";
    const std::string columns = std::string("0x378    ") + firmware.irq_column + "none  PCSPP,TRISTATE,EPP\n";
    const std::string advice = "Make one the PC's LPT1 with: pelmora-pc ports use parportN\n";
    EXPECT_EQ(guest_.output("no-node"), heading + "parport0  -              " + columns +
                                            "\nparport0 has no device node: load the ppdev driver (modprobe ppdev).\n" +
                                            advice);
    EXPECT_EQ(guest_.status("detect"), 0);
    EXPECT_EQ(guest_.output("detect"), heading + "parport0  /dev/parport0  " + columns + "\n" + advice);
    EXPECT_EQ(guest_.output("use"), std::string("LPT1 is now parport0 on /dev/parport0: I/O 0x378, IRQ ") +
                                        firmware.shown_irq + ", DMA none\n");
    EXPECT_EQ(guest_.output("backend"), "ppdev:/dev/parport0\n");
}

INSTANTIATE_TEST_SUITE_P(Firmware, PortsOnTheKernel,
                         ::testing::Values(Firmware{"Acpi", "", "888\t0", "7", "7", "7     "},
                                           Firmware{"NoPnpAcpi", "pnpacpi=off", "888\t1912", "-1", "none", "none  "}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora::testing
