// Debian's LCDd with pelmora.so, on a board or beside a process that does
// not play along: a stop lands within a second whatever either does, a slow
// board keeps no client waiting (a flush sends what fits in a frame), and the
// display comes back, whole, once a passing fault is mended.
#include <signal.h>

#include "lcdd_fixture.h"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LcddStops : public WithLcdd {
protected:
    // The signal sent, and how long LCDd took to end after it.
    static std::chrono::milliseconds time_to_end(LcddServer& lcdd, int signal) {
        auto sent = Clock::now();
        kill(lcdd.pid(), signal);
        int status = lcdd.ended(stretched(20s));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        EXPECT_NE(status, -1) << "LCDd did not end";
        std::printf("LCDd ended %lld ms after signal %d\n", static_cast<long long>(took.count()), signal);
        return took;
    }
    static bool log_says(const LcddServer& lcdd, const std::string& text, std::chrono::milliseconds bound) {
        auto deadline = Clock::now() + stretched(bound);
        while (lcdd.log().find(text) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
        return n;
    }
    // A client whose screen changes all the time, so that every frame has
    // changes to send.
    static std::vector<std::string> busy_screen() {
        return {"widget_add s a string", "widget_set s a 1 1 {Busy board}", "widget_add s b scroller",
                "widget_set s b 1 2 16 2 h 8 {a scroller that never rests on this line}"};
    }
};

TEST_F(LcddStops, AStopLandsWithinASecondWhateverTheBoardDoes) {
    for (const char* board : {"ok", "slow:240"}) {
        for (int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(board) + " " + strsignal(signal));
            ASSERT_EQ(pc({"lcd", "board", "ok"}).status, 0);
            auto lcdd = start(as_service());
            LcdClient client(lcdd->port());
            ASSERT_EQ(hello(client, busy_screen()), "success");
            ASSERT_EQ(await_text(starts_with("Busy board")).rfind("Busy board", 0), 0u);
            ASSERT_EQ(pc({"lcd", "board", board}).status, 0);
            std::this_thread::sleep_for(500ms);  // flushes under way on that board
            EXPECT_LT(time_to_end(*lcdd, signal), stretched(1s)) << lcdd->log();
        }
    }
    ASSERT_EQ(pc({"lcd", "board", "ok"}).status, 0);
    EXPECT_EQ(run(bin_program("pelmora"), {"/s", "after"}).status, 0);
}

TEST_F(LcddStops, AStopLandsWithinASecondWhileAnotherProcessIsStoppedHoldingTheMachine) {
    auto lcdd = start(as_service());
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, busy_screen()), "success");
    ASSERT_EQ(await_text(starts_with("Busy board")).rfind("Busy board", 0), 0u);
    // A program of the PC stopped in the middle of a port access (Ctrl-Z at
    // the wrong moment).
    Child holder(test_program("port_probe"), {"hold-lock", "16x2"}, false, "", true);
    ASSERT_EQ(holder.read_line(), "holding");
    holder.kill(SIGSTOP);
    std::this_thread::sleep_for(1500ms);
    // LCDd answers its clients meanwhile.
    auto asked = Clock::now();
    LcdClient other(lcdd->port());
    EXPECT_EQ(other.say("hello").rfind("connect LCDproc", 0), 0u);
    EXPECT_LT(Clock::now() - asked, stretched(1s));
    EXPECT_LT(time_to_end(*lcdd, SIGTERM), stretched(1s)) << lcdd->log();
    EXPECT_NE(lcdd->log().find("pelmora: the simulated port cannot be used now: the simulated hardware is held by another "
                               "process, which does not let go of it"),
              std::string::npos)
        << lcdd->log();
    holder.kill(SIGKILL);
    holder.wait();
}

TEST_F(LcddStops, ASlowBoardKeepsNoClientWaitingAndIsSaidOnceSlowAndOnceFastAgain) {
    auto lcdd = start(as_service());
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, busy_screen()), "success");
    ASSERT_EQ(await_text(starts_with("Busy board")).rfind("Busy board", 0), 0u);
    // Each acknowledgement within the board's limit of 255 ms, but slow.
    ASSERT_EQ(pc({"lcd", "board", "slow:100"}).status, 0);
    ASSERT_EQ(client.say("widget_set s a 1 1 {Slow board now}"), "success");
    std::this_thread::sleep_for(2s);
    for (int i = 0; i < 3; ++i) {
        auto asked = Clock::now();
        LcdClient another(lcdd->port());
        EXPECT_EQ(another.say("hello").rfind("connect LCDproc", 0), 0u);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        std::printf("hello answered in %lld ms on slow:100\n", static_cast<long long>(took.count()));
        EXPECT_LT(took, stretched(2s));
    }
    EXPECT_EQ(count(lcdd->log(), "pelmora: the board is slow: it takes 100 ms a line change"), 1u) << lcdd->log();
    ASSERT_EQ(pc({"lcd", "board", "ok"}).status, 0);
    // Once fast again, what it fell behind with goes out, and that is said.
    EXPECT_EQ(await_text(starts_with("Slow board now")).rfind("Slow board now", 0), 0u) << lcdd->log();
    EXPECT_TRUE(log_says(*lcdd, "fast again", 5s)) << lcdd->log();
    EXPECT_EQ(count(lcdd->log(), "pelmora: the board is fast again"), 1u) << lcdd->log();
    EXPECT_EQ(count(lcdd->log(), "the board is slow"), 1u) << lcdd->log();
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
}

TEST_F(LcddStops, TheDisplayComesBackWholeOnceAPassingFaultIsMended) {
    auto lcdd = start(as_service());
    LcdClient client(lcdd->port());
    const std::string screen = "Back again      \nwhole           \n";
    ASSERT_EQ(hello(client, {"widget_add s a string", "widget_set s a 1 1 {Back again}", "widget_add s b string",
                             "widget_set s b 1 2 {whole}"}),
              "success");
    ASSERT_EQ(await_text([&](const std::string& s) { return s == screen; }), screen);
    ASSERT_EQ(truncate((pc_dir() + "/lpt.shm").c_str(), 100), 0);
    // The driver meets the fault at its next access: the check's, within a second.
    ASSERT_TRUE(log_says(*lcdd, "pelmora: the simulated port failed: " + pc_dir() + "/lpt.shm was cut to 100 bytes", 5s))
        << lcdd->log();
    // The next program of the PC lays the state out afresh: a blank display.
    auto mended = pc({"lcd", "text"});
    ASSERT_EQ(mended.status, 0) << mended.output;
    auto at = Clock::now();
    EXPECT_EQ(await_text([&](const std::string& s) { return s == screen; }, {}, 10s), screen) << lcdd->log();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at);
    std::printf("the display came back %lld ms after it was mended\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, stretched(2s));
    EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
}

}  // namespace
}  // namespace pelmora::testing
