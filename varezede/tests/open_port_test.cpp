// OpenPort through the resolver: the answers, the cache of the last opening
// and what a failed opening blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "client.h"
#include "fresh_pc.h"
#include "pelmora/alloc_config.h"
#include "windows_pc.h"

using pelmora::testing::import_reg;
using pelmora::testing::key_exists;
using pelmora::testing::read_string;
using pelmora::varezede::testing::client;
using Lines = std::vector<std::string>;
namespace pnp = pelmora::pnp;

namespace {

// Below HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT.
constexpr const char* kLogConf = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0\\LogConf";
constexpr const char* kClass = "CLSID\\{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}";
constexpr const char* kTypeLib = "TypeLib\\{54E3C45F-4370-48FB-B5F5-9A8A369332E5}";

class OpenPortTest : public pelmora::testing::FreshPc {
protected:
    // LPTx as a DWORD in hex, "none" when there is no DWORD.
    std::string lptx() {
        auto value = pelmora::testing::read_value(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", "LPTx");
        if (value.status != ERROR_SUCCESS || value.type != REG_DWORD || value.data.size() != 4) return "none";
        DWORD n;
        std::memcpy(&n, value.data.data(), 4);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(n));
        return hex;
    }
    void set_alloc(const std::vector<pnp::Descriptor>& descriptors) {
        std::string list = pnp::resource_list(descriptors);
        HKEY key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kLogConf, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "AllocConfig", 0, REG_RESOURCE_LIST, reinterpret_cast<const BYTE*>(list.data()),
                                 static_cast<DWORD>(list.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(OpenPortTest, ThePortsOfAFreshPc) {
    auto c = std::make_unique<pelmora::testing::Child>(
        pelmora::testing::test_program("varezede_probe"),
        std::vector<std::string>{"UnLock_", "OpenPort(LPT1,0)", "hold", "OpenPort(LPT1,1)", "hold", "OpenPort(COM1,0)",
                                 "hold", "Lock_"},
        true, "", true);
    EXPECT_EQ(c->read_line(), "UnLock_ = 0, Error = 0");
    EXPECT_EQ(c->read_line(), "OpenPort = 888, Error = 0");
    EXPECT_EQ(c->read_line(), "holding");
    EXPECT_EQ(lptx(), "0x378");
    // The class and its type library are registered while the client works.
    std::string server = std::string(kClass) + "\\InprocServer32";
    EXPECT_NE(read_string(HKEY_CLASSES_ROOT, server, ""), "");
    EXPECT_EQ(read_string(HKEY_CLASSES_ROOT, server, "ThreadingModel"), "Apartment");
    EXPECT_EQ(read_string(HKEY_CLASSES_ROOT, std::string(kClass) + "\\ProgID", ""), "Tovelan.Class1");
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, std::string(kTypeLib) + "\\c.0\\0\\win32"));
    EXPECT_EQ(read_string(HKEY_CLASSES_ROOT, "Interface\\{E005B365-E04A-4F98-925C-38EA7918EB48}\\ProxyStubClsid32", ""),
              "{00020424-0000-0000-C000-000000000046}");
    c->send("\n");
    EXPECT_EQ(c->read_line(), "OpenPort = 1912, Error = 0");  // 0x778
    EXPECT_EQ(c->read_line(), "holding");
    EXPECT_EQ(lptx(), "0x778");
    c->send("\n");
    EXPECT_EQ(c->read_line(), "OpenPort = 1016, Error = 0");  // 0x3F8
    EXPECT_EQ(c->read_line(), "holding");
    EXPECT_EQ(lptx(), "0x778");  // a serial port leaves LPTx alone
    c->send("\n");
    EXPECT_EQ(c->read_line(), "Lock_ = 0, Error = 0");
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, kClass));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, kTypeLib));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "Tovelan.Class1"));
}

TEST_F(OpenPortTest, TheLastOpeningIsRemembered) {
    auto c = std::make_unique<pelmora::testing::Child>(
        pelmora::testing::test_program("varezede_probe"),
        std::vector<std::string>{"UnLock_", "OpenPort(LPT1X,0)", "OpenPort(LPT1,0)", "Zapis_Data(1)", "hold",
                                 "OpenPort(LPT1,0)", "OpenPort(LPT1X,0)", "OpenPort(LPT1,1)", "Lock_"},
        true, "", true);
    EXPECT_EQ(c->read_line(), "UnLock_ = 0, Error = 0");
    EXPECT_EQ(c->read_line(), "OpenPort = -1, Error = 0");  // the resolver knows no LPT1X
    EXPECT_EQ(c->read_line(), "OpenPort = 888, Error = 0");  // not answered by LPT1X's answer
    EXPECT_EQ(c->read_line(), "Zapis_Data = 888, Error = 0");
    EXPECT_EQ(c->read_line(), "holding");
    // Without the Plug-and-Play data only a new opening sees the difference.
    ASSERT_TRUE(import_reg("[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401]\r\n"));
    c->send("\n");
    EXPECT_EQ(c->read_line(), "OpenPort = 888, Error = 0");  // remembered; Error left as it was
    EXPECT_EQ(c->read_line(), "OpenPort = -1, Error = 0");   // five characters never match
    EXPECT_EQ(c->read_line(), "OpenPort = -1, Error = 0");
    EXPECT_EQ(c->read_line(), "Lock_ = 0, Error = 0");
}

TEST_F(OpenPortTest, LockForgetsTheLastOpening) {
    // The last Lock_ deletes LPTx: the next cycle's opening must write it again.
    EXPECT_EQ(client({"UnLock_", "OpenPort(LPT1,0)", "Lock_", "UnLock_", "OpenPort(LPT1,0)", "Zapis_Control(1)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 0", "OpenPort = 888, Error = 0", "Lock_ = 0, Error = 0", "UnLock_ = 0, Error = 0",
                     "OpenPort = 888, Error = 0", "Zapis_Control = 890, Error = 0", "Lock_ = 0, Error = 0"}));
    // A failed opening is forgotten too: the registers are no longer blocked.
    // (Lock_ without UnLock_: no client recorded a service of its own, so none is removed.)
    EXPECT_EQ(client({"OpenPort(LPT1,0)", "Lock_", "UnLock_", "OpenPort(LPT1,0)", "Zapis_Data(7)", "Lock_"}),
              (Lines{"OpenPort = -1, Error = 2", "Lock_ = 0, Error = 0", "UnLock_ = 0, Error = 0", "OpenPort = 888, Error = 0",
                     "Zapis_Data = 888, Error = 0", "Lock_ = 0, Error = 0"}));
}

TEST_F(OpenPortTest, TheInitialCacheAndAServerThatIsNotRegistered) {
    EXPECT_EQ(client({"OpenPort(xxxx,0)"}), (Lines{"OpenPort = 0, Error = 0"}));
    ASSERT_TRUE(import_reg("[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan]\r\n\"LPTx\"=dword:00000378\r\n"));
    // No UnLock_: the class is not registered.
    EXPECT_EQ(client({"OpenPort(LPT1,0)", "Cteni_Status", "OpenPort(LPT1,0)", "Cteni(0x379)", "OpenPort(COM1,0)"}),
              (Lines{"OpenPort = -1, Error = 2", "Cteni_Status = 0, Error = 3", "OpenPort = -1, Error = 4",
                     "Cteni = 0, Error = 1", "OpenPort = -1, Error = 2"}));
}

TEST_F(OpenPortTest, APortAbove0x8000IsUsable) {
    // I/O 0xE800-0xE807 and 0xEC00-0xEC03, interrupt 11: a PCI card's port.
    set_alloc({pnp::io_port_range(0xE800, 8, false), pnp::io_port_range(0xEC00, 4, false), pnp::interrupt(11)});
    EXPECT_EQ(client({"UnLock_", "OpenPort(LPT1,0)", "Zapis_Control(0x20)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 0", "OpenPort = -6144, Error = 0", "Zapis_Control = 59394, Error = 0",
                     "Lock_ = 0, Error = 0"}));
}

TEST_F(OpenPortTest, AResolverThatFailsBlocksTheRegisters) {
    // One descriptor only: the second range's bytes are not there.
    set_alloc({pnp::io_port_range(0x378, 8, true)});
    EXPECT_EQ(client({"UnLock_", "OpenPort(LPT1,1)", "Cteni_Status", "OpenPort(LPT1,1)", "OpenPort(LPT1,0)",
                      "Cteni_Status", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 0", "OpenPort = -1, Error = 5", "Cteni_Status = 0, Error = 3",
                     "OpenPort = -1, Error = 4", "OpenPort = 888, Error = 0", "Cteni_Status = 144, Error = 0",
                     "Lock_ = 0, Error = 0"}));
}

TEST_F(OpenPortTest, AThreadInTheMultiThreadedApartmentCannotOpen) {
    EXPECT_EQ(client({"UnLock_", "mta", "OpenPort(LPT1,0)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 0", "OpenPort = -1, Error = 1", "Lock_ = 0, Error = 0"}));
}

}  // namespace
