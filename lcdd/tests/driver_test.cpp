// pelmora.so on a fresh PC, loaded as LCDd loads it: what it brings up, what
// each flush sends to the simulated display, and how it meets a board that
// stops answering. The display and its trace are read, and the board's
// faults set, through the simulator.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "child.h"
#include "fresh_pc.h"
#include "loaded_driver.h"

namespace pelmora::lcdd::testing {
namespace {

using pelmora::testing::bin_program;
using pelmora::testing::run;
using pelmora::testing::test_program;
using Settings = std::map<std::string, std::string>;

class Driver : public pelmora::testing::FreshPc {
protected:
    void SetUp() override {
        FreshPc::SetUp();
        hardware_ = std::make_unique<pelmora::testing::SimulatedHardware>(pelmora::testing::pc_hardware());
        ASSERT_EQ(hardware_->problem(), "");
    }
    void TearDown() override {
        hardware_.reset();
        FreshPc::TearDown();
    }

    std::unique_ptr<LoadedDriver> load(Settings settings = {}) {
        // Each flush's traffic counted exactly: no reading back in between.
        settings.emplace("CheckDisplay", "off");
        auto driver = std::make_unique<LoadedDriver>(bin_program("pelmora.so"), settings);
        EXPECT_TRUE(driver->loaded()) << driver->why();
        return driver;
    }
    // A driver brought up, its trace cleared.
    std::unique_ptr<LoadedDriver> started(const Settings& settings = {}) {
        auto driver = load(settings);
        EXPECT_EQ(driver->init(), 0);
        clear_trace();
        return driver;
    }
    static void frame(LoadedDriver& d, const std::vector<std::string>& rows) {
        d.clear();
        for (size_t y = 0; y < rows.size(); ++y) d.string(1, static_cast<int>(y) + 1, rows[y]);
        d.flush();
    }
    void clear_trace() { ASSERT_TRUE(hardware_->clear_trace()) << hardware_->problem(); }
    std::vector<std::string> text() {
        std::vector<std::string> rows;
        std::string out = hardware_->text();
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            rows.push_back(out.substr(at, end - at));
        return rows;
    }
    // The whole state; an empty one, which the checks then fail on, when none can be had.
    std::unique_ptr<sim::MachineState> state() {
        auto s = hardware_->state();
        EXPECT_TRUE(s) << hardware_->problem();
        return s ? std::move(s) : std::make_unique<sim::MachineState>();
    }
    long violations() { return static_cast<long>(state()->trace.violations); }
    // The events the trace holds since it was cleared.
    long trace_events() {
        auto s = state();
        return static_cast<long>(s->trace.written - s->trace.cleared);
    }
    long count(sim::TraceKind kind) {
        auto trace = hardware_->trace();
        return std::count_if(trace.begin(), trace.end(), [&](const sim::TraceEvent& e) { return e.kind == kind; });
    }
    // The bytes the display took since the trace was cleared, as "i80" and "d41".
    std::vector<std::string> transfers() {
        std::vector<std::string> out;
        for (const sim::TraceEvent& e : hardware_->trace()) {
            if (e.kind != sim::TraceKind::Instr && e.kind != sim::TraceKind::Data) continue;
            char item[8];
            std::snprintf(item, sizeof item, "%c%02x", e.kind == sim::TraceKind::Instr ? 'i' : 'd', e.value);
            out.push_back(item);
        }
        return out;
    }
    int line_changes() { return static_cast<int>(count(sim::TraceKind::Line)); }
    // Rows of the glyph a custom character code shows.
    std::vector<int> glyph(int code) {
        auto s = state();
        return std::vector<int>(s->lcd.CGRAM + code * 8, s->lcd.CGRAM + code * 8 + 8);
    }
    int code_at(int x, int y, int width = 16) {
        int address = (y % 2 ? 40 : 0) + (y >= 2 ? width : 0) + x;  // two DDRAM lines of 40
        return state()->lcd.DDRAM[address];
    }
    // The board in a fault mode, as lcd board names it.
    void board(const std::string& mode) { ASSERT_TRUE(hardware_->set_board(mode)) << mode << ": " << hardware_->problem(); }

    std::unique_ptr<pelmora::testing::SimulatedHardware> hardware_;
};

TEST_F(Driver, BringsUpAnUnpoweredDisplay) {
    auto d = load();
    clear_trace();
    ASSERT_EQ(d->init(), 0);
    EXPECT_EQ(d->width(), 16);
    EXPECT_EQ(d->height(), 2);
    EXPECT_NE(d->info().find("16x2"), std::string::npos);
    auto s = state();
    EXPECT_TRUE(s->lcd.powered);
    // 4 bits, two lines, 5x8 dots, display on, cursor and blink off, increment, no shift.
    const auto& l = s->lcd;
    EXPECT_EQ((std::vector<bool>{l.DL, l.N, l.F, l.D, l.C, l.B, l.ID, l.S}),
              (std::vector<bool>{false, true, false, true, false, false, true, false}));
    auto trace = hardware_->trace();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [](const sim::TraceEvent& e) { return e.kind == sim::TraceKind::Power && e.value == 1; }));
    EXPECT_EQ(transfers(), (std::vector<std::string>{"i30", "i30", "i30", "i20", "i28", "i08", "i01", "i06", "i0c"}));
    EXPECT_EQ(violations(), 0);
    EXPECT_EQ(text(), (std::vector<std::string>{std::string(16, ' '), std::string(16, ' ')}));
}

TEST_F(Driver, InitialisesAPoweredDisplayWhereverItsInterfaceStands) {
    struct Case {
        const char* name;
        std::vector<std::string> io;  // after a first bring-up: E high, the half, E low
    } cases[] = {
        {"4 bits, between halves", {"out:0x37A=0x06", "out:0x378=0x50", "out:0x37A=0x04"}},
        {"8 bits", {"out:0x37A=0x06", "out:0x378=0x30", "out:0x37A=0x04", "out:0x37A=0x06", "out:0x378=0x00",
                    "out:0x37A=0x04"}},
        {"4 bits, a byte whole", {}},
    };
    for (const Case& c : cases) {
        {
            auto first = load();
            ASSERT_EQ(first->init(), 0) << c.name;
        }
        std::vector<std::string> args = {"io"};
        args.insert(args.end(), c.io.begin(), c.io.end());
        run(test_program("port_probe"), args);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clear_trace();
        auto d = load();
        ASSERT_EQ(d->init(), 0) << c.name;
        frame(*d, {"Wherever", "it stood"});
        EXPECT_EQ(text(), (std::vector<std::string>{"Wherever        ", "it stood        "})) << c.name;
        auto s = state();
        EXPECT_FALSE(s->lcd.DL) << c.name;
        EXPECT_TRUE(s->lcd.N) << c.name;
        EXPECT_EQ(violations(), 0) << c.name;
    }
}

TEST_F(Driver, AFlushSendsWhatChangedAndNothingElse) {
    auto d = started();
    frame(*d, {"Hello, world!", "0123456789abcdef"});
    EXPECT_EQ(text(), (std::vector<std::string>{"Hello, world!   ", "0123456789abcdef"}));

    long events = trace_events();
    frame(*d, {"Hello, world!", "0123456789abcdef"});
    EXPECT_EQ(trace_events(), events) << "an unchanged frame touched the port";

    struct Step {
        const char* name;
        std::vector<std::string> rows;
        std::vector<std::string> sent;
        int line_changes;
    } steps[] = {
        // RS down and up around the address; RW and RS otherwise stay put.
        {"one cell", {"Hello, world!", "01234X6789abcdef"}, {"ic5", "d58"}, 10},
        {"two cells with one between", {"Hello, world!", "01234Y6Y89abcdef"}, {"ic5", "d59", "d36", "d59"}, 18},
        {"two cells with two between", {"Hello, world!", "01234Z6YZ9abcdef"}, {"ic5", "d5a", "ic8", "d5a"}, 20},
        {"the end of a row", {"Hello, world!  !", "01234Z6YZ9abcdef"}, {"i8f", "d21"}, 10},
    };
    for (const Step& s : steps) {
        clear_trace();
        frame(*d, s.rows);
        EXPECT_EQ(transfers(), s.sent) << s.name;
        EXPECT_EQ(line_changes(), s.line_changes) << s.name;
    }
    EXPECT_EQ(violations(), 0);
}

TEST_F(Driver, FourRowsGoOnFromRowToRowInTheControllersMemory) {
    ASSERT_TRUE(hardware_->locked([](sim::MachineState& s, uint64_t) {
        s.module.columns = 20;
        s.module.rows = 4;
    }));
    auto d = started({{"Size", "20x4"}});
    frame(*d, {"Row one ............", "Row two ............", "Row three ..........", "Row four ..........."});
    EXPECT_EQ(text(), (std::vector<std::string>{"Row one ............", "Row two ............", "Row three ..........",
                                                "Row four ..........."}));
    // Rows 1 and 3 are one run of DDRAM, rows 2 and 4 the next: from where
    // the initialisation left the address, no address is set at all.
    auto sent = transfers();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& t) { return t[0] == 'i'; }), 0);
    EXPECT_EQ(violations(), 0);
}

TEST_F(Driver, RefusesSettingsItCannotKeep) {
    struct Case {
        Settings settings;
        std::vector<std::string> said;
    } cases[] = {
        {{{"Size", "20x4"}}, {"20x4", "16x2"}},
        {{{"Size", "16"}}, {"Size \"16\""}},
        {{{"Size", "16x2x"}}, {"16x2x"}},
        {{{"Size", "41x2"}}, {"41x2", "40 on"}},
        {{{"Size", "20x5"}}, {"20x5", "1 to 4 rows"}},
        {{{"Size", "0x1"}}, {"0x1"}},
        {{{"PCDir", "relative/pc"}}, {"PCDir \"relative/pc\""}},
    };
    for (const Case& c : cases) {
        auto d = load(c.settings);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(d->init(), -1);
        std::string said = ::testing::internal::GetCapturedStderr();
        for (const std::string& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << said;
    }
    // Nothing was taken: the tool runs.
    EXPECT_EQ(run(bin_program("pelmora"), {"/gacc"}).status, 0);
}

TEST_F(Driver, HoldsTheDisplayAgainstTheTool) {
    auto d = started();
    frame(*d, {"Held", ""});
    auto refused = run(bin_program("pelmora"), {"/s", "x"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.output.find("(process " + std::to_string(getpid()) + ")"), std::string::npos) << refused.output;
    EXPECT_EQ(transfers(), (std::vector<std::string>{"d48", "d65", "d6c", "d64"}));
    EXPECT_EQ(text()[0], "Held            ");
    d->close();
    EXPECT_EQ(run(bin_program("pelmora"), {"/s", "x"}).status, 0);
    EXPECT_EQ(text()[0], "Heldx           ");
}

// LCDd stops from its signal handler, which closes the driver there and
// then: a stop that comes in the middle of a flush cuts it short, and is
// taken at its end, where neither LCDd nor the driver is in the middle of
// anything; the port is given back.
LoadedDriver* stopping = nullptr;
volatile sig_atomic_t stopped = 0;

TEST_F(Driver, AStopThatComesDuringAFlushCutsItShortAndIsTakenAtItsEnd) {
    auto d = started();
    board("slow:5");  // a frame then takes most of a second
    stopping = d.get();
    stopped = 0;
    struct sigaction stop {}, before {};
    stop.sa_handler = [](int) {
        stopping->close();
        stopped = 1;
    };
    sigaction(SIGTERM, &stop, &before);
    long events = trace_events();
    std::thread stopper([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);  // the stop is the flushing thread's, as in LCDd
        auto until = std::chrono::steady_clock::now() + pelmora::testing::stretched(std::chrono::seconds(10));
        while (trace_events() == events && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(getpid(), SIGTERM);
    });
    frame(*d, {"Stopped in the", "middle of this"});
    stopper.join();
    sigaction(SIGTERM, &before, nullptr);
    EXPECT_EQ(stopped, 1);
    board("ok");
    // Not waited out: the frame was cut short at the stop.
    EXPECT_NE(text(), (std::vector<std::string>{"Stopped in the  ", "middle of this  "}));
    EXPECT_EQ(violations(), 0);
    EXPECT_EQ(run(bin_program("pelmora"), {"/s", "!"}).status, 0);
}

// Between the driver's calls LCDd may be inside malloc, where its handler
// and the driver's allocations would corrupt the heap: a stop that comes
// there waits for the end of the next flush, which sends nothing then. A
// driver that did not start, or was closed, holds nothing.
volatile sig_atomic_t stops_taken = 0;

TEST_F(Driver, AStopBetweenCallsWaitsForTheEndOfTheNextFlush) {
    struct sigaction count {}, before {};
    count.sa_handler = [](int) { stops_taken = stops_taken + 1; };
    sigaction(SIGTERM, &count, &before);
    stops_taken = 0;
    {
        auto refused = load({{"Size", "16"}});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(refused->init(), -1);
        ::testing::internal::GetCapturedStderr();
        raise(SIGTERM);
        EXPECT_EQ(stops_taken, 1);
    }
    auto d = started();
    raise(SIGTERM);
    d->clear();
    d->string(1, 1, "Still here");
    EXPECT_EQ(stops_taken, 1);
    d->flush();
    EXPECT_EQ(stops_taken, 2);
    // A stop that does not end the process: the next flush sends the frame.
    d->flush();
    EXPECT_EQ(text()[0], "Still here      ");
    d->close();
    raise(SIGTERM);
    EXPECT_EQ(stops_taken, 3);
    sigaction(SIGTERM, &before, nullptr);
}

TEST_F(Driver, BacklightLeavesTheDisplayAsItIs) {
    auto d = started();
    frame(*d, {"Backlight", ""});
    long events = trace_events();
    for (bool on : {false, true, false}) {
        d->backlight(on);
        d->clear();
        d->string(1, 1, "Backlight");
        d->flush();
    }
    EXPECT_EQ(trace_events(), events);
    auto s = state();
    EXPECT_TRUE(s->lcd.powered);
    EXPECT_TRUE(s->lcd.D);
    EXPECT_EQ(text()[0], "Backlight       ");
}

TEST_F(Driver, BarsNumbersAndIconsShareTheCustomCharacters) {
    auto d = started();
    d->clear();
    d->hbar(1, 1, 4, 550);    // 11 of 20 columns: two full cells and one of one column
    d->vbar(6, 2, 2, 250);    // 4 of 16 rows: half a cell from the bottom
    EXPECT_EQ(d->icon(8, 1, kIconHeartFilled), kIconDrawn);
    EXPECT_EQ(d->icon(9, 1, kIconArrowUp), kIconDrawn);
    EXPECT_EQ(d->icon(10, 1, kIconArrowDown), kIconDrawn);
    EXPECT_EQ(d->icon(11, 1, kIconCheckboxOn), kIconDrawn);
    EXPECT_EQ(d->icon(12, 1, kIconBlockFilled), kIconDrawn);  // the bar's full cell again
    EXPECT_EQ(d->get_free_chars(), 1);
    d->num(13, 8);  // wants two more than are left: drawn as a digit
    EXPECT_EQ(d->icon(16, 1, kIconCheckboxOff), kIconDrawn);
    EXPECT_EQ(d->icon(16, 2, kIconCheckboxGray), kIconLeftToServer);
    EXPECT_EQ(d->icon(7, 1, 0x130), kIconLeftToServer);  // no ellipsis here
    d->flush();

    std::vector<int> full(8, 0x1F);
    EXPECT_EQ(glyph(code_at(0, 0)), full);
    EXPECT_EQ(glyph(code_at(1, 0)), full);
    EXPECT_EQ(glyph(code_at(2, 0)), std::vector<int>(8, 0x10));
    EXPECT_EQ(code_at(3, 0), ' ');
    EXPECT_EQ(glyph(code_at(5, 1)), (std::vector<int>{0, 0, 0, 0, 0x1F, 0x1F, 0x1F, 0x1F}));
    EXPECT_EQ(code_at(5, 0), ' ');
    EXPECT_EQ(code_at(11, 0), code_at(0, 0));
    std::set<int> icons;
    for (int x : {7, 8, 9, 10, 15}) icons.insert(code_at(x, 0));
    EXPECT_EQ(icons.size(), 5u);
    for (int code : icons) EXPECT_LT(code, 8);
    EXPECT_EQ(code_at(13, 1), '8');
    EXPECT_EQ(violations(), 0);

    // The next frame wants other glyphs: those it no longer shows are given to them.
    d->clear();
    d->num(1, 2);
    d->num(4, 10);
    d->num(5, 5);
    d->hbar(9, 1, 2, 700);  // 7 of 10 columns: a full cell, then two columns
    d->flush();
    std::vector<int> top = glyph(code_at(0, 0)), bottom = glyph(code_at(0, 1));
    EXPECT_EQ(glyph(code_at(2, 0)), full);      // 2: its top right a full block
    EXPECT_EQ(glyph(code_at(3, 0)), glyph(code_at(3, 1)));  // the colon's two dots
    EXPECT_EQ(glyph(code_at(8, 0)), full);
    EXPECT_EQ(glyph(code_at(9, 0)), std::vector<int>(8, 0x18));
    for (int x = 10; x < 16; ++x) EXPECT_EQ(code_at(x, 1), ' ') << x;
    EXPECT_EQ(violations(), 0);
}

TEST_F(Driver, GlyphsThatComeAndGoStayDefined) {
    auto d = started();
    for (int icon : {kIconHeartFilled, kIconHeartOpen}) {
        d->clear();
        d->hbar(1, 1, 3, 500);
        d->icon(16, 1, icon);
        d->flush();
    }
    clear_trace();
    d->clear();
    d->hbar(1, 1, 3, 500);
    d->icon(16, 1, kIconHeartFilled);
    d->flush();
    // The heart beats by its cell alone: both hearts stay in the character generator.
    EXPECT_EQ(transfers().size(), 2u);
    EXPECT_EQ(transfers()[0], "i8f");
}

TEST_F(Driver, ABoardThatStopsAnsweringIsSaidOnceAndTriedAgain) {
    auto d = started();
    frame(*d, {"Before", ""});
    board("stuck:e");
    ::testing::internal::CaptureStderr();
    frame(*d, {"During", ""});
    long events = trace_events();
    for (int i = 0; i < 5; ++i) frame(*d, {"During", "the fault"});
    // Within its second of rest the driver leaves the port alone.
    EXPECT_EQ(trace_events(), events);
    board("ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    frame(*d, {"After", "the fault"});
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find("the board did not acknowledge E"), std::string::npos) << said;
    EXPECT_NE(said.find("answers again"), std::string::npos) << said;
    EXPECT_EQ(text(), (std::vector<std::string>{"After           ", "the fault       "}));
}

TEST_F(Driver, NoTransferLostOnTheSlowestOrFastestModule) {
    for (uint16_t khz : {190, 270, 350}) {
        ASSERT_TRUE(hardware_->locked([&](sim::MachineState& s, uint64_t) { s.module.osc_khz = khz; }));
        clear_trace();
        auto d = load();
        ASSERT_EQ(d->init(), 0) << khz;
        for (int i = 0; i < 3; ++i) {
            d->clear();
            d->string(1, 1, "Frame " + std::to_string(i));
            d->hbar(1, 2, 16, 300 * i + 50);
            d->icon(16, 1, i % 2 ? kIconHeartOpen : kIconHeartFilled);
            d->flush();
        }
        EXPECT_EQ(violations(), 0) << khz;
        EXPECT_EQ(text()[0].substr(0, 7), "Frame 2") << khz;
    }
}

}  // namespace
}  // namespace pelmora::lcdd::testing
