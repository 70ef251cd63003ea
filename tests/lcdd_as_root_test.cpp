// LCDd started by root, as Debian's service starts it, becomes nobody right
// after the driver's init. From then on it keeps of root's PC only the port
// and the locks that say it is alive: code that took LCDd over can write
// nothing that decides what root's next run loads or touches, and the driver
// drives the display all the same. Once LCDd has ended, root's helper gives
// its port access back.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lcdd_fixture.h"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPlayList = "HKCU\\Control Panel\\Velnorik\\Play_List";
constexpr const char* kNoClients = "\nHKEY_CURRENT_USER\\Control Panel\\Velnorik\\Play_List\n\n";
constexpr const char* kLogConf = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0\\LogConf";

class LcddAsRoot : public WithLcdd {
protected:
    void SetUp() override {
        WithLcdd::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "LCDd changes its user only when root starts it";
    }
    static std::vector<std::string> lines_of(const std::string& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits for the file to hold a line that begins with text.
    static bool has_line(const std::string& file, const std::string& text, std::chrono::milliseconds bound) {
        auto deadline = std::chrono::steady_clock::now() + stretched(bound);
        do {
            for (const std::string& line : lines_of(file))
                if (line.rfind(text, 0) == 0) return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Waits until what a query of pelmora-pc prints is wanted.
    bool becomes(const std::vector<std::string>& query, const std::string& wanted, std::chrono::milliseconds bound) {
        return await_text([&](const std::string& shown) { return shown == wanted; }, [&] { return pc(query); },
                          bound) == wanted;
    }
};

TEST_F(LcddAsRoot, NothingTheDroppedProcessCanWriteDecidesWhatRootRunsOrTouches) {
    ASSERT_EQ(pc({"lcd", "text"}).status, 0);
    const std::string alloc_config = pc({"reg", "query", kLogConf, "/v", "AllocConfig"}).output;
    const std::string report = scratch_ + "/dropped.report", mark = scratch_ + "/planted.mark";
    LcddSettings settings = as_service();
    settings.run_as = {"/usr/bin/env", "LD_PRELOAD=" + test_program("dropped_probe.so"),
                       "PELMORA_TEST_DROPPED_REPORT=" + report, "PELMORA_TEST_ROOTS_PC=" + pc_dir(),
                       "PELMORA_TEST_PLANTED=" + test_program("planted_driver.so"), "PELMORA_TEST_PLANTED_MARK=" + mark};
    auto lcdd = start(settings);
    ASSERT_TRUE(has_line(report, "as user 65534", 10s)) << lcdd->log();

    // As nobody the driver drives the display, reading the port's base at each access.
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, {"widget_add s t string", "widget_set s t 1 1 {As nobody}"}), "success");
    EXPECT_EQ(await_text(starts_with("As nobody")).rfind("As nobody", 0), 0u) << lcdd->log();
    ASSERT_EQ(client.say("widget_set s t 1 1 {Still driven}"), "success");
    EXPECT_EQ(await_text(starts_with("Still driven")).rfind("Still driven", 0), 0u) << lcdd->log();

    std::ofstream(report + ".go").flush();
    ASSERT_TRUE(has_line(report, "done", 10s)) << lcdd->log();
    EXPECT_EQ(lcdd->ended(stretched(10s)), 0);
    int port = 0, claims = 0;
    for (const std::string& line : lines_of(report)) {
        SCOPED_TRACE(line);
        std::istringstream words(line);
        std::string what, kind, name, outcome;
        words >> what;
        if (what == "fd") {
            words >> kind >> name >> outcome;
            // The port, the display's claim and the instance's mutex alone,
            // whose bytes decide nothing but who is alive.
            EXPECT_NE(kind, "other") << "a descriptor of root's PC beyond the port and its locks";
            port += kind == "port";
            claims += kind == "claim";
        } else if (what == "path") {
            words >> name >> outcome;
            EXPECT_EQ(outcome, "EACCES");
        } else if (what == "call") {
            words >> name >> outcome;
            EXPECT_EQ(outcome, "5");  // ERROR_ACCESS_DENIED
        }
    }
    EXPECT_EQ(port, 1);
    EXPECT_EQ(claims, 1);

    // Root's next runs load nothing it wrote, and find the PC as it was.
    setenv("PELMORA_TEST_PLANTED_MARK", mark.c_str(), 1);
    auto tool = run(bin_program("pelmora"), {"/s", "After nobody"});
    EXPECT_EQ(tool.status, 0) << tool.output;
    EXPECT_FALSE(fs::exists(mark)) << "root's run loaded a library nobody planted";
    EXPECT_EQ(pc({"ports"}).output, "sim\n");
    EXPECT_EQ(pc({"sc", "query", "Giveio"}).status, 1);
    EXPECT_EQ(pc({"reg", "query", kLogConf, "/v", "AllocConfig"}).output, alloc_config);
    auto again = start(as_service());
    LcdClient second(again->port());
    ASSERT_EQ(hello(second, {"widget_add s t string", "widget_set s t 1 1 {Root again}"}), "success");
    EXPECT_EQ(await_text(starts_with("Root again")).rfind("Root again", 0), 0u) << again->log();
    EXPECT_FALSE(fs::exists(mark));
    unsetenv("PELMORA_TEST_PLANTED_MARK");
    EXPECT_EQ(again->stop(), 0) << again->log();
}

// As nobody LCDd may not strike its record from root's PC: root's helper
// does once LCDd has ended, however it ended, and nothing is said amiss.
TEST_F(LcddAsRoot, RootsHelperGivesPortAccessBackOnceLcddHasEnded) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        auto lcdd = start(as_service());
        LcdClient client(lcdd->port());
        ASSERT_EQ(hello(client, {"widget_add s t string", "widget_set s t 1 1 {As nobody}"}), "success");
        EXPECT_EQ(await_text(starts_with("As nobody")).rfind("As nobody", 0), 0u);
        std::ifstream status("/proc/" + std::to_string(lcdd->pid()) + "/status");
        std::string line;
        while (std::getline(status, line) && line.rfind("Uid:", 0) != 0) {
        }
        EXPECT_EQ(line.substr(0, 10), "Uid:\t65534") << line;
        EXPECT_EQ(pc({"sc", "query", "Giveio.sys"}).status, 0);
        if (killed) lcdd->kill_hard();
        else EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
        EXPECT_TRUE(becomes({"reg", "query", kPlayList}, kNoClients, 5s));
        EXPECT_TRUE(becomes({"sc", "query", "Giveio.sys"},
                            "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
                            "The specified service does not exist as an installed service.\n\n",
                            5s));
        EXPECT_EQ(lcdd->log().find("Lock_"), std::string::npos) << lcdd->log();
        auto after = run(bin_program("pelmora"), {"/s", "tool"});
        EXPECT_EQ(after.status, 0) << after.output;
    }
}

}  // namespace
}  // namespace pelmora::testing
