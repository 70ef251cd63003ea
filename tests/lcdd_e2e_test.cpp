// Debian's LCDd with pelmora.so as its driver, on a fresh PC each: screens of
// a protocol session and of the lcdproc client on the simulated display, the
// tool kept out while LCDd holds the display, LCDd killed and started again,
// LCDd run by an ordinary user, and a real port's ppdev (the tests' stand-in)
// held for LCDd's life. LCDd started by root: lcdd_as_root_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <thread>

#include "child.h"
#include "lcdd_fixture.h"
#include "lcdd_server.h"
#include "lcdproc_screens.h"
#include "ppdev_fixture.h"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr const char* kPlayList = "HKCU\\Control Panel\\Velnorik\\Play_List";
constexpr const char* kNoClients = "\nHKEY_CURRENT_USER\\Control Panel\\Velnorik\\Play_List\n\n";


TEST_F(WithLcdd, ProtocolScreensAppearOnEveryOscillatorWithNoTransferLost) {
    for (const char* khz : {"190", "270", "350"}) {
        SCOPED_TRACE(khz);
        ASSERT_EQ(pc({"lcd", "osc", khz}).status, 0);
        auto lcdd = start(as_service());
        LcdClient client(lcdd->port());
        ASSERT_EQ(hello(client, {"widget_add s t string", "widget_set s t 1 1 {Pelmora}", "widget_add s h hbar",
                                 "widget_set s h 1 2 22", "widget_add s v vbar", "widget_set s v 13 2 12",
                                 "widget_add s n num", "widget_set s n 9 4", "widget_add s i icon",
                                 "widget_set s i 16 1 HEART_FILLED"}),
                  "success");
        ASSERT_EQ(await_text(starts_with("Pelmora")).substr(0, 7), "Pelmora");
        // Bars, the big number and the heart from custom characters, each
        // showing a glyph of its own.
        std::string ddram, cgram;
        auto code = [&](int x, int y) { return std::stoi(ddram.substr(((y ? 40 : 0) + x) * 2, 2), nullptr, 16); };
        auto glyph = [&](int c) { return cgram.substr(c * 16, 16); };
        const std::pair<int, int> drawn[] = {{0, 1}, {4, 1}, {12, 1}, {12, 0}, {8, 0}, {10, 1}, {15, 0}};
        await_text(
            [&](const std::string& state) {
                ddram = hex(state, "DDRAM");
                cgram = hex(state, "CGRAM");
                return ddram.size() == 160 && std::all_of(std::begin(drawn), std::end(drawn), [&](auto cell) {
                           return code(cell.first, cell.second) < 8;
                       });
            },
            [&] { return pc({"lcd", "state"}); });
        for (auto [x, y] : drawn) {
            ASSERT_LT(code(x, y), 8) << x << "," << y;
            EXPECT_NE(glyph(code(x, y)), std::string(16, '0')) << x << "," << y;
        }
        EXPECT_NE(code(15, 0), code(0, 1));

        // A scroller moves along.
        ASSERT_EQ(client.say_all({"widget_del s h", "widget_del s v", "widget_del s n", "widget_del s i",
                                  "widget_add s sc scroller", "widget_set s sc 1 2 16 2 h 1 {Scrolled along the board}"}),
                  "success");
        std::string first = await_text([](const std::string& s) { return s.find("Scrolled") != std::string::npos; });
        std::string later = await_text([&](const std::string& s) { return s != first; });
        EXPECT_NE(later, first);
        EXPECT_EQ(later.rfind("Pelmora", 0), 0u);

        EXPECT_EQ(field(pc({"lcd", "state"}).output, "violations"), 0);
        EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
    }
}

TEST_F(WithLcdd, ADisplayThatCannotBeDrivenStopsLcddWithTheCauseInItsLog) {
    struct Case {
        std::vector<std::string> set_up;
        const char* cause;
    };
    const Case cases[] = {
        {{"lcd", "board", "dead:0x00"}, "pelmora: the display cannot be brought up: the board did not acknowledge"},
        {{"lcd", "module", "20x4"}, "pelmora: Size is 16x2, but the simulated display is 20x4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        ASSERT_EQ(pc(c.set_up).status, 0);
        LcddServer lcdd(as_service());
        EXPECT_EQ(lcdd.ended(stretched(10s)), 1);
        EXPECT_NE(lcdd.log().find(c.cause), std::string::npos) << lcdd.log();
        ASSERT_EQ(pc({"lcd", "board", "ok"}).status, 0);
        ASSERT_EQ(pc({"lcd", "module", "16x2"}).status, 0);
    }
}

// Root's LCDd with a build user's driver: the port library's driver file is
// not root's, so it is not loaded, and LCDd's log names the file and what
// root can do.
TEST_F(WithLcdd, AsRootABuildUsersDriverFileIsRefusedWithTheFixInTheLog) {
    if (geteuid() != 0) GTEST_SKIP() << "root's LCDd";
    fs::path build = fs::path(scratch_) / "build-bin";
    fs::create_directory(build);
    for (const char* file : {"pelmora.so", "libpelmora_platform.so", "varezede.dll", "Tovelan.dll", "Giveio.sys"})
        fs::copy_file(fs::path(bin_program(file)), build / file);
    ASSERT_EQ(chown((build / "Giveio.sys").c_str(), kNobody, kNobody), 0);
    LcddSettings settings = as_service();
    settings.driver_path = build.string();
    LcddServer lcdd(settings);
    EXPECT_EQ(lcdd.ended(stretched(10s)), 1) << lcdd.log();
    const std::string driver = (build / "Giveio.sys").string();
    EXPECT_NE(lcdd.log().find("the driver " + driver + " is not loaded: it belongs to user 65534, neither to you nor "
                              "to root; run an installed copy (the pelmora package), or one of root's own: sudo cp -rT '" +
                              build.string() + "' /opt/pelmora, and run the programs from there"),
              std::string::npos)
        << lcdd.log();
    EXPECT_EQ(pc({"reg", "query", kPlayList}).output, kNoClients);
}

TEST_F(WithLcdd, TheLcdprocClientShowsItsCpuMemoryAndUptimeScreens) {
    auto lcdd = start(as_service());
    // A configuration of its own: the machine's may turn on other screens.
    std::string config = scratch_ + "/lcdproc.conf";
    std::ofstream(config) << "[lcdproc]\n";
    Child client("/usr/bin/lcdproc",
                 {"-f", "-c", config, "-s", "127.0.0.1", "-p", std::to_string(lcdd->port()), "C", "M", "U"}, true);
    // LCDd shows each in turn, WaitTime seconds each, lcdproc's own among them.
    LcdprocScreens screens;
    await_text([&](const std::string& shown) { return screens.seen_in(shown); }, {}, 30s);
    EXPECT_EQ(screens.missing(), "");
    client.kill(SIGTERM);
    client.wait();
    EXPECT_EQ(field(pc({"lcd", "state"}).output, "violations"), 0);
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
}

TEST_F(WithLcdd, TheToolWaitsWhileLcddHoldsTheDisplayAndNotAMomentLonger) {
    auto lcdd = start(as_service());
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, {"widget_add s t string", "widget_set s t 1 1 {Held by LCDd}"}), "success");
    // The whole screen, not its first line: LCDd's flush writes the display
    // a character at a time, and the line below may not be written yet.
    const std::string held = "Held by LCDd    \n" + std::string(16, ' ') + "\n";
    ASSERT_EQ(await_text([&](const std::string& shown) { return shown == held; }), held);
    pc({"lcd", "trace", "--clear"});
    auto refused = run(bin_program("pelmora"), {"/s", "tool"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.output.find("LCDd (process " + std::to_string(lcdd->pid()) + ")"), std::string::npos)
        << refused.output;
    EXPECT_EQ(pc({"lcd", "text"}).output, held);

    // Killed, it lets go at once.
    lcdd->kill_hard();
    auto after = run(bin_program("pelmora"), {"/s", "tool"});
    EXPECT_EQ(after.status, 0) << after.output;

    auto again = start(as_service());
    LcdClient second(again->port());
    ASSERT_EQ(hello(second, {"widget_add s t string", "widget_set s t 1 1 {Started again}"}), "success");
    EXPECT_EQ(await_text(starts_with("Started again")).rfind("Started again", 0), 0u);
    EXPECT_EQ(field(pc({"lcd", "state"}).output, "violations"), 0);
}

TEST_F(WithLcdd, AnOrdinaryUserRunsItOnAPcOfTheirOwn) {
    // A folder of nobody's own in the shared temporary folder, as a user
    // has one, and their PC in it.
    std::string home = make_scratch_folder("nobody");
    ASSERT_FALSE(home.empty()) << std::strerror(errno);
    struct Removed {
        std::string path;
        ~Removed() { fs::remove_all(path); }
    } removed{home};
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    std::string their_pc = home + "/pc";
    std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          "/usr/bin/env", "-i", "PELMORA_PC_DIR=" + their_pc};
    auto theirs = [&](const std::vector<std::string>& args) {
        std::vector<std::string> words(as_nobody.begin() + 1, as_nobody.end());
        words.push_back(bin_program("pelmora-pc"));
        words.insert(words.end(), args.begin(), args.end());
        return run(as_nobody[0], words);
    };
    ASSERT_EQ(theirs({"lcd", "text"}).status, 0);

    LcddSettings settings = as_service();
    settings.folder = home;
    settings.pc_dir.clear();  // found as the tool finds it
    settings.user.clear();
    settings.run_as = as_nobody;
    auto lcdd = start(settings);
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, {"widget_add s t string", "widget_set s t 1 1 {Their own}"}), "success");
    std::string shown = await_text(starts_with("Their own"), [&] { return theirs({"lcd", "text"}); });
    EXPECT_EQ(shown.rfind("Their own", 0), 0u) << shown << lcdd->log();
    // Root's PC is not theirs.
    EXPECT_EQ(pc({"lcd", "text"}).output, std::string(16, ' ') + "\n" + std::string(16, ' ') + "\n");
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
    // Their own PC: the driver gave the port back as it ended.
    EXPECT_EQ(theirs({"reg", "query", kPlayList}).output, kNoClients);
    EXPECT_EQ(theirs({"sc", "query", "Giveio.sys"}).status, 1);
}

TEST_F(WithLcdd, OnARealPortItHoldsThePortForItsLife) {
    PpdevStandIn port(scratch_);
    if (!port.made()) GTEST_SKIP() << "mknod needs root";
    ASSERT_EQ(pc({"ports", "ppdev:" + port.node()}).status, 0);
    // Only root may open the port: after the hand-over to nobody the driver
    // keeps what it opened.
    ASSERT_EQ(chmod(port.node().c_str(), 0600), 0);
    auto lcdd = start(as_service());
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, {"widget_add s t string", "widget_set s t 1 1 {On ppdev}"}), "success");
    auto hardware = [&](const std::vector<std::string>& args) {
        return pelmora::testing::pelmora_pc_in(port.hardware_folder(), args);
    };
    auto on_hardware = [&] { return hardware({"lcd", "text"}); };
    EXPECT_EQ(await_text(starts_with("On ppdev"), on_hardware).rfind("On ppdev", 0), 0u) << lcdd->log();
    ASSERT_EQ(client.say("widget_set s t 1 1 {Still held}"), "success");
    EXPECT_EQ(await_text(starts_with("Still held"), on_hardware).rfind("Still held", 0), 0u) << lcdd->log();
    EXPECT_EQ(run(bin_program("pelmora"), {"/s", "tool"}).status, 3);
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
    auto after = run(bin_program("pelmora"), {"/s", "tool"});
    EXPECT_EQ(after.status, 0) << after.output;
    std::string state = hardware({"lcd", "state"}).output;
    EXPECT_NE(state.find("\"violations\":0"), std::string::npos) << hardware({"lcd", "trace"}).output;
}

}  // namespace
}  // namespace pelmora::testing
