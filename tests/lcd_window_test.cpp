// pelmora-pc lcd window drawn offscreen: after runs of the tools, its picture
// is lcd png's of the same state, scaled by a whole number; its lamps are
// the port's and the board's lines; it follows other processes by itself.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <QtCore/QEventLoop>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <thread>

#include "board/wiring.h"
#include "child.h"
#include "pc_program.h"
#include "pelmora/pc.h"
#include "sim/display_view.h"
#include "sim/machine.h"
#include "sim/shared_machine.h"
#include "sim/state_text.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;
using pelmora::testing::test_program;
using namespace std::chrono_literals;
namespace board = pelmora::board;
namespace sim = pelmora::sim;

namespace {

using Build = QWidget* (*)(const char* pc_dir, bool blue, uint64_t (*clock)(), const char* note);

// The window's clock: standing still at fixed_now, or the real one at 0.
uint64_t fixed_now = 0;
uint64_t test_clock() { return fixed_now ? fixed_now : sim::now_ns(); }

class LcdWindow : public pelmora::testing::EndToEndPc {
protected:
    static void SetUpTestSuite() {
        // An offscreen screen of 1280x1024, Xvfb's own default.
        std::string screen = std::filesystem::temp_directory_path() / ("pelmora-screen-" + std::to_string(getpid()));
        std::ofstream(screen) << R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": 1280, "height": 1024,
                                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str(), 1);
        void* plugin = dlopen(bin_program("libpelmora_lcd_window.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        build_ = reinterpret_cast<Build>(dlsym(plugin, "pelmora_lcd_window_build"));
        ASSERT_NE(build_, nullptr);
    }
    void TearDown() override {
        delete window_;
        EndToEndPc::TearDown();
    }

    void tool(const std::vector<std::string>& args) {
        auto r = run(bin_program("pelmora"), args);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    void initialise() { ASSERT_EQ(run(test_program("port_probe"), {"init"}).output, "ok\n"); }

    // The window on a clock that stands still at now (0: on the real clock),
    // on a PC that pelmora-pc has laid out, as lcd window finds it.
    QWidget* open_window(uint64_t now, bool blue = false) {
        if (!std::filesystem::exists(pc_dir() + "/lpt.shm")) {
            EXPECT_EQ(pc({"lcd", "text"}).status, 0);
        }
        fixed_now = now;
        delete window_;
        window_ = build_(pc_dir().c_str(), blue, test_clock, "");
        window_->resize(900, 300);
        window_->show();
        settle();
        return window_;
    }
    static void settle(std::chrono::milliseconds time = 30ms) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(time.count()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    static bool eventually(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            settle();
        }
        return true;
    }
    QImage shown() const {
        return window_->findChild<QWidget*>("display")->grab().toImage().convertToFormat(QImage::Format_RGB888);
    }
    template <typename Body>
    auto machine(Body body) {
        std::string why;
        std::unique_ptr<sim::SharedMachine> m(sim::SharedMachine::open(pelmora::pc::dir_fd(), pc_dir(), &why));
        EXPECT_TRUE(m) << why;
        decltype(body(std::declval<sim::MachineState&>())) result{};
        EXPECT_TRUE(m->locked([&](sim::MachineState& s) { result = body(s); }, &why)) << why;
        return result;
    }
    // lcd png now, and the time it was taken, when no blink changed the
    // picture while it ran (else it is taken again).
    QImage png(uint64_t* taken, bool blue = false) {
        std::string path = pc_dir() + "/../display.png";
        for (int attempt = 0; attempt < 20; ++attempt) {
            uint64_t before = sim::now_ns();
            std::vector<std::string> args{"lcd", "png", path};
            if (blue) args.push_back("--blue");
            auto r = pc(args);
            EXPECT_EQ(r.status, 0) << r.output;
            uint64_t after = sim::now_ns();
            if (next_blink(before) > after) {
                *taken = before;
                return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888);
            }
            // The next try starts as a blink has just passed: a slow run
            // then has the whole phase to finish in.
            sleep_past_next_blink(1ms);
        }
        ADD_FAILURE() << "every picture straddled a blink";
        return {};
    }
    uint64_t next_blink(uint64_t t) {
        return machine([t](const sim::MachineState& s) { return sim::next_blink_ns(s, t); });
    }
    void sleep_past_next_blink(std::chrono::milliseconds margin) {
        uint64_t now = sim::now_ns(), blink = next_blink(now);
        if (blink != UINT64_MAX) std::this_thread::sleep_for(std::chrono::nanoseconds(blink - now) + margin);
    }

    // The panel shows the picture scaled by the largest whole number that
    // fits, centred on a bezel of one colour, not smoothed.
    static ::testing::AssertionResult shows(const QImage& panel, const QImage& picture) {
        if (picture.isNull()) return ::testing::AssertionFailure() << "no picture";
        int k = std::min(panel.width() / picture.width(), panel.height() / picture.height());
        if (k < 1) return ::testing::AssertionFailure() << "the panel is smaller than the picture";
        QImage expected(panel.size(), QImage::Format_RGB888);
        expected.fill(panel.pixel(0, 0));
        int x0 = (panel.width() - picture.width() * k) / 2, y0 = (panel.height() - picture.height() * k) / 2;
        for (int y = 0; y < picture.height() * k; ++y)
            for (int x = 0; x < picture.width() * k; ++x) expected.setPixel(x0 + x, y0 + y, picture.pixel(x / k, y / k));
        if (expected == panel) return ::testing::AssertionSuccess() << "at scale " << k;
        return ::testing::AssertionFailure() << "the panel (" << panel.width() << "x" << panel.height()
                                             << ") is not the picture (" << picture.width() << "x" << picture.height()
                                             << ") at scale " << k;
    }
    ::testing::AssertionResult shows_png(bool blue = false) {
        uint64_t taken = 0;
        QImage picture = png(&taken, blue);
        open_window(taken, blue);
        return shows(shown(), picture);
    }
    // lcd state's object; an empty one, with the failure said, when it is no JSON object.
    QJsonObject lcd_state() {
        std::string state = pc({"lcd", "state"}).output;
        QJsonParseError error;
        QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(state), &error);
        EXPECT_TRUE(parsed.isObject()) << error.errorString().toStdString() << ": " << state;
        return parsed.object();
    }
    // What lcd state says the port drives and the board answers.
    std::pair<int, int> control_and_status() {
        QJsonObject port = lcd_state()["port"].toObject();
        EXPECT_TRUE(port.contains("control") && port.contains("status"));
        return {port["control"].toInt(), port["status"].toInt()};
    }
    bool lit(const char* lamp) const {
        QWidget* w = window_->findChild<QWidget*>(lamp);
        EXPECT_NE(w, nullptr) << lamp;
        return w && w->property("lit").toBool();
    }
    // Every lamp as the state's control and status registers have it.
    void expect_lamps(int control, int status) {
        struct Lamp {
            const char* name;
            int bit;
            bool status;
        } lamps[] = {{"line_e", board::kControlE, false},       {"line_rs", board::kControlRs, false},
                     {"line_rw", board::kControlRw, false},     {"line_power", board::kControlPower, false},
                     {"line_direction", board::kControlDirection, false},
                     {"ack_e", board::kStatusE, true},          {"ack_rs", board::kStatusRs, true},
                     {"ack_rw", board::kStatusRw, true},        {"ack_power", board::kStatusPower, true}};
        for (const Lamp& l : lamps) EXPECT_EQ(lit(l.name), ((l.status ? status : control) & l.bit) != 0) << l.name;
    }
    QString label(const char* name) const { return window_->findChild<QLabel*>(name)->text(); }

    static inline Build build_ = nullptr;
    QWidget* window_ = nullptr;
};

TEST_F(LcdWindow, ANewDisplayWithItsPowerOffIsDark) {
    EXPECT_TRUE(shows_png());
    EXPECT_TRUE(shows_png(true));
    QImage panel = shown();
    QRgb centre = panel.pixel(panel.width() / 2, panel.height() / 2);
    EXPECT_EQ(qRed(centre), 0x50);  // the blue backlight's dark glass
    auto [control, status] = control_and_status();
    expect_lamps(control, status);
    EXPECT_EQ(label("board_mode"), "ok");
    EXPECT_EQ(label("violations"), "Violations: 0");
}

TEST_F(LcdWindow, TextWrittenByTheToolAndTheLinesItLeft) {
    initialise();
    tool({"/s", "Ahoj"});
    EXPECT_TRUE(shows_png());
    auto [control, status] = control_and_status();
    EXPECT_EQ(control & board::kControlLines, board::kControlRw | board::kControlPower);  // after a character, RW stays high
    expect_lamps(control, status);
    // Kept under the build tree to be looked at, as the other windows are.
    std::string folder = (std::filesystem::path(test_program("")).parent_path() / "windows").string();
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(window_->grab().save(QString::fromStdString(folder + "/LcdWindow.png")));
}

TEST_F(LcdWindow, TheCursorBlinksInBothPhasesAsLcdPngDrawsIt) {
    initialise();
    tool({"/s", "Blik"});
    tool({"/dm", "7"});  // display, cursor and blink on
    bool phase_seen[2] = {false, false};
    for (int attempt = 0; attempt < 10 && !(phase_seen[0] && phase_seen[1]); ++attempt) {
        uint64_t taken = 0;
        QImage picture = png(&taken);
        open_window(taken);
        ASSERT_TRUE(shows(shown(), picture));
        bool block = machine([taken](const sim::MachineState& s) { return sim::cursor_view(s, taken).block_now; });
        phase_seen[block] = true;
        sleep_past_next_blink(20ms);
    }
    EXPECT_TRUE(phase_seen[0] && phase_seen[1]);
    // On its own clock the window redraws at the blink, with nothing else changing.
    uint64_t t = fixed_now;
    QImage before = shown();
    fixed_now = next_blink(t);
    EXPECT_TRUE(eventually([&] { return shown() != before; }));
}

TEST_F(LcdWindow, GlyphsOfTheCharacterGenerator) {
    initialise();
    tool({"/sgram", "0"});
    tool({"/s", "_QJDDJQ_"});  // eight rows of glyph 0: the low five bits of each character
    tool({"/sdram", "0"});
    uint64_t taken = 0;
    QImage plain = png(&taken);
    tool({"/s", "\x08"});  // code 8 shows glyph 0 as code 0 does
    EXPECT_TRUE(shows_png());
    uint64_t later = 0;
    EXPECT_NE(png(&later), plain);
}

TEST_F(LcdWindow, AFourLineModuleAndScalingWithTheWindow) {
    ASSERT_EQ(pc({"lcd", "module", "20x4"}).status, 0);
    initialise();
    tool({"/s", "Radek1..............Radek3.............."});
    uint64_t taken = 0;
    QImage picture = png(&taken);
    open_window(taken);
    EXPECT_TRUE(shows(shown(), picture));
    window_->resize(1800, 900);
    settle();
    QImage bigger = shown();
    EXPECT_GE(std::min(bigger.width() / picture.width(), bigger.height() / picture.height()), 2);
    EXPECT_TRUE(shows(bigger, picture));
}

// Its first size draws each dot twice over where the whole window then fits
// the screen, whatever the module; else once.
TEST_F(LcdWindow, TheFirstSizeFitsTheModule) {
    struct Case {
        const char* module;
        int scale;
    } cases[] = {{"16x2", 2}, {"20x4", 2}, {"16x4", 2}, {"40x2", 1}};
    for (const auto& c : cases) {
        ASSERT_EQ(pc({"lcd", "module", c.module}).status, 0);
        uint64_t taken = 0;
        QImage picture = png(&taken);
        delete window_;
        window_ = build_(pc_dir().c_str(), false, test_clock, "");
        window_->show();
        settle();
        QImage panel = shown();
        EXPECT_EQ(std::min(panel.width() / picture.width(), panel.height() / picture.height()), c.scale)
            << c.module << ": the panel is " << panel.width() << "x" << panel.height();
        EXPECT_LE(window_->width(), 1280) << c.module;
    }
}

TEST_F(LcdWindow, FollowsAnotherProcessWithoutBeingAsked) {
    initialise();
    uint64_t taken = 0;
    open_window(0);
    QImage before = shown();
    tool({"/s", "Novy"});
    QImage after = png(&taken);
    EXPECT_TRUE(eventually([&] { return shows(shown(), after); })) << shows(shown(), after);
    EXPECT_NE(shown(), before);
    auto [control, status] = control_and_status();
    expect_lamps(control, status);
}

TEST_F(LcdWindow, TheBoardsModeAndItsViolations) {
    struct Case {
        const char* mode;
        const char* shown;
    } cases[] = {{"dead:0x5A", "dead:0x5A"}, {"slow:250", "slow:250"}, {"stuck:rs", "stuck:rs"},
                 {"unplugged", "unplugged"}, {"ok", "ok"}};
    open_window(0);
    for (const Case& c : cases) {
        ASSERT_EQ(pc({"lcd", "board", c.mode}).status, 0);
        EXPECT_TRUE(eventually([&] { return label("board_mode") == c.shown; })) << c.mode;
        auto [control, status] = control_and_status();
        expect_lamps(control, status);
    }
    // Characters sent to a display without power are lost, each one counted.
    tool({"/Power_0"});
    tool({"/s", "x"});
    QJsonValue violations = lcd_state()["violations"];
    ASSERT_TRUE(violations.isDouble());
    ASSERT_GT(violations.toInteger(), 0);
    EXPECT_TRUE(eventually([&] { return label("violations") == QString("Violations: %1").arg(violations.toInteger()); }));
    EXPECT_NE(window_->findChild<QLabel*>("violations")->styleSheet().indexOf("red"), -1);
    ASSERT_EQ(pc({"lcd", "trace", "--clear"}).status, 0);
    EXPECT_TRUE(eventually([&] { return label("violations") == "Violations: 0"; }));
    EXPECT_EQ(window_->findChild<QLabel*>("violations")->styleSheet(), "");
}

TEST_F(LcdWindow, ASlowBoardsAcknowledgementIsShownWhenItComes) {
    ASSERT_EQ(pc({"lcd", "board", "slow:2000"}).status, 0);
    open_window(0);
    // The power line asked for once, by a process that then leaves the port alone.
    machine([](sim::MachineState& s) {
        s.port.base = 0x378;
        sim::Machine(s, 1).out(0x37A, board::kControlPower, sim::now_ns());
        return 0;
    });
    EXPECT_TRUE(eventually([&] { return lit("line_power"); }));
    EXPECT_TRUE(lit("ack_power"));  // not yet acknowledged: reads 1 until power is on
    EXPECT_TRUE(eventually([&] { return !lit("ack_power"); }));
}

// A real LPT1 is said in the panel, over the display, and in the title;
// with the simulator, nothing is said.
TEST_F(LcdWindow, ARealLpt1IsSaidInThePanelToo) {
    const char* note = "LPT1 is now a real port (ioperm); the simulated display shows only what it last saw";
    for (const char* said : {"", note}) {
        delete window_;
        EXPECT_EQ(pc({"lcd", "text"}).status, 0);
        window_ = build_(pc_dir().c_str(), false, test_clock, said);
        window_->show();
        settle();
        auto* label = window_->findChild<QLabel*>("port_note");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->isVisible(), *said != 0);
        EXPECT_EQ(label->text().toStdString(), said);
        EXPECT_EQ(window_->windowTitle().endsWith(QString::fromUtf8(note)), *said != 0);
        if (*said) {
            QRect shown(label->mapTo(window_, QPoint(0, 0)), label->size());
            EXPECT_TRUE(window_->rect().contains(shown));
            EXPECT_GE(label->height(), QFontMetrics(label->font()).height());  // its words whole, wrapped
        }
    }
}

}  // namespace
