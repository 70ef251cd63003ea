// pelmora_demo with the tool it starts once a minute, on a PC whose board
// never acknowledges, and without a window: the demo, the tool and
// pelmora-pc together.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::bin_program;
using pelmora::testing::Child;
using pelmora::testing::run;

namespace {

// The processes of that program that parent started, by their ids.
std::vector<std::string> started_by(pid_t parent, const std::string& program) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path() / "exe", gone) != program) continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        int ppid = 0;
        if (std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d", &ppid) == 1 && ppid == parent)
            found.push_back(entry.path().filename().string());
    }
    return found;
}

// The demo on an offscreen display and a fresh PC of its own. The runs it
// started, and the demo, are ended by their ids at the end.
class OffscreenDemo {
public:
    OffscreenDemo() : pc_(pelmora::testing::make_fresh_pc()) {}
    ~OffscreenDemo() {
        if (demo_) {
            for (const std::string& left : runs()) kill(std::stoi(left), SIGKILL);
            demo_->kill(SIGKILL);
            demo_->wait();
        }
        unsetenv("QT_QPA_PLATFORM");
        setenv("PELMORA_UI", "text", 1);
        pelmora::testing::remove_pc(pc_);
    }
    Child& start() {
        setenv("PELMORA_UI", "gui", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        demo_ = std::make_unique<Child>(bin_program("pelmora_demo"), std::vector<std::string>{}, true);
        return *demo_;
    }
    // The runs of the tool it started that still go.
    std::vector<std::string> runs() const { return started_by(demo_->pid(), bin_program("pelmora")); }

private:
    std::string pc_;
    std::unique_ptr<Child> demo_;
};

// A run that does not end (a board that never acknowledges, and a box that
// no one answers) is never joined by another: each minute says so instead,
// and the first minute after it ended starts a run again.
TEST(DemoRun, StartsNoRunWhileItsLastRunGoesOn) {
    OffscreenDemo offscreen;
    auto pelmora_pc = [](const std::vector<std::string>& args) { return pelmora::testing::pelmora_pc(args).status; };
    ASSERT_EQ(pelmora_pc({"clock", "rate", "60"}), 0);  // a minute in a second
    ASSERT_EQ(pelmora_pc({"lcd", "board", "stuck:power"}), 0);
    Child& demo = offscreen.start();
    // Its own lines, among those of the runs it starts.
    auto demo_line = [&demo] {
        std::string line;
        do line = demo.read_line();
        while (!line.empty() && line.rfind("pelmora_demo: ", 0) != 0);
        return line;
    };
    std::string note = demo_line();
    std::vector<std::string> runs = offscreen.runs();
    ASSERT_EQ(runs.size(), 1u) << note;
    const std::string expected = "pelmora_demo: the last run of pelmora (process " + runs[0] +
                                 ") has not ended; this minute starts no new one";
    EXPECT_EQ(note, expected);
    EXPECT_EQ(demo_line(), expected);
    EXPECT_EQ(offscreen.runs(), runs);

    // The box answered at last: the run ends, and a later minute starts one.
    ASSERT_EQ(pelmora_pc({"lcd", "board", "ok"}), 0);
    kill(std::stoi(runs[0]), SIGKILL);
    auto another_run = [&] {
        std::string trace = pelmora::testing::pelmora_pc({"lcd", "trace", "--raw"}).output;
        std::regex pid("\"pid\": (\\d+)");
        for (auto it = std::sregex_iterator(trace.begin(), trace.end(), pid); it != std::sregex_iterator(); ++it)
            if ((*it)[1] != runs[0]) return true;
        return false;
    };
    auto until = std::chrono::steady_clock::now() + pelmora::testing::stretched(std::chrono::seconds(20));
    while (!another_run() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(another_run());
}

// What a run says on standard error reaches the demo's own unchanged: a
// terminal that started the demo sees the English line of the run's box.
TEST(DemoRun, WhatItsRunsSayComesOutOnItsStandardError) {
    OffscreenDemo offscreen;
    ASSERT_EQ(pelmora::testing::pelmora_pc({"user", "limited"}).status, 0);
    Child& demo = offscreen.start();
    const std::string expected = "pelmora: port access was not taken: the port address resolver Tovelan.dll cannot "
                                 "be registered: the PC's user is limited, and may not; pelmora-pc user admin "
                                 "(UnLock_, error 103)";
    std::string line, said;
    do said += (line = demo.read_line()) + "\n";
    while (!line.empty() && line != expected);
    EXPECT_EQ(line, expected) << said;
    EXPECT_EQ(offscreen.runs().size(), 1u);  // its box waits, unanswered, offscreen
}

// Without a window the demo would only start /i (ten seconds dark) and
// end: it refuses before anything starts, and says why.
TEST(DemoRun, WithoutAWindowItStartsNothing) {
    std::string pc = pelmora::testing::make_fresh_pc();
    auto r = pelmora::testing::run(pelmora::testing::bin_program("pelmora_demo"), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pelmora_demo: no window can be shown (PELMORA_UI is text); the demo is a window, so it started "
                        "nothing. Start it on a desktop; in a terminal, pelmora /i and then pelmora /cr 9999 do what it "
                        "does\n");
    // The port was never touched: no process in the trace, the display never on.
    auto trace = pelmora::testing::pelmora_pc({"lcd", "trace", "--raw"});
    EXPECT_EQ(trace.output, "");
    pelmora::testing::remove_pc(pc);
}

}  // namespace
