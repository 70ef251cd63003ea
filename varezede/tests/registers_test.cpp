// The register functions against the simulated port: the base from LPTx,
// its high bits ignored, values cut to 8 bits, and every failure code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "client.h"
#include "fresh_pc.h"
#include "ppdev_fixture.h"
#include "windows.h"

using pelmora::varezede::testing::client;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kTovelan = "HKCU\\Control Panel\\Velnorik\\Tovelan";

class Registers : public pelmora::testing::FreshPc {};

TEST_F(Registers, WithoutPortAccessEveryFunctionRefusesAndTouchesNoPort) {
    ASSERT_EQ(pc({"reg", "add", kTovelan, "/v", "LPTx", "/t", "REG_DWORD", "/d", "0x378", "/f"}).status, 0);
    EXPECT_EQ(client({"Zapis_Data(1)", "Zapis_Status(1)", "Zapis_Control(1)", "Zapis(0x378,1)", "Cteni_Data",
                      "Cteni_Status", "Cteni_Control", "Cteni(0x379)", "Error", "Error", "HandleCreateFile"}),
              (Lines{"Zapis_Data = -1, Error = 1", "Zapis_Status = -1, Error = 1", "Zapis_Control = -1, Error = 1",
                     "Zapis = -1, Error = 1", "Cteni_Data = 0, Error = 1", "Cteni_Status = 0, Error = 1",
                     "Cteni_Control = 0, Error = 1", "Cteni = 0, Error = 1", "Error = 1, Error = 1",
                     "Error = 1, Error = 1", "HandleCreateFile = 0, Error = 1"}));
    EXPECT_EQ(pc({"lcd", "trace", "--raw"}).output, "");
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

    ASSERT_EQ(pc({"reg", "add", kTovelan, "/v", "LPTx", "/t", "REG_DWORD", "/d", "0x12340378", "/f"}).status, 0);
    EXPECT_EQ(client({"UnLock_", "Zapis_Control(0x1C8)", "Cteni_Control", "Zapis_Data(0x1FF)", "Cteni_Data",
                      "Zapis_Status(5)", "Zapis(0x37A,0x3C0)", "Cteni(0x1037A)", "Error", "Lock_"}),
              (Lines{"UnLock_ = 0, Error = 0", "Zapis_Control = 890, Error = 0", "Cteni_Control = 200, Error = 0",
                     "Zapis_Data = 888, Error = 0", "Cteni_Data = 255, Error = 0", "Zapis_Status = 889, Error = 0",
                     "Zapis = 890, Error = 0", "Cteni = 192, Error = 0", "Error = 0, Error = 0",
                     "Lock_ = 0, Error = 0"}));
    auto state = pc({"lcd", "state"}).output;
    EXPECT_NE(state.find("\"data\":255,\"status\":"), std::string::npos) << state;
    EXPECT_NE(state.find("\"control\":192}"), std::string::npos) << state;
}

TEST_F(Registers, AMissingOrWronglyTypedLptxRefusesWithCode2) {
    struct Case {
        std::vector<std::string> setup;
    } cases[] = {
        {{}},  // no key at all
        {{"add", kTovelan, "/f"}},
        {{"add", kTovelan, "/v", "LPTx", "/t", "REG_BINARY", "/d", "78030000", "/f"}},
        {{"add", kTovelan, "/v", "LPTx", "/t", "REG_SZ", "/d", "888", "/f"}},
    };
    for (const auto& c : cases) {
        if (!c.setup.empty()) {
            auto args = c.setup;
            args.insert(args.begin(), "reg");
            ASSERT_EQ(pc(args).status, 0);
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
    ASSERT_EQ(pc({"ports", "ppdev:" + node}).status, 0);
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

// The port accesses of the raw trace, "out 890=1" or "in 890", in order.
std::vector<std::string> port_accesses() {
    std::vector<std::string> accesses;
    std::istringstream trace(pelmora::testing::FreshPc::pc({"lcd", "trace", "--raw"}).output);
    for (std::string line; std::getline(trace, line);) {
        if (line.find("\"kind\": \"io\"") == std::string::npos) continue;
        unsigned port = 0, value = 0;
        char dir[4] = "";
        if (std::sscanf(line.c_str() + line.find("\"dir\""), "\"dir\": \"%3[a-z]\", \"port\": %u, \"value\": %u", dir,
                        &port, &value) != 3)
            continue;
        accesses.push_back(std::string(dir) + " " + std::to_string(port) +
                           (std::string(dir) == "out" ? "=" + std::to_string(value) : ""));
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
        ASSERT_EQ(pc({"lcd", "trace", "--clear"}).status, 0);
        auto lines = client({"UnLock_", "Zapis_Control(1)", "Cteni_Control", "Lock_"});
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 3), c.expected) << c.stored.size() << " bytes";
        EXPECT_EQ(port_accesses(), c.accesses) << c.stored.size() << " bytes";
    }
}

TEST_F(Registers, ExistujeZodivazReadsOnlyOneByteOfOne) {
    struct Case {
        std::vector<std::string> value;
        std::string expected;
    } cases[] = {
        {{"/t", "REG_BINARY", "/d", "01"}, "Existuje_Zodivaz = 1, Error = 0"},
        {{"/t", "REG_BINARY", "/d", "00"}, "Existuje_Zodivaz = 0, Error = 0"},
        {{"/t", "REG_BINARY", "/d", "0101"}, "Existuje_Zodivaz = 0, Error = 0"},
        {{"/t", "REG_DWORD", "/d", "1"}, "Existuje_Zodivaz = 0, Error = 0"},
        {{"/t", "REG_SZ", "/d", "1"}, "Existuje_Zodivaz = 0, Error = 0"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"reg", "add", kTovelan, "/v", "Zodivaz_Existuje"};
        args.insert(args.end(), c.value.begin(), c.value.end());
        args.push_back("/f");
        ASSERT_EQ(pc(args).status, 0);
        EXPECT_EQ(client({"Zapis_Data(1)", "Existuje_Zodivaz"})[1], c.expected) << c.value[1] << " " << c.value[3];
    }
    ASSERT_EQ(pc({"reg", "delete", kTovelan, "/f"}).status, 0);
    EXPECT_EQ(client({"Existuje_Zodivaz"})[0], "Existuje_Zodivaz = 0, Error = 0");
}

}  // namespace
