// pelmora-pc lcd on a fresh PC and on one that a program has driven.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;
using pelmora::testing::test_program;

class PcLcd : public pelmora::testing::EndToEndPc {
protected:
    pelmora::testing::Run lcd(std::vector<std::string> args) {
        args.insert(args.begin(), "lcd");
        return pc(args);
    }
    std::string scratch(const std::string& name) {
        return (std::filesystem::path(pc_dir()).parent_path() / name).string();
    }
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void drive() {
        ASSERT_EQ(run(test_program("port_probe"), {"init"}).output, "ok\n");
        ASSERT_EQ(run(test_program("port_probe"), {"write", "Cr:9999"}).output, "ok\n");
    }
};

TEST_F(PcLcd, AFreshPcsDisplayIsOff) {
    EXPECT_EQ(lcd({"text"}).output, std::string(16, ' ') + "\n" + std::string(16, ' ') + "\n");
    auto show = lcd({"show"});
    EXPECT_EQ(show.status, 0);
    EXPECT_NE(show.output.find("┌────────────────┐"), std::string::npos) << show.output;
    EXPECT_NE(show.output.find("power off (never switched on)"), std::string::npos) << show.output;
    auto state = lcd({"state"});
    EXPECT_EQ(state.output.rfind("{\"port\":{\"base\":888,\"data\":0,\"status\":144,\"control\":0}", 0), 0u)
        << state.output;
    EXPECT_NE(state.output.find("\"powered\":false"), std::string::npos);
    EXPECT_EQ(lcd({"trace", "--json"}).output, "");
    auto watched = lcd({"watch", "--count", "2", "--interval", "10"});
    EXPECT_EQ(watched.status, 0);
    EXPECT_EQ(watched.output, show.output);  // not a terminal: the same frame is not written again
    EXPECT_EQ(lcd({"png", scratch("off.png")}).status, 0);
    EXPECT_EQ(read(scratch("off.png")).substr(0, 8), "\x89PNG\r\n\x1A\n");
}

TEST_F(PcLcd, ADrivenDisplayShowsItsText) {
    drive();
    EXPECT_EQ(lcd({"text"}).output, "Cr:9999         \n                \n");
    auto show = lcd({"show"});
    EXPECT_NE(show.output.find("│Cr:9999         │"), std::string::npos) << show.output;
    EXPECT_NE(show.output.find("power on, display on, cursor off, blink off, AC 0x07 (DDRAM), 4-bit, 2 lines"),
              std::string::npos)
        << show.output;
    auto state = lcd({"state"});
    EXPECT_NE(state.output.find("\"text\":[\"Cr:9999         \",\"                \"]"), std::string::npos);
    EXPECT_NE(state.output.find("\"AC\":7"), std::string::npos);

    auto json = lcd({"trace", "--json"}).output;
    EXPECT_NE(json.find("\"kind\": \"power\", \"on\": true}"), std::string::npos);
    EXPECT_EQ(json.find("\"kind\": \"io\""), std::string::npos);
    EXPECT_NE(lcd({"trace", "--raw"}).output.find("\"kind\": \"io\", \"dir\": \"out\", \"port\": 890"), std::string::npos);
    EXPECT_NE(lcd({"trace"}).output.find("data  0x43 to DDRAM 0x00"), std::string::npos);

    ASSERT_EQ(lcd({"trace", "--vcd", scratch("bus.vcd")}).status, 0);
    std::string vcd = read(scratch("bus.vcd"));
    EXPECT_NE(vcd.find("$enddefinitions $end"), std::string::npos);
    EXPECT_NE(vcd.find("\n1e\n"), std::string::npos);

    ASSERT_EQ(lcd({"png", scratch("on.png"), "--blue"}).status, 0);
    EXPECT_GT(read(scratch("on.png")).size(), 100u);

    ASSERT_EQ(lcd({"trace", "--clear"}).status, 0);
    EXPECT_EQ(lcd({"trace", "--json"}).output, "");
}

TEST_F(PcLcd, BoardModuleAndRomSettings) {
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string output;
    } steps[] = {
        {{"board"}, 0, "ok\n"},
        {{"board", "dead:0x5A"}, 0, ""},
        {{"board"}, 0, "dead:0x5A\n"},
        {{"board", "slow:7"}, 0, ""},
        {{"board"}, 0, "slow:7\n"},
        {{"board", "stuck:power"}, 0, ""},
        {{"board"}, 0, "stuck:power\n"},
        {{"board", "unplugged"}, 0, ""},
        {{"board"}, 0, "unplugged\n"},
        {{"board", "stuck:rw"}, 0, ""},
        {{"board"}, 0, "stuck:rw\n"},
        {{"board", "broken"}, 2, ""},
        {{"board", "dead:0x100"}, 2, ""},
        {{"module", "20x4"}, 0, ""},
        {{"module"}, 0, "20x4\n"},
        {{"module", "21x4"}, 2, ""},
        {{"rom", "A02"}, 0, ""},
        {{"rom"}, 0, "A02\n"},
        {{"rom", "A01"}, 2, ""},
        {{"osc"}, 0, "270\n"},
        {{"osc", "190"}, 0, ""},
        {{"osc"}, 0, "190\n"},
        {{"osc", "99"}, 2, ""},
        {{"osc", "1001"}, 2, ""},
        {{"osc", "-190"}, 2, ""},
        {{"osc", "19O"}, 2, ""},
        {{"text"}, 0, std::string(20, ' ') + "\n" + std::string(20, ' ') + "\n" + std::string(20, ' ') + "\n" +
                          std::string(20, ' ') + "\n"},
    };
    for (const auto& s : steps) {
        auto r = lcd(s.args);
        EXPECT_EQ(r.status, s.status) << s.args[0] << " " << s.args.back();
        if (s.status == 0) {
            EXPECT_EQ(r.output, s.output) << s.args[0];
        }
    }
    // What it prints is what sets it again.
    EXPECT_EQ(lcd({"board", lcd({"board"}).output.substr(0, 8)}).status, 0);
    EXPECT_NE(lcd({"state"}).output.find("\"fault\":\"stuck\""), std::string::npos);
    EXPECT_NE(lcd({"state"}).output.find("\"module\":{\"columns\":20,\"rows\":4,\"rom\":\"A02\",\"osc_khz\":190}"),
              std::string::npos);
    ASSERT_EQ(lcd({"board", "dead:0x5A"}).status, 0);
    EXPECT_EQ(run(test_program("port_probe"), {"inp", "0x379"}).output, "90\n");
}

TEST_F(PcLcd, UnpluggingTheBoardTakesTheDisplaysPower) {
    drive();
    ASSERT_EQ(lcd({"board", "unplugged"}).status, 0);
    EXPECT_NE(lcd({"show"}).output.find("power off"), std::string::npos);
    EXPECT_EQ(run(test_program("port_probe"), {"inp", "0x379"}).output, "127\n");
    EXPECT_NE(lcd({"trace", "--json"}).output.find("\"kind\": \"power\", \"on\": false}"), std::string::npos);
}

TEST_F(PcLcd, AWindowWithoutADisplayIsRefusedAndTheTextViewsRemain) {
    struct Case {
        const char* ui;
        const char* display;
    } cases[] = {{"text", ":0"}, {"auto", nullptr}, {"gui", ":998"}};
    const char* kept_display = std::getenv("DISPLAY");
    std::string display_before = kept_display ? kept_display : "";
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    for (const Case& c : cases) {
        setenv("PELMORA_UI", c.ui, 1);
        if (c.display) setenv("DISPLAY", c.display, 1);
        else unsetenv("DISPLAY");
        auto r = lcd({"window"});
        EXPECT_EQ(r.status, 2) << c.ui;
        EXPECT_NE(r.output.find("pelmora-pc: no window can be shown: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("lcd show and lcd watch show the display as text"), std::string::npos) << r.output;
    }
    setenv("PELMORA_UI", "text", 1);
    if (kept_display) setenv("DISPLAY", display_before.c_str(), 1);
    else unsetenv("DISPLAY");
    EXPECT_EQ(lcd({"window", "--green"}).status, 2);
    EXPECT_EQ(lcd({"show"}).status, 0);
}
