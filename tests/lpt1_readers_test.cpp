// The three that search the Plug-and-Play data for LPT1 on trees of the
// test's own: the port address resolver, the simulated port's placement and
// `pelmora-pc ports use`. The port the programs find is where the port is,
// and `ports use` gives LPT1 its resources where the resolver reads them,
// or changes nothing and says why.
#include <gtest/gtest.h>

#include "lpt1_resources.h"
#include "pelmora/ports.h"
#include "pc_program.h"
#include "pnp_trees.h"
#include "resolver_pc.h"

namespace {

using namespace pelmora::pnp::testing;

constexpr SHORT kFailed = 0x7777;  // the call itself failed

class PortSearch : public pelmora::tovelan::testing::ResolverPc {
protected:
    // What the resolver answers for LPT1 and range.
    SHORT resolved(SHORT range) {
        _Class1* o = create();
        if (!o) return kFailed;
        Answer a = open(o, u"LPT1", range);
        o->Release();
        return a.hr == S_OK ? a.port : kFailed;
    }
    std::string acpi_tree() { return pelmora::testing::pelmora_pc({"reg", "query", kAcpi, "/s"}).output; }
};

// A port of the machine at 0x3BC, as ports use is given it.
pelmora::pccli::HostPort machine_port() {
    pelmora::pccli::HostPort port;
    port.node = "/dev/parport0";
    port.base = 0x3BC;
    port.irq = 7;
    port.modes = "PCSPP,TRISTATE";
    return port;
}

TEST_F(PortSearch, EveryTreeIsReadAlikeAndPortsUseWritesWhereTheResolverReads) {
    std::string long_device(206, 'd');  // ACPI\PNP0401\<it>\X fits 254 characters, <it>\LogConf does not
    struct Case {
        const char* what;
        std::string tree;
        SHORT range0, range1;
        const char* refusal;  // what ports use says when it changes nothing
    } cases[] = {
        {"the fresh PC's printer port", device("PNP0401\\4&1a2f5c71&0", "LPT1", alloc(kFour)), 0x378, 0x778, nullptr},
        {"no AllocConfig, a serial port after it",
         device("PNP0401\\1", "LPT1", "") + device("PNP0501\\1", "COM1", alloc({io(0x3F8, 8), irq(4)})), -1, -1,
         nullptr},
        {"a BootConfig only, another printer port after it",
         key("PNP0401\\1\\Device Parameters", "\"PortName\"=\"LPT1\"\r\n") +
             key("PNP0401\\1\\LogConf", "\"BootConfig\"=" + alloc(kFour) + "\r\n") +
             device("PNP0401\\2", "LPT2", alloc({io(0x278, 8), irq(5)})),
         -1, -1, nullptr},
        {"an interrupt listed first", device("PNP0401\\1", "LPT1", alloc({irq(7), io(0x378, 8)})), -1, 0x378,
         nullptr},
        {"an I/O range and an interrupt", device("PNP0401\\1", "LPT1", alloc({io(0x378, 8), irq(7)})), 0x378, -1,
         nullptr},
        {"a PCI card above 0x8000", device("PNP0401\\1", "LPT1", alloc({io(0xE800, 8), io(0xEC00, 4), irq(11)})),
         static_cast<SHORT>(0xE800), static_cast<SHORT>(0xEC00), nullptr},
        {"the device key's own AllocConfig",
         key("PNP0401\\1", "\"AllocConfig\"=" + alloc({io(0x3BC, 4), irq(7)}) + "\r\n") +
             key("PNP0401\\1\\Device Parameters", "\"PortName\"=\"LPT1\"\r\n"),
         0x3BC, -1, nullptr},
        {"resources named PortName on a device before it",
         key("PNP0303\\1", "\"PortName\"=" + alloc({io(0x60, 1), irq(1)}) + "\r\n") +
             device("PNP0401\\1", "LPT1", alloc(kFour)),
         0x378, 0x778, nullptr},
        {"a second range beyond the count", device("PNP0401\\1", "LPT1", alloc({io(0x378, 8), io(0x778, 3)}, 0, 1)),
         0x378, -1, nullptr},
        {"resource data that ends too soon", device("PNP0401\\1", "LPT1", alloc({io(0x378, 8), irq(7)}, 40)),
         kFailed, kFailed, nullptr},
        {"no printer port at all", device("PNP0501\\1", "COM1", alloc({io(0x3F8, 8), irq(4)})), -1, -1, nullptr},
        {"a name with a blank behind it on a device before the fresh PC's",
         key("PNP0400\\1\\Device Parameters", "\"PortName\"=\"LPT1 \"\r\n") +
             device("PNP0401\\4&1a2f5c71&0", "LPT1", alloc(kFour)),
         -1, -1, nullptr},
        {"the fresh PC's printer port named LPT2", device("PNP0401\\4&1a2f5c71&0", "LPT2", alloc(kFour)), -1, -1,
         nullptr},
        {"a device whose LogConf lies too deep", key("PNP0401\\" + long_device + "\\X", "\"PortName\"=\"LPT1\"\r\n"), -1,
         -1,
         "the port address resolver would not find LPT1's resources at HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet"
         "\\Enum\\ACPI\\PNP0401\\"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(use_pnp(c.tree)) << c.what;
        EXPECT_EQ(resolved(0), c.range0) << c.what;
        EXPECT_EQ(resolved(1), c.range1) << c.what;
        uint16_t placed = c.range0 == -1 || c.range0 == kFailed ? 0 : static_cast<uint16_t>(c.range0);
        EXPECT_EQ(pelmora::ports::lpt1_base_from_pnp(), placed) << c.what;

        std::string before = acpi_tree();
        std::string refusal = pelmora::pccli::make_lpt1(machine_port());
        if (c.refusal) {
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << c.what << ": " << refusal;
            EXPECT_EQ(acpi_tree(), before) << c.what;
            EXPECT_EQ(pelmora::testing::pelmora_pc({"ports"}).output, "sim\n") << c.what;
            continue;
        }
        EXPECT_EQ(refusal, "") << c.what;
        EXPECT_EQ(resolved(0), 0x3BC) << c.what;
        EXPECT_EQ(pelmora::ports::lpt1_base_from_pnp(), 0x3BC) << c.what;
        EXPECT_EQ(pelmora::testing::pelmora_pc({"ports"}).output, "ppdev:/dev/parport0\n") << c.what;
        ASSERT_EQ(pelmora::testing::pelmora_pc({"ports", "sim"}).status, 0);
    }
}

// The LPT2 the PC had keeps its name: LPT1 is a device of its own.
TEST_F(PortSearch, PortsUseNamesNoOtherPortLpt1) {
    ASSERT_TRUE(use_pnp(device("PNP0401\\4&1a2f5c71&0", "LPT2", alloc(kFour))));
    ASSERT_EQ(pelmora::pccli::make_lpt1(machine_port()), "");
    std::string tree = acpi_tree();
    EXPECT_NE(tree.find("PNP0401\\4&1a2f5c71&0\\Device Parameters\n    PortName    REG_SZ    LPT2\n"), std::string::npos)
        << tree;
    EXPECT_NE(tree.find("PNP0401\\4&1a2f5c71&1\\Device Parameters\n    PortName    REG_SZ    LPT1\n"), std::string::npos)
        << tree;
    _Class1* o = create();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(open(o, u"LPT2", 0).port, 0x378);
    o->Release();
}

// A base the resolver cannot answer with is refused before anything changes.
TEST_F(PortSearch, PortsUseRefusesABaseBeyond16Bits) {
    pelmora::pccli::HostPort port = machine_port();
    port.base = 0x12378;
    std::string before = acpi_tree();
    EXPECT_EQ(pelmora::pccli::make_lpt1(port),
              "the port address resolver reads 16-bit port bases, and the port's base does not fit one; the PC keeps "
              "what it had");
    EXPECT_EQ(acpi_tree(), before);
    EXPECT_EQ(pelmora::testing::pelmora_pc({"ports"}).output, "sim\n");
}

}  // namespace
