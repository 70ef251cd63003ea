// A display that heals itself, through Debian's LCDd and pelmora.so: the
// faults of the bench made in the simulator (a stray E pulse, a brief loss
// of power, a changed cell) repaired by the driver's check within 2 s and
// said once in LCDd's log; a full redraw by the clock; and a module slower
// than the datasheet's range shown whole with DelayMult.
#include "lcdd_fixture.h"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;

class LcddHeals : public WithLcdd {
protected:
    std::unique_ptr<LcddServer> start_with(const std::vector<std::string>& lines) {
        LcddSettings s = as_service();
        s.driver_lines = lines;
        return start(s);
    }
    static std::vector<std::string> two_rows(const std::string& first, const std::string& second) {
        return {"widget_add s a string", "widget_set s a 1 1 {" + first + "}", "widget_add s b string",
                "widget_set s b 1 2 {" + second + "}"};
    }
    static std::string shown(const std::string& first, const std::string& second) {
        return first + std::string(16 - first.size(), ' ') + "\n" + second + std::string(16 - second.size(), ' ') + "\n";
    }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
        return n;
    }
    // Waits for the display to show text; how long it took, or -1 s.
    std::chrono::milliseconds shows_within(const std::string& text, std::chrono::milliseconds bound) {
        auto start = std::chrono::steady_clock::now();
        std::string last = await_text([&](const std::string& s) { return s == text; }, {}, bound);
        if (last != text) return -1s;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
};

TEST_F(LcddHeals, EachFaultIsRepairedWithinTwoSecondsAndSaidOnce) {
    struct Case {
        const char* glitch;
        const char* why;  // what the log says was wrong
        bool text_after;  // the fault shows only once the display is written to
    } cases[] = {
        {"nibble", "did not answer as it should", true},
        {"power", "did not answer as it should", false},
        {"cell", "row 1 column 1 read 0x49 where 0x48 was shown", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glitch);
        auto lcdd = start_with({});
        LcdClient client(lcdd->port());
        ASSERT_EQ(hello(client, two_rows("Healed itself", "of a fault")), "success");
        ASSERT_GE(shows_within(shown("Healed itself", "of a fault"), 10s), 0ms);
        pc({"lcd", "trace", "--clear"});
        ASSERT_EQ(pc({"lcd", "glitch", c.glitch}).status, 0);
        std::string wanted = shown("Healed itself", "of a fault");
        if (c.text_after) {
            ASSERT_EQ(client.say_all({"widget_set s a 1 1 {Written after}", "widget_set s b 1 2 {the stray pulse}"}),
                      "success");
            wanted = shown("Written after", "the stray pulse");
        } else {
            EXPECT_NE(pc({"lcd", "text"}).output, wanted) << "the glitch changed nothing";
        }
        // Within 2 s, and still so a check later.
        EXPECT_GE(shows_within(wanted, 2s), 0ms) << pc({"lcd", "text"}).output << lcdd->log();
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(pc({"lcd", "text"}).output, wanted);
        EXPECT_EQ(field(pc({"lcd", "state"}).output, "violations"), 0) << pc({"lcd", "trace"}).output;
        EXPECT_EQ(lcdd->stop(), 0);
        std::string log = lcdd->log();
        EXPECT_EQ(count(log, "pelmora: the display did not answer as it should"), 1u) << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
    }
}

TEST_F(LcddHeals, AScreenThatStaysTheSameIsOnlyReadBackOnceASecond) {
    auto lcdd = start_with({});
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, two_rows("Read back", "once a second")), "success");
    ASSERT_GE(shows_within(shown("Read back", "once a second"), 10s), 0ms);
    pc({"lcd", "trace", "--clear"});
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2500ms);
    std::string trace = pc({"lcd", "trace", "--json"}).output;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Nothing written to the display; at each check the counter and the 32
    // cells read, with an address set before the cells and one after.
    EXPECT_EQ(count(trace, "\"kind\": \"data\""), 0u);
    size_t checks = count(trace, "\"kind\": \"read\", \"rs\": 0");
    EXPECT_GE(checks, 1u);
    EXPECT_LE(checks, static_cast<size_t>(seconds) + 1);
    EXPECT_EQ(count(trace, "\"kind\": \"read\", \"rs\": 1"), 32 * checks);
    EXPECT_LE(count(trace, "\"kind\": \"instr\""), 3 * checks);
    EXPECT_EQ(lcdd->stop(), 0);
}

TEST_F(LcddHeals, WithoutTheCheckAChangedCellStaysUntilTheFullRedraw) {
    auto lcdd = start_with({"CheckDisplay=off", "RefreshDisplay=2"});
    LcdClient client(lcdd->port());
    ASSERT_EQ(hello(client, two_rows("Redrawn by", "the clock")), "success");
    const std::string wanted = shown("Redrawn by", "the clock");
    ASSERT_GE(shows_within(wanted, 10s), 0ms);
    ASSERT_EQ(pc({"lcd", "glitch", "cell"}).status, 0);
    EXPECT_NE(pc({"lcd", "text"}).output, wanted);
    auto took = shows_within(wanted, 3s);
    EXPECT_GE(took, 0ms);
    EXPECT_EQ(lcdd->stop(), 0);
    EXPECT_EQ(count(lcdd->log(), "did not answer"), 0u) << lcdd->log();
}

TEST_F(LcddHeals, ASlowModuleShowsEveryCharacterWithDelayMult) {
    ASSERT_EQ(pc({"lcd", "osc", "120"}).status, 0);
    const std::string wanted = shown("The slowest one", "shows all of it");
    struct Case {
        const char* delay;
        bool whole;
    } cases[] = {{"DelayMult=1", false}, {"DelayMult=2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        pc({"lcd", "trace", "--clear"});
        // Without the check, so that what the waits alone give is seen.
        auto lcdd = start_with({c.delay, "CheckDisplay=off"});
        LcdClient client(lcdd->port());
        ASSERT_EQ(hello(client, two_rows("The slowest one", "shows all of it")), "success");
        bool whole = shows_within(wanted, 3s) >= 0ms;
        long lost = field(pc({"lcd", "state"}).output, "violations");
        EXPECT_EQ(whole, c.whole) << pc({"lcd", "text"}).output;
        EXPECT_EQ(lost == 0, c.whole) << lost;
        EXPECT_EQ(lcdd->stop(), 0) << lcdd->log();
    }
}

}  // namespace
}  // namespace pelmora::testing
