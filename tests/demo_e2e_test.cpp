// pelmora_demo with the tool it starts once a minute, on a PC whose board
// never acknowledges, and without a window: the demo, the tool and
// pelmora-pc together.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A run that does not end (a board that never acknowledges, and a box that
// no one answers) is never joined by another: each minute says so instead,
// and the first minute after it ended starts a run again.
TEST(DemoRun, StartsNoRunWhileItsLastRunGoesOn) {
    std::string pc = pelmora::testing::make_fresh_pc();
    auto pelmora_pc = [](const std::vector<std::string>& args) { return pelmora::testing::pelmora_pc(args).status; };
    ASSERT_EQ(pelmora_pc({"clock", "rate", "60"}), 0);  // a minute in a second
    ASSERT_EQ(pelmora_pc({"lcd", "board", "stuck:power"}), 0);
    setenv("PELMORA_UI", "gui", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Child demo(bin_program("pelmora_demo"), {}, true);
    // Its own lines, among those of the runs it starts.
    auto demo_line = [&demo] {
        std::string line;
        do line = demo.read_line();
        while (!line.empty() && line.rfind("pelmora_demo: ", 0) != 0);
        return line;
    };
    std::string note = demo_line();
    std::vector<std::string> runs = started_by(demo.pid(), bin_program("pelmora"));
    ASSERT_EQ(runs.size(), 1u) << note;
    const std::string expected = "pelmora_demo: the last run of pelmora (process " + runs[0] +
                                 ") has not ended; this minute starts no new one";
    EXPECT_EQ(note, expected);
    EXPECT_EQ(demo_line(), expected);
    EXPECT_EQ(started_by(demo.pid(), bin_program("pelmora")), runs);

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
    for (const std::string& left : started_by(demo.pid(), bin_program("pelmora"))) kill(std::stoi(left), SIGKILL);
    demo.kill(SIGKILL);
    demo.wait();
    unsetenv("QT_QPA_PLATFORM");
    setenv("PELMORA_UI", "text", 1);
    pelmora::testing::remove_pc(pc);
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
