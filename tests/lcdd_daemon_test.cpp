// Debian's LCDd is a daemon: inside it the driver, the port library and the
// platform open no window and wait on no prompt, whatever DISPLAY says, and
// everything they have to say goes to LCDd's log: a PC folder refused with
// the reason, naming PCDir; a board that does not acknowledge with what to
// check; keys of [pelmora] the driver does not know, with those it knows.
#include <algorithm>
#include <fstream>

#include "lcdd_fixture.h"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LcddDaemon : public WithLcdd {
protected:
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
        return n;
    }
};

TEST_F(LcddDaemon, NoWindowOpensInsideLcddWhateverTheDisplaySays) {
    // An X server, and the driver's folder without the resolver beside the
    // port library: a box would tell that it cannot be loaded.
    Child xvfb("/usr/bin/Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    std::string number = xvfb.read_line();
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;
    fs::path drivers = fs::path(scratch_) / "drivers";
    fs::create_directory(drivers);
    fs::path bin = fs::path(bin_program("pelmora.so")).parent_path();
    for (const char* file : {"pelmora.so", "libpelmora_platform.so", "varezede.dll", "Giveio.sys", "libpelmora_ui_qt.so",
                             "pelmora-lcdd-tidy", "pelmora-checkpoint"})
        fs::copy_file(bin / file, drivers / file);
    fs::permissions(drivers, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    LcddSettings settings = as_service();
    settings.driver_path = drivers.string();
    settings.run_as = {"/usr/bin/env", "-u", "PELMORA_UI", "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
    LcddServer lcdd(settings);
    // Its init fails at once, said in its log; nothing waits for an answer.
    EXPECT_EQ(lcdd.ended(stretched(10s)), 1) << lcdd.log();
    EXPECT_NE(lcdd.log().find("pelmora: LoadLibraryEx: error: The specified module could not be found. "
                              "GetLastError Code=126\n"),
              std::string::npos)
        << lcdd.log();
    // Named as the tool names it: where it is looked for, LCDd's own folder first.
    EXPECT_NE(lcdd.log().find("pelmora: port access was not taken: the port address resolver Tovelan.dll is missing: "
                              "it is looked for in /usr/sbin and " + drivers.string() + ", and is not there; install "
                              "the programs again (UnLock_, error 101)\n"),
              std::string::npos)
        << lcdd.log();
    auto windows = run("/usr/bin/xwininfo", {"-display", display, "-root", "-children"});
    EXPECT_NE(windows.output.find(" 0 children."), std::string::npos) << windows.output;
    lcdd.kill_hard();
}

TEST_F(LcddDaemon, ARefusedPcDirIsSaidInTheLogWithItsReasonNamingPcDir) {
    fs::path shared = fs::path(scratch_) / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    LcddSettings settings = as_service();
    settings.pc_dir = (shared / "pc").string();
    LcddServer lcdd(settings);
    EXPECT_EQ(lcdd.ended(stretched(10s)), 1);
    EXPECT_NE(lcdd.log().find("pelmora: the emulated PC cannot be used: PCDir " + settings.pc_dir + " is refused: " +
                              shared.string() + " can be written by others (mode 0777), who could swap what it holds: "
                              "chmod go-w " + shared.string() + ", or use a PC folder elsewhere (PCDir)\n"),
              std::string::npos)
        << lcdd.log();
    EXPECT_EQ(lcdd.log().find("LCDd: "), std::string::npos) << lcdd.log();
}

TEST_F(LcddDaemon, ABoardThatDoesNotAcknowledgeAtTheStartGetsTheToolsAdvice) {
    ASSERT_EQ(pc({"lcd", "board", "unplugged"}).status, 0);
    LcddServer lcdd(as_service());
    EXPECT_EQ(lcdd.ended(stretched(10s)), 1);
    EXPECT_NE(lcdd.log().find("pelmora: the display cannot be brought up: the board did not acknowledge"),
              std::string::npos)
        << lcdd.log();
    EXPECT_NE(lcdd.log().find("; check the cable between the port and the board, the board's power supply, and the "
                              "port's mode (bidirectional: PS/2, EPP or ECP in the firmware setup)\n"),
              std::string::npos)
        << lcdd.log();
}

TEST_F(LcddDaemon, KeysOfPelmoraItDoesNotKnowGetOneWarningNamingThoseItKnows) {
    LcddSettings settings = as_service();
    settings.driver_lines = {"DelayMult=4", "Foo=bar", "sizeX=20x4"};
    auto lcdd = start(settings);
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, {"widget_add s t string", "widget_set s t 1 1 {Known well}"}), "success");
    EXPECT_EQ(await_text(starts_with("Known well")).rfind("Known well", 0), 0u);
    EXPECT_EQ(lcdd->stop(), 0);
    const std::string warning = "pelmora: [pelmora] has keys that the driver does not know, which it leaves alone: Foo, "
                                "sizeX; it knows Size, PCDir, CharMap, Encoding, DelayMult, RefreshDisplay, "
                                "CheckDisplay, File\n";
    EXPECT_EQ(count(lcdd->log(), warning), 1u) << lcdd->log();
    EXPECT_EQ(count(lcdd->log(), "does not know"), 1u) << lcdd->log();
}

}  // namespace
}  // namespace pelmora::testing
