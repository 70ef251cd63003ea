// The windows on a real X display (Xvfb), with real keys and clicks: a run
// lives as long as its windows, Enter and Esc close About, a second start is
// refused meanwhile, and the demo drives the tool on its ticks; the display
// window follows the tool's runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGui/QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <regex>
#include <sstream>
#include <thread>

#include "child.h"
#include "pc_program.h"
#include "pelmora/pc.h"

using pelmora::testing::bin_program;
using pelmora::testing::Child;
using pelmora::testing::run;
using pelmora::testing::stretched;
using pelmora::testing::test_program;
using namespace std::chrono_literals;

namespace {

class Gui : public pelmora::testing::EndToEndPc {
protected:
    static void SetUpTestSuite() {
        // Xvfb takes a free display itself and names it once it accepts
        // connections: tests that start together never share one. A server
        // that found its display so drops it when its last client leaves.
        xvfb_ = std::make_unique<Child>("/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-noreset", "-screen",
                                                                                  "0", "1024x768x24", "-nolisten", "tcp"});
        std::string number = xvfb_->read_line();
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("PELMORA_UI", "gui", 1);
        runtime_ = std::filesystem::temp_directory_path() / ("pelmora-runtime-" + std::to_string(getpid()));
        std::filesystem::create_directories(runtime_);
        chmod(runtime_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        xvfb_.reset();
        unsetenv("PELMORA_UI");
        std::filesystem::remove_all(runtime_);
    }

    // The shown window of that name, waited for; "" when it does not come.
    // A closed window can linger hidden for a while: it does not count.
    std::string window(const std::string& name, std::chrono::milliseconds wait = 20000ms) {
        auto until = std::chrono::steady_clock::now() + stretched(wait);
        do {
            auto r = run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"});
            std::string id = r.output.substr(0, r.output.find('\n'));
            if (r.status == 0 && !id.empty()) return id;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return "";
    }
    // Whether the window of that name has gone, waited for.
    bool gone(const std::string& name, std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + stretched(wait);
        while (!window(name, 0ms).empty()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    void press(const std::string& name, const std::string& key) {
        std::string id = window(name);
        ASSERT_FALSE(id.empty()) << name;
        run("/usr/bin/xdotool", {"windowfocus", id});
        std::this_thread::sleep_for(200ms);
        run("/usr/bin/xdotool", {"key", key});
    }
    void click(const std::string& name, int x, int y) {
        std::string id = window(name);
        ASSERT_FALSE(id.empty()) << name;
        run("/usr/bin/xdotool", {"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    }
    void close_box(const std::string& name) {
        ASSERT_FALSE(window(name).empty()) << name;
        EXPECT_EQ(run(test_program("x11_close"), {name}).status, 0);
    }
    bool ends_within(Child& c, std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + stretched(wait);
        do {
            if (c.ended(&reaped_status_)) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    // What a child that should still run said, when it has ended.
    std::string ended_by(Child& c) {
        int status = 0;
        if (!c.ended(&status)) return "(still running)";
        return "(ended " + std::to_string(status) + ": " + c.read_all() + ")";
    }
    // Every window of that name, the newest last; waits until there are count.
    std::vector<std::string> windows(const std::string& name, size_t count, std::chrono::milliseconds wait) {
        std::vector<std::string> ids;
        auto until = std::chrono::steady_clock::now() + wait;
        do {
            ids.clear();
            std::istringstream found(run("/usr/bin/xdotool", {"search", "--name", "^" + name + "$"}).output);
            for (std::string id; std::getline(found, id);)
                if (!id.empty()) ids.push_back(id);
            if (ids.size() >= count) break;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return ids;
    }
    // Whether a process of that program runs.
    static bool running(const std::filesystem::path& program) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::error_code gone;
            if (std::filesystem::read_symlink(entry.path() / "exe", gone) == program) return true;
        }
        return false;
    }

    // The display window: its title, and whether what it shows on the screen
    // holds lcd png's picture of the state now, scaled by a whole number.
    std::string lcd_title() { return "Pelmora LCD – " + pc_dir(); }
    QImage lcd_png() {
        std::string path = pc_dir() + "/../display.png";
        EXPECT_EQ(pc({"lcd", "png", path}).status, 0);
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888);
    }
    QImage on_screen(const std::string& id) {
        std::string path = pc_dir() + "/../screen.ppm";
        if (run(test_program("x11_grab"), {id, path}).status != 0) return {};
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888);
    }
    // Where the picture's glass colour is, the picture must be, scaled.
    static bool holds(const QImage& screen, const QImage& picture) {
        QRgb glass = picture.pixel(0, 0);
        int left = screen.width(), top = screen.height(), right = -1, bottom = -1;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x)
                if (screen.pixel(x, y) == glass) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        int k = (right - left + 1) / picture.width();
        if (right < 0 || k < 1 || right - left + 1 != k * picture.width() || bottom - top + 1 != k * picture.height())
            return false;
        for (int y = 0; y < k * picture.height(); ++y)
            for (int x = 0; x < k * picture.width(); ++x)
                if (screen.pixel(left + x, top + y) != picture.pixel(x / k, y / k)) return false;
        return true;
    }
    // Looks at the screen until the window shows the picture; *looks says how
    // many looks it took.
    bool shows_within(const std::string& id, const QImage& picture, std::chrono::milliseconds wait,
                      int* looks = nullptr) {
        auto until = std::chrono::steady_clock::now() + stretched(wait);
        for (int look = 1;; ++look) {
            if (holds(on_screen(id), picture)) {
                if (looks) *looks = look;
                return true;
            }
            if (std::chrono::steady_clock::now() > until) return false;
        }
    }
    void initialise_display() { ASSERT_EQ(run(test_program("port_probe"), {"init"}).output, "ok\n"); }

    static inline std::string display_;
    static inline std::unique_ptr<Child> xvfb_;
    static inline std::filesystem::path runtime_;
    int reaped_status_ = -1;
};

TEST_F(Gui, NoWordOpensHelpAndAboutAndTheRunLivesUntilBothAreClosed) {
    Child tool(bin_program("pelmora"), {}, true);
    press("Pelmora", "Return");  // the no-word message comes first
    ASSERT_FALSE(window("Nápověda").empty());
    ASSERT_FALSE(window("O aplikaci").empty());

    // A second start meanwhile is refused: its own box, then it ends.
    Child second(bin_program("pelmora"), {"/s", "x"}, true);
    press("Pelmora", "Return");
    EXPECT_TRUE(ends_within(second, 20000ms));
    EXPECT_EQ(reaped_status_, 1);

    press("O aplikaci", "Escape");
    EXPECT_TRUE(gone("O aplikaci", 20000ms));
    EXPECT_FALSE(ends_within(tool, 500ms));  // Help is still open
    close_box("Nápověda");
    EXPECT_TRUE(ends_within(tool, 20000ms));
    EXPECT_EQ(reaped_status_, 2);
}

TEST_F(Gui, EnterClosesAbout) {
    Child tool(bin_program("pelmora"), {"/a"}, true);
    press("O aplikaci", "Return");
    EXPECT_TRUE(ends_within(tool, 20000ms));
    EXPECT_EQ(reaped_status_, 0);
}

TEST_F(Gui, TheDemoDrivesTheToolOnItsTicksAndKonecEndsIt) {
    // The PC's timers 20 times faster: a minute in three seconds, well above
    // the second a credit run may take on a loaded machine. A minute whose
    // last run still goes starts none, and says so: its number is not seen.
    // Where programs run slower, the minute is longer in step.
    long rate = std::max<long>(1, 60000 / stretched(3000ms).count());
    ASSERT_EQ(pc({"clock", "rate", std::to_string(rate)}).status, 0);
    Child demo(bin_program("pelmora_demo"), {}, true);
    ASSERT_FALSE(window("Demo").empty());
    std::string first, second;
    // Whole credit lines only: the tool writes a character at a time.
    std::regex whole("^(Cr:\\d{4}) \\d{1,2}:\\d\\d [AP]M");
    auto until = std::chrono::steady_clock::now() + stretched(40s);
    while (std::chrono::steady_clock::now() < until && second.empty()) {
        std::string text = pc({"lcd", "text"}).output;
        std::smatch m;
        if (std::regex_search(text, m, whole)) {
            if (first.empty()) first = m[1];
            else if (m[1] != first) second = m[1];
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(second.empty()) << "first " << first;
    // The trace shows the initialisation came first: the 8-bit halves.
    EXPECT_NE(pc({"lcd", "trace", "--json"}).output.find("\"value\": 48, \"bus\": 8}"), std::string::npos);
    click("Demo", 40, 160);  // Konec, under the minute, the time to the next run and what the last run said
    EXPECT_TRUE(ends_within(demo, 20000ms));
    EXPECT_EQ(reaped_status_, 0);
    // 9999, then 9998, but for the minutes the demo said it started no run.
    std::string said = demo.read_all();
    int skipped = 0;
    for (size_t at = 0; (at = said.find("this minute starts no new one", at)) != std::string::npos; ++at) ++skipped;
    int n1 = std::stoi(first.substr(3)), n2 = std::stoi(second.substr(3));
    EXPECT_LE(n1, 9999);
    EXPECT_LT(n2, n1);
    EXPECT_LE(9998 - n2, skipped) << first << " then " << second << "\n" << said;
}

TEST_F(Gui, TheDisplayWindowFollowsARunOfTheToolAtOnce) {
    initialise_display();
    Child lcd(bin_program("pelmora-pc"), {"lcd", "window"}, true);
    std::string id = window(lcd_title());
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(shows_within(id, lcd_png(), 10s));
    ASSERT_EQ(run(bin_program("pelmora"), {"/s", "Ahoj"}).status, 0);
    auto ended = std::chrono::steady_clock::now();
    QImage after = lcd_png();
    int looks = 0;
    // The window draws as the run changes the display; on a loaded machine a
    // look at the screen may come before it could, hence a bound of seconds.
    EXPECT_TRUE(shows_within(id, after, 5s, &looks));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    RecordProperty("looks", looks);
    std::printf("shown at look %d, %lld ms after the run ended (a look costs about as much)\n", looks,
                static_cast<long long>(took.count()));
    EXPECT_FALSE(lcd.ended(&reaped_status_));
    lcd.kill(SIGTERM);
    EXPECT_EQ(lcd.wait(), 0);  // ended as by its close box
}

// Once LPT1 is a real port, the window's title says that the simulator no
// longer hears the tool.
TEST_F(Gui, TheDisplayWindowsTitleSaysThatLpt1IsARealPort) {
    // Set as the PC keeps it: pelmora-pc refuses ioperm where this process may not use it.
    ASSERT_EQ(pelmora::pc::set_setting("ports", "ioperm"), 0);
    Child lcd(bin_program("pelmora-pc"), {"lcd", "window"}, true);
    // The title as xdotool's pattern: its parentheses and dots as themselves.
    std::string title = std::regex_replace(
        lcd_title() + " – LPT1 is now a real port (ioperm); the simulated display shows only what it last saw",
        std::regex("[().]"), "\\$&");
    EXPECT_FALSE(window(title).empty()) << ended_by(lcd);
    lcd.kill(SIGTERM);
    EXPECT_EQ(lcd.wait(), 0);
}

TEST_F(Gui, TheDisplayWindowEndsByEscCtrlQAndItsCloseBox) {
    for (const char* key : {"Escape", "ctrl+q", ""}) {
        Child lcd(bin_program("pelmora-pc"), {"lcd", "window", "--blue"}, true);
        std::string id = window(lcd_title());
        ASSERT_FALSE(id.empty()) << key << " " << ended_by(lcd);
        // A key that comes before the window can take it is lost: sent again.
        bool ended = false;
        for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
            if (*key) {
                run("/usr/bin/xdotool", {"windowfocus", id});
                std::this_thread::sleep_for(200ms);
                run("/usr/bin/xdotool", {"key", key});
            } else {
                run(test_program("x11_close"), {lcd_title()});
            }
            ended = ends_within(lcd, 2000ms);
        }
        EXPECT_TRUE(ended) << key;
        EXPECT_EQ(reaped_status_, 0) << key;
    }
}

TEST_F(Gui, TwoDisplayWindowsOnOnePcFollowItThroughARebootAndAResetOfItsState) {
    initialise_display();
    Child first(bin_program("pelmora-pc"), {"lcd", "window"}, true);
    Child second(bin_program("pelmora-pc"), {"lcd", "window"}, true);
    std::vector<std::string> ids;
    auto until = std::chrono::steady_clock::now() + stretched(10s);
    while (ids.size() < 2 && std::chrono::steady_clock::now() < until) {
        std::istringstream found(run("/usr/bin/xdotool", {"search", "--name", "^Pelmora LCD"}).output);
        ids.clear();
        for (std::string id; std::getline(found, id);) ids.push_back(id);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(ids.size(), 2u);
    // Side by side, not one over the other: the screen holds what each shows.
    run("/usr/bin/xdotool", {"windowmove", ids[0], "0", "0"});
    run("/usr/bin/xdotool", {"windowmove", ids[1], "0", "384"});

    ASSERT_EQ(pc({"reboot"}).status, 0);
    ASSERT_EQ(run(bin_program("pelmora"), {"/s", "Po"}).status, 0);
    QImage after_reboot = lcd_png();
    for (const std::string& id : ids) EXPECT_TRUE(shows_within(id, after_reboot, 5s)) << id;

    // The state damaged, then cut short: the next pelmora-pc lays it out
    // afresh, a display never switched on, and the windows follow.
    FILE* f = std::fopen((pc_dir() + "/lpt.shm").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("XXXX", f);
    std::fclose(f);
    ASSERT_EQ(pc({"lcd", "text"}).status, 0);
    ASSERT_EQ(run(bin_program("pelmora"), {"/Power_1"}).status, 0);
    QImage reset = lcd_png();
    for (const std::string& id : ids) EXPECT_TRUE(shows_within(id, reset, 5s)) << id;
    ASSERT_EQ(truncate((pc_dir() + "/lpt.shm").c_str(), 100), 0);
    ASSERT_EQ(pc({"lcd", "text"}).status, 0);
    QImage fresh = lcd_png();
    for (const std::string& id : ids) EXPECT_TRUE(shows_within(id, fresh, 5s)) << id;
    EXPECT_FALSE(first.ended(&reaped_status_));
    EXPECT_FALSE(second.ended(&reaped_status_));
}

// From a folder so deep that the 100 characters of a command line would cut
// its end, the demo starts nothing cut: at 81 characters the first tick would
// send "/cr 99" for 9999, at 85 "/c", at 95 even the tool's name of the load
// is lost. Each shows its box and ends; nothing but a whole "/i" ran.
TEST_F(Gui, TheDemoStartsNoCommandLineThatItsHundredCharactersCut) {
    namespace fs = std::filesystem;
    ASSERT_EQ(pc({"clock", "rate", "60"}).status, 0);  // a minute in a second
    fs::path base = fs::path(pc_dir()).parent_path();
    fs::path folder = base / "demo";
    fs::create_directories(folder);
    for (const char* file : {"pelmora_demo", "pelmora", "libpelmora_platform.so", "libpelmora_ui_qt.so", "varezede.dll",
                             "Tovelan.dll", "Giveio.sys"})
        fs::copy_file(bin_program(file), folder / file);
    struct Case {
        size_t length;
        bool loads;  // its "/i" fits
    } cases[] = {{81, true}, {85, true}, {95, false}};
    for (const auto& c : cases) {
        fs::path deeper = base / std::string(c.length - base.string().size() - 1, 'd');
        fs::rename(folder, deeper);
        folder = deeper;
        ASSERT_EQ(folder.string().size(), c.length);
        pc({"lcd", "trace", "--clear"});

        Child demo((folder / "pelmora_demo").string(), {}, true);
        // The window, then the box of the first tick; or the box of the load alone.
        auto ids = windows("Demo", c.loads ? 2 : 1, 20000ms);
        ASSERT_EQ(ids.size(), c.loads ? 2u : 1u) << c.length << " " << ended_by(demo);
        run("/usr/bin/xdotool", {"windowfocus", ids.back()});
        std::this_thread::sleep_for(200ms);
        run("/usr/bin/xdotool", {"key", "Return"});
        EXPECT_TRUE(ends_within(demo, 10000ms)) << c.length;
        EXPECT_EQ(reaped_status_, 1) << c.length;

        // The tool of the load has done its work; no other ever started.
        auto until = std::chrono::steady_clock::now() + 30s;
        while (running(folder / "pelmora") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(running(folder / "pelmora")) << c.length;
        std::string trace = pc({"lcd", "trace", "--json"}).output;
        std::set<std::string> pids;
        std::regex pid("\"pid\": (\\d+)");
        for (auto it = std::sregex_iterator(trace.begin(), trace.end(), pid); it != std::sregex_iterator(); ++it)
            pids.insert((*it)[1]);
        EXPECT_EQ(pids.size(), c.loads ? 1u : 0u) << c.length << "\n" << trace;
        EXPECT_EQ(trace.find("\"kind\": \"data\""), std::string::npos) << c.length;
    }
}

// The Help window closes as a desktop's windows do: Esc, Ctrl+W, beside its
// close box; the run then ends.
TEST_F(Gui, TheHelpWindowClosesOnEscAndOnCtrlW) {
    for (const char* key : {"Escape", "ctrl+w"}) {
        Child tool(bin_program("pelmora"), {"/h"}, true);
        press("Nápověda", key);
        EXPECT_TRUE(gone("Nápověda", 20000ms)) << key;
        EXPECT_TRUE(ends_within(tool, 20000ms)) << key;
        EXPECT_EQ(reaped_status_, 0) << key;
    }
}

// Every window carries the project's icon, and a class of its program's
// own, which the program's desktop entry names as its StartupWMClass, so
// that a launcher and its windows are known as one.
TEST_F(Gui, EveryWindowCarriesTheIconAndItsDesktopEntrysClass) {
    auto props = [](const std::string& id) { return run(test_program("x11_props"), {id}).output; };
    auto startup_class = [](const char* entry) {
        std::ifstream in(std::string(PELMORA_SOURCE_DIR "/packaging/") + entry);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("StartupWMClass=", 0) == 0) return line.substr(15);
        return std::string();
    };
    ASSERT_EQ(pc({"clock", "rate", "1000"}).status, 0);  // the demo's /i over soon after it
    initialise_display();
    struct Case {
        std::vector<std::string> program;
        std::string title, entry;
    } cases[] = {
        {{"pelmora", "/a"}, "O aplikaci", ""},
        {{"pelmora_demo"}, "Demo", "pelmora_demo.desktop"},
        {{"pelmora-pc", "lcd", "window"}, lcd_title(), "pelmora-lcd.desktop"},
    };
    for (const auto& c : cases) {
        Child shown(bin_program(c.program[0]), std::vector<std::string>(c.program.begin() + 1, c.program.end()), true);
        std::string id = window(std::regex_replace(c.title, std::regex("[().]"), "\\$&"));
        ASSERT_FALSE(id.empty()) << c.title << " " << ended_by(shown);
        std::string said = props(id);
        EXPECT_NE(said.find("class " + c.program[0] + " " + c.program[0] + "\n"), std::string::npos) << said;
        if (!c.entry.empty()) {
            EXPECT_EQ(startup_class(c.entry.c_str()), c.program[0]) << c.entry;
        }
        EXPECT_NE(said.find(" 64x64"), std::string::npos) << said;
        shown.kill(SIGTERM);
        shown.wait();
    }
}

}  // namespace
