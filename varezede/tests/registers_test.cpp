// The register functions against the simulated port: the base from LPTx,
// its high bits ignored, values cut to 8 bits, and every failure code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "client.h"
#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "ppdev_fixture.h"
#include "windows.h"
#include "windows_pc.h"

using pelmora::testing::import_reg;
using pelmora::testing::pc_hardware;
using pelmora::varezede::testing::client;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kTovelan = "[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan]\r\n";

class Registers : public pelmora::testing::FreshPc {};

TEST_F(Registers, WithoutPortAccessEveryFunctionRefusesAndTouchesNoPort) {
    ASSERT_TRUE(import_reg(std::string(kTovelan) + "\"LPTx\"=dword:00000378\r\n"));
    EXPECT_EQ(client({"Zapis_Data(1)", "Zapis_Status(1)", "Zapis_Control(1)", "Zapis(0x378,1)", "Cteni_Data",
                      "Cteni_Status", "Cteni_Control", "Cteni(0x379)", "Error", "Error", "HandleCreateFile"}),
              (Lines{"Zapis_Data = -1, Error = 1", "Zapis_Status = -1, Error = 1", "Zapis_Control = -1, Error = 1",
                     "Zapis = -1, Error = 1", "Cteni_Data = 0, Error = 1", "Cteni_Status = 0, Error = 1",
                     "Cteni_Control = 0, Error = 1", "Cteni = 0, Error = 1", "Error = 1, Error = 1",
                     "Error = 1, Error = 1", "HandleCreateFile = 0, Error = 1"}));
    EXPECT_TRUE(pc_hardware().trace().empty());
}

TEST_F(Registers, TheBaseComesFromTheLowBitsOfLptx) {
    auto lines = client({"UnLock_", "hold", "Zapis_Control(0x1C8)", "Cteni_Control", "Zapis_Data(0x1FF)", "Cteni_Data",
                         "Cteni_Status", "Zapis_Status(5)", "Zapis(0x37A,0x3C0)", "Cteni(0x1037A)", "Error", "Lock_"});
    // (The client holds after UnLock_ only until its input ends: at once.)
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "UnLock_ = 0, Error = 0");
    // LPTx is missing until someone writes it.
    EXPECT_EQ(lines[2], "Zapis_Control = -1, Error = 2");
    EXPECT_EQ(lines[11], "Lock_ = 0, Error = 0");

    ASSERT_TRUE(import_reg(std::string(kTovelan) + "\"LPTx\"=dword:12340378\r\n"));
    EXPECT_EQ(client({"UnLock_", "Zapis_Control(0x1C8)", "Cteni_Control", "Zapis_Data(0x1FF)", "Cteni_Data",
                      "Zapis_Status(5)", "Zapis(0x37A,0x3C0)", "Cteni(0x1037A)", "Error", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 0", "Zapis_Control = 890, Error = 0", "Cteni_Control = 200, Error = 0",
                     "Zapis_Data = 888, Error = 0", "Cteni_Data = 255, Error = 0", "Zapis_Status = 889, Error = 0",
                     "Zapis = 890, Error = 0", "Cteni = 192, Error = 0", "Error = 0, Error = 0",
                     "Lock_ = 0, Error = 0"}));
    auto state = pc_hardware().state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->port.data_latch, 255);
    EXPECT_EQ(state->port.control, 192);
}

TEST_F(Registers, AMissingOrWronglyTypedLptxRefusesWithCode2) {
    struct Case {
        const char* lptx;  // .reg data; "" for the key alone, nullptr for no key at all
    } cases[] = {
        {nullptr},
        {""},
        {"hex:78,03,00,00"},
        {"\"888\""},
    };
    for (const auto& c : cases) {
        if (c.lptx) {
            ASSERT_TRUE(import_reg(std::string(kTovelan) + (*c.lptx ? "\"LPTx\"=" + std::string(c.lptx) + "\r\n" : "")));
        }
        // UnLock_ makes the key; the value decides.
        auto lines = client({"UnLock_", "Cteni_Status", "Zapis_Data(1)", "Cteni(0x379)", "Lock_"});
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[1], "Cteni_Status = 0, Error = 2");
        EXPECT_EQ(lines[2], "Zapis_Data = -1, Error = 2");
        EXPECT_EQ(lines[3], "Cteni = 144, Error = 0");  // raw access needs no base
    }
}

TEST_F(Registers, APortThatCannotCarryTheAccessOutGivesCode4) {
    // A ppdev node with no port behind it.
    std::string node = std::filesystem::path(pc_dir()).parent_path().string() + "/parport15";
    if (!pelmora::testing::make_node(node, pelmora::testing::kPpdevMajor, 15)) GTEST_SKIP() << "mknod needs root";
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ppdev:" + node), ERROR_SUCCESS);
    Lines said, answers;
    for (const auto& line : client({"UnLock_", "OpenPort(LPT1,0)", "Cteni_Status", "Zapis_Control(4)", "Cteni(0x37A)",
                                    "Zapis(0x378,1)", "Cteni(0x100)", "Cteni_Data", "Lock_"}))
        (line.rfind("varezede_probe: ", 0) == 0 ? said : answers).push_back(line);
    EXPECT_EQ(answers, (Lines{"UnLock_ = 0, Error = 0", "OpenPort = 888, Error = 0", "Cteni_Status = 0, Error = 4",
                              "Zapis_Control = -1, Error = 4", "Cteni = 0, Error = 4", "Zapis = -1, Error = 4",
                              "Cteni = 255, Error = 0", "Cteni_Data = 0, Error = 4", "Lock_ = 0, Error = 0"}));
    ASSERT_EQ(said.size(), 1u);  // why, once
    EXPECT_NE(said[0].find(node), std::string::npos);
}

// The port accesses of the trace, "out 890=1" or "in 890", in order.
std::vector<std::string> port_accesses() {
    std::vector<std::string> accesses;
    for (const auto& e : pc_hardware().trace()) {
        if (e.kind != pelmora::sim::TraceKind::Io) continue;
        accesses.push_back(std::string(e.a ? "out " : "in ") + std::to_string(e.port) +
                           (e.a ? "=" + std::to_string(e.value) : ""));
    }
    return accesses;
}

TEST_F(Registers, LptxMustHoldBothBytesOfTheAddress) {
    struct Case {
        std::vector<BYTE> stored;  // REG_DWORD data of this length
        Lines expected;
        std::vector<std::string> accesses;
    } cases[] = {
        {{}, {"Zapis_Control = -1, Error = 2", "Cteni_Control = 0, Error = 2"}, {}},
        {{0x78}, {"Zapis_Control = -1, Error = 2", "Cteni_Control = 0, Error = 2"}, {}},
        {{0x78, 0x03}, {"Zapis_Control = 890, Error = 0", "Cteni_Control = 1, Error = 0"}, {"out 890=1", "in 890"}},
        {{0x78, 0x02, 0xAA}, {"Zapis_Control = 634, Error = 0", "Cteni_Control = 255, Error = 0"}, {"out 634=1", "in 634"}},
        {{0x78, 0x03, 0x34, 0x12}, {"Zapis_Control = 890, Error = 0", "Cteni_Control = 1, Error = 0"}, {"out 890=1", "in 890"}},
        // More than a DWORD holds: the four-byte read fails.
        {{0x78, 0x03, 0, 0, 0}, {"Zapis_Control = -1, Error = 2", "Cteni_Control = 0, Error = 2"}, {}},
    };
    for (const auto& c : cases) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "LPTx", 0, REG_DWORD, c.stored.data(), static_cast<DWORD>(c.stored.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_TRUE(pc_hardware().clear_trace());
        auto lines = client({"UnLock_", "Zapis_Control(1)", "Cteni_Control", "Lock_"});
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 3), c.expected) << c.stored.size() << " bytes";
        EXPECT_EQ(port_accesses(), c.accesses) << c.stored.size() << " bytes";
    }
}

TEST_F(Registers, ExistujeZodivazReadsOnlyOneByteOfOne) {
    struct Case {
        const char* value;  // .reg data
        std::string expected;
    } cases[] = {
        {"hex:01", "Existuje_Zodivaz = 1, Error = 0"},
        {"hex:00", "Existuje_Zodivaz = 0, Error = 0"},
        {"hex:01,01", "Existuje_Zodivaz = 0, Error = 0"},
        {"dword:00000001", "Existuje_Zodivaz = 0, Error = 0"},
        {"\"1\"", "Existuje_Zodivaz = 0, Error = 0"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(import_reg(std::string(kTovelan) + "\"Zodivaz_Existuje\"=" + c.value + "\r\n"));
        EXPECT_EQ(client({"Zapis_Data(1)", "Existuje_Zodivaz"})[1], c.expected) << c.value;
    }
    ASSERT_TRUE(import_reg("[-HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan]\r\n"));
    EXPECT_EQ(client({"Existuje_Zodivaz"})[0], "Existuje_Zodivaz = 0, Error = 0");
}

}  // namespace
