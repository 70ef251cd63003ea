// OpenPort through the resolver: the answers, the cache of the last opening
// and what a failed opening blocks.
#include <gtest/gtest.h>

#include "client.h"
#include "fresh_pc.h"

using pelmora::varezede::testing::client;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kLogConf = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0\\LogConf";
constexpr const char* kClass = "HKCR\\CLSID\\{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}";

class OpenPortTest : public pelmora::testing::FreshPc {
protected:
    std::string lptx() {
        auto r = pc({"reg", "query", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "LPTx"});
        size_t at = r.output.find("REG_DWORD    ");
        return at == std::string::npos ? "none" : r.output.substr(at + 13, r.output.find('\n', at) - at - 13);
    }
    void set_alloc(const std::string& hex) {
        ASSERT_EQ(pc({"reg", "add", kLogConf, "/v", "AllocConfig", "/t", "REG_RESOURCE_LIST", "/d", hex, "/f"}).status, 0);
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
    auto registered = pc({"reg", "query", kClass, "/s"}).output;
    EXPECT_NE(registered.find("\\InprocServer32\n    (Default)    REG_SZ    "), std::string::npos) << registered;
    EXPECT_NE(registered.find("    ThreadingModel    REG_SZ    Apartment\n"), std::string::npos);
    EXPECT_NE(registered.find("\\ProgID\n    (Default)    REG_SZ    Tovelan.Class1\n"), std::string::npos);
    EXPECT_EQ(pc({"reg", "query", "HKCR\\TypeLib\\{54E3C45F-4370-48FB-B5F5-9A8A369332E5}\\c.0\\0\\win32"}).status, 0);
    EXPECT_NE(pc({"reg", "query", "HKCR\\Interface\\{E005B365-E04A-4F98-925C-38EA7918EB48}\\ProxyStubClsid32"})
                  .output.find("{00020424-0000-0000-C000-000000000046}"),
              std::string::npos);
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
    EXPECT_EQ(pc({"reg", "query", kClass}).status, 1);
    EXPECT_EQ(pc({"reg", "query", "HKCR\\TypeLib\\{54E3C45F-4370-48FB-B5F5-9A8A369332E5}"}).status, 1);
    EXPECT_EQ(pc({"reg", "query", "HKCR\\Tovelan.Class1"}).status, 1);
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
    ASSERT_EQ(pc({"reg", "delete", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401", "/f"}).status, 0);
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
    ASSERT_EQ(pc({"reg", "add", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "LPTx", "/t", "REG_DWORD", "/d",
                  "0x378", "/f"})
                  .status,
              0);
    // No UnLock_: the class is not registered.
    EXPECT_EQ(client({"OpenPort(LPT1,0)", "Cteni_Status", "OpenPort(LPT1,0)", "Cteni(0x379)", "OpenPort(COM1,0)"}),
              (Lines{"OpenPort = -1, Error = 2", "Cteni_Status = 0, Error = 3", "OpenPort = -1, Error = 4",
                     "Cteni = 0, Error = 1", "OpenPort = -1, Error = 2"}));
}

TEST_F(OpenPortTest, APortAbove0x8000IsUsable) {
    // I/O 0xE800-0xE807 and 0xEC00-0xEC03, interrupt 11: a PCI card's port.
    set_alloc("01000000010000000000000001000100030000000101050000E8000000000000080000000101050000EC00000000000004000000020101000B0000000B000000FFFFFFFF");
    EXPECT_EQ(client({"UnLock_", "OpenPort(LPT1,0)", "Zapis_Control(0x20)", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 0", "OpenPort = -6144, Error = 0", "Zapis_Control = 59394, Error = 0",
                     "Lock_ = 0, Error = 0"}));
}

TEST_F(OpenPortTest, AResolverThatFailsBlocksTheRegisters) {
    // One descriptor only: the second range's bytes are not there.
    set_alloc("010000000100000000000000010001000100000001010500780300000000000008000000");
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
