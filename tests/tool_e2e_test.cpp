// pelmora end to end, on a fresh PC each: what it leaves on the display, in
// the trace and in message boxes, and that every run gives port access back.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "child.h"
#include "pc_program.h"

extern char** environ;

using pelmora::testing::bin_program;
using pelmora::testing::Child;
using pelmora::testing::run;
using pelmora::testing::test_program;

namespace {

class Tool : public pelmora::testing::EndToEndPc {
protected:
    pelmora::testing::Run pelmora(const std::vector<std::string>& args) {
        pc({"lcd", "trace", "--clear"});
        return run(bin_program("pelmora"), args);
    }
    // The display brought up quickly, as /i does but without its 10 s.
    void quick_init() { ASSERT_EQ(run(test_program("port_probe"), {"init"}).output, "ok\n"); }
    std::string line(int row) {
        std::string text = pc({"lcd", "text"}).output;
        size_t start = 0;
        for (int i = 0; i < row; ++i) start = text.find('\n', start) + 1;
        return text.substr(start, text.find('\n', start) - start);
    }
    // The bytes the display took since the run began, as "i28" and "d61".
    std::vector<std::string> transfers() {
        std::vector<std::string> out;
        std::string trace = pc({"lcd", "trace", "--json"}).output;
        std::regex event("\"kind\": \"(instr|data)\", \"value\": (\\d+)");
        for (auto it = std::sregex_iterator(trace.begin(), trace.end(), event); it != std::sregex_iterator(); ++it) {
            char text[8];
            std::snprintf(text, sizeof text, "%c%02x", (*it)[1].str()[0], std::stoi((*it)[2]));
            out.push_back(text);
        }
        return out;
    }
    bool violations() { return pc({"lcd", "trace", "--json"}).output.find("violation") != std::string::npos; }
    void expect_released() {
        EXPECT_EQ(pc({"reg", "query", "HKCU\\Control Panel\\Velnorik\\Play_List"}).output,
                  "\nHKEY_CURRENT_USER\\Control Panel\\Velnorik\\Play_List\n\n");
        EXPECT_EQ(pc({"sc", "query", "Giveio.sys"}).status, 1);
        EXPECT_EQ(pc({"reg", "query", "HKCU\\Control Panel\\Velnorik\\Tovelan"}).status, 1);
    }
    // Waits until a run holds the tool's instance: it registers its client
    // in Play_List only once it owns the instance.
    bool instance_held() {
        auto until = std::chrono::steady_clock::now() + pelmora::testing::stretched(std::chrono::seconds(10));
        do {
            if (pc({"reg", "query", "HKCU\\Control Panel\\Velnorik\\Play_List"}).output.find("\\Play_List\\") !=
                std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    static std::string box(const std::string& text) { return "Pelmora: warning: " + text + "\n"; }
    // A box's line in English, which comes before it.
    static std::string english(const std::string& text) { return "pelmora: " + text + "\n"; }
    static constexpr const char* kSwitches =
        "pelmora --help lists the switches in English, and pelmora /? opens the help window";
    // Exit 4's line on standard error, which comes before the box.
    static std::string unacknowledged(const std::string& primitive, const std::string& change) {
        return "pelmora: the interface board did not acknowledge " + primitive + ": " + change +
               " within 255 ms; check the cable between the port and the board, the board's power supply, and the "
               "port's mode (bidirectional: PS/2, EPP or ECP in the firmware setup)\n";
    }
};

TEST_F(Tool, TextAndTheSimpleSwitches) {
    quick_init();
    auto r = pelmora({"/s", "ahoj"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(line(0), "ahoj            ");
    EXPECT_EQ(transfers(), (std::vector<std::string>{"d61", "d68", "d6f", "d6a"}));
    EXPECT_FALSE(violations());
    expect_released();

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> sent;
    } cases[] = {
        {{"/m"}, {"d20"}},
        {{"/mezera", "x"}, {"d20"}},
        {{"/ch"}, {"i02"}},
        {{"/cls", "ignored", "words"}, {"i01"}},
        {{"/c"}, {"i01"}},
        {{"/gacc"}, {}},
        {{"/s", std::string(45, 'x')}, std::vector<std::string>(40, "d78")},
    };
    for (const auto& c : cases) {
        auto run = pelmora(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0];
        EXPECT_EQ(transfers(), c.sent) << c.args[0];
    }
    EXPECT_FALSE(violations());
    expect_released();
}

TEST_F(Tool, NumericSwitches) {
    quick_init();
    struct Case {
        const char* word1;
        const char* word2;
        const char* sent;
    } cases[] = {
        {"/wc", "255", "iff"}, {"/wc", "&hff", "iff"}, {"/wc", "&HFF", "iff"}, {"/wc", "&h100", "i10"},
        {"/wc", "abc", "i00"}, {"/wc", "2.5", "i02"},  {"/wc", "3.5", "i04"},  {"/sdram", "64", "ic0"},
        {"/sgram", "255", "i7f"}, {"/dm", "7", "i0f"}, {"/em", "255", "i07"},  {"/em", "0", "i04"},
    };
    for (const auto& c : cases) {
        auto r = pelmora({c.word1, c.word2});
        EXPECT_EQ(r.status, 0) << c.word1 << " " << c.word2;
        EXPECT_EQ(transfers(), std::vector<std::string>{c.sent}) << c.word1 << " " << c.word2;
    }
    for (const char* word : {"256", "-1", "9e99"}) {
        auto r = pelmora({"/wc", word});
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_EQ(r.output, english(std::string("the number '") + word +
                                    "' is not within 0 to 255 (hexadecimal after &h, as in &hff, octal after &o; "
                                    "quote them in a shell); nothing was sent to the display") +
                                "Pelmora: warning: Číslo není v rozmezí 0 až 255!\n"
                                "  Můžete použít i čísla v šestnáctkové soustavě\n  Např.: 255 = &hff\n")
            << word;
        EXPECT_TRUE(transfers().empty()) << word;
        expect_released();
    }
}

TEST_F(Tool, CreditLineWithTheTimeOfDay) {
    quick_init();
    struct Case {
        const char* clock;
        const char* credit;
        std::string shown;
    } cases[] = {
        {"2026-03-02 09:05", "9999", "Cr:9999 9:05 AM "},
        {"2026-03-02 12:30", "9999", "Cr:9999 12:30 PM"},
        {"2026-03-02 00:15", "5", "Cr:5    12:15 AM"},
        {"2026-03-02 23:59", "12345", "Cr:1234 11:59 PM"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(pc({"clock", "set", c.clock}).status, 0);
        auto r = pelmora({"/cr", c.credit});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(line(0), c.shown) << c.clock;
    }
    EXPECT_EQ(transfers().front(), "i02");  // home, then clear
    EXPECT_EQ(transfers()[1], "i01");
    EXPECT_FALSE(violations());
}

TEST_F(Tool, MessagesOfTheCommandLine) {
    quick_init();
    auto names = [this] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(pc_dir())) found.insert(entry.path().filename());
        return found;
    };
    ASSERT_EQ(pelmora({"/gacc"}).status, 0);  // a run that says nothing, to see what a run leaves
    const std::set<std::string> before = names();
    const std::string unknown = " příkaz.\n  Podívejte se do nápovědy.\n  Nápovědu obdržíte po zadání znaku: ? .";
    const std::string exactly = "' (switches are compared exactly, case included); " + std::string(kSwitches);
    const std::string needs = "' needs a second word (a text or a number, as in /s ahoj or /wc 1); " +
                              std::string(kSwitches);
    struct Case {
        std::vector<std::string> args;
        std::string box, english;
    } cases[] = {
        {{"/S"}, "Neznám, /S" + unknown, "unknown switch '/S" + exactly},
        {{"/Help"}, "Neznám, /Help" + unknown, "unknown switch '/Help" + exactly},
        {{"/INIT"}, "Neznám, /INIT" + unknown, "unknown switch '/INIT" + exactly},
        {{"-h"}, "Neznám, -h" + unknown, "unknown switch '-h" + exactly},
        {{"Čau"}, "Neznám, Čau" + unknown, "unknown switch 'Čau" + exactly},  // back from the ANSI code page
        {{"/s"}, "Nezadal jsi druhý parametr!", "the switch '/s" + needs},
        {{"/cr"}, "Nezadal jsi druhý parametr!", "the switch '/cr" + needs},
    };
    for (const auto& c : cases) {
        auto r = pelmora(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.output, english(c.english) + box(c.box)) << c.args[0];
        EXPECT_TRUE(transfers().empty());
    }
    // No word: the message, then Help and About.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{" \t "}}) {
        auto r = pelmora(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output.rfind(english("no switch was given; " + std::string(kSwitches) + " (it opens now, with About)") +
                                     box("Nezadal jsi žádný příkaz!\n\n  Proto ti teď zobrazím nápovědu a informace o "
                                         "této aplikaci!"),
                                 0),
                  0u)
            << r.output;
        EXPECT_NE(r.output.find("Nápověda\n"), std::string::npos);
        EXPECT_NE(r.output.find("O aplikaci\n"), std::string::npos);
    }
    // Twelve words: the last two dropped without a word said.
    auto many = pelmora({"/s", "a", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"});
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.output, "");
    expect_released();

    // The English lines went to standard error and nowhere else: the runs
    // left no file of their own in the PC folder.
    EXPECT_EQ(pelmora({"/wc", "300"}).status, 2);
    EXPECT_EQ(names(), before);
}

TEST_F(Tool, TheWindowSwitchesAndTheDirectionBit) {
    quick_init();
    ASSERT_EQ(run(test_program("port_probe"), {"inp", "0x37A"}).output, "4\n");  // power on, data lines driven
    // Each window printed as a person reads it: its caption, then its controls.
    struct Case {
        const char* word;
        const char* caption;
        const char* control;
    } cases[] = {
        {"/h", "Nápověda\n", "\n    /? ; /help ; /pomoc  NE  Tato nápověda.\n"},
        {"?", "Nápověda\n", "\n    /? ; /help ; /pomoc  NE  Tato nápověda.\n"},
        {"pomoc", "Nápověda\n", "\n    /? ; /help ; /pomoc  NE  Tato nápověda.\n"},
        {"/about", "O aplikaci\n", "\n  Název aplikace: Pelmora\n"},
        {"/setup", "Nastavení Pelmora.\n", "\n  ( ) 1 (disabled)  (*) 2  ( ) 4 (disabled)\n"},
    };
    std::string help;
    for (const auto& c : cases) {
        auto r = pelmora({c.word});
        EXPECT_EQ(r.status, 0) << c.word;
        EXPECT_EQ(r.output.rfind(c.caption, 0), 0u) << c.word << ": " << r.output;
        EXPECT_NE(r.output.find(c.control), std::string::npos) << c.word << ": " << r.output;
        EXPECT_TRUE(transfers().empty());
        if (std::string(c.caption) != "Nápověda\n") continue;
        if (help.empty()) help = r.output;
        EXPECT_EQ(r.output, help) << c.word;  // one window, whichever word asks
    }
    // Bit 5 was set on the way, even for windows.
    EXPECT_EQ(run(test_program("port_probe"), {"inp", "0x37A"}).output, "36\n");
}

// Windows asked for where no display answers: the run says so and goes on
// as text, its boxes on standard error and its windows printed, with the
// exit status it would have had.
TEST_F(Tool, WindowsAskedForWithoutADisplayComeAsTextWithALineThatSaysSo) {
    quick_init();
    const char* kept = std::getenv("DISPLAY");
    const std::string display = kept ? kept : "";
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    setenv("PELMORA_UI", "gui", 1);
    auto unknown = pelmora({"/bogus"});
    auto help = pelmora({"/h"});
    setenv("PELMORA_UI", "text", 1);
    if (kept) setenv("DISPLAY", display.c_str(), 1);
    const std::string said = "pelmora: PELMORA_UI is gui, but no display answers (DISPLAY, WAYLAND_DISPLAY): message "
                             "boxes and windows are shown as text\n";
    EXPECT_EQ(unknown.status, 2) << unknown.output;
    EXPECT_EQ(unknown.output.rfind(said + "pelmora: unknown switch '/bogus'", 0), 0u) << unknown.output;
    EXPECT_NE(unknown.output.find("Pelmora: warning: Neznám, /bogus příkaz."), std::string::npos) << unknown.output;
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind(said + "Nápověda\n", 0), 0u) << help.output;
}

// A PELMORA_UI the programs do not know is said, and taken as the default:
// with no display, text.
TEST_F(Tool, AnUnknownUiIsSaidAndTakenAsAuto) {
    const char* kept = std::getenv("DISPLAY");
    const std::string display = kept ? kept : "";
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    setenv("PELMORA_UI", "GUI", 1);
    auto help = pelmora({"/h"});
    setenv("PELMORA_UI", "text", 1);
    if (kept) setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("pelmora: PELMORA_UI is 'GUI', which is none of gui, text and auto: taken as "
                                "auto\nNápověda\n",
                                0),
              0u)
        << help.output;
}

TEST_F(Tool, PowerSwitches) {
    quick_init();
    EXPECT_EQ(pelmora({"/Power_0"}).status, 0);
    EXPECT_NE(pc({"lcd", "show"}).output.find("power off"), std::string::npos);
    EXPECT_EQ(pelmora({"/Power_1"}).status, 0);
    EXPECT_NE(pc({"lcd", "show"}).output.find("power on"), std::string::npos);
}

// A run that writes to a simulated display that cannot take it says so,
// and does what it always did: the display gets the transfers, the run ends
// with 0. Runs that do not write, and runs on a ready display, say nothing.
TEST_F(Tool, ADisplayWithoutPowerOrInitialisationIsSaidToNeedInitFirst) {
    const std::string lost = "pelmora: note: the simulated display has no power, so this run's writes were lost; "
                             "pelmora /i comes first (it switches the power on and initialises the display)\n";
    const std::string reset = "pelmora: note: the simulated display has not been initialised since its power came "
                              "on, so it took this run's writes for something else; pelmora /i comes first (it "
                              "switches the power on and initialises the display)\n";
    struct Step {
        std::vector<std::string> args;
        std::string said;
    } steps[] = {
        {{"/s", "ahoj"}, lost},  // a fresh PC's display was never switched on
        {{"/gacc"}, ""},
        {{"/Power_0"}, ""},
        {{"/cr", "9999"}, lost},
        {{"/Power_1"}, ""},
        {{"/s", "ahoj"}, reset},
        {{"/wc", "300"}, english("the number '300' is not within 0 to 255 (hexadecimal after &h, as in &hff, octal "
                                 "after &o; quote them in a shell); nothing was sent to the display") +
                             box("Číslo není v rozmezí 0 až 255!") + "  Můžete použít i čísla v šestnáctkové soustavě\n"
                                                                     "  Např.: 255 = &hff\n"},
        {{"/h"}, ""},
    };
    for (const auto& step : steps) {
        auto r = pelmora(step.args);
        EXPECT_EQ(r.status, step.args[0] == "/wc" ? 2 : 0) << step.args[0];
        if (step.args[0] == "/h") EXPECT_EQ(r.output.find("note:"), std::string::npos) << r.output;  // the window printed
        else EXPECT_EQ(r.output, step.said) << step.args[0];
    }
    quick_init();
    auto ready = pelmora({"/s", "ahoj"});
    EXPECT_EQ(ready.output, "");
    EXPECT_EQ(line(0), "ahoj            ");
}

TEST_F(Tool, EachLineTimesOutWithItsOwnMessage) {
    quick_init();
    struct Case {
        const char* board;
        std::vector<std::string> args;
        const char* primitive;
        const char* change;  // as standard error names it
    } cases[] = {
        {"stuck:rw", {"/s", "a"}, "BSF_rw", "RW set (read) and the data lines turned to input"},
        {"stuck:e", {"/s", "a"}, "BSF_e", "E (enable) set"},
        {"stuck:power", {"/Power_0"}, "Power vypnout", "the display's power switched off"},
        {"dead:0x00", {"/s", "a"}, "BSF_rw", "RW set (read) and the data lines turned to input"},
        {"slow:60000", {"/ch"}, "BSF_rw", "RW set (read) and the data lines turned to input"},
        {"unplugged", {"/s", "a"}, "BCF_rs", "RS cleared (instruction register)"},
        {"dead:0x40", {"/s", "a"}, "BCF_e", "E (enable) cleared"},
        {"stuck:rs", {"/s", "a"}, "BSF_rs", "RS set (data register)"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(pc({"lcd", "board", "ok"}).status, 0);
        quick_init();
        ASSERT_EQ(pc({"lcd", "board", c.board}).status, 0);
        auto r = pelmora(c.args);
        EXPECT_EQ(r.status, 4) << c.board;
        EXPECT_EQ(r.output, unacknowledged(c.primitive, c.change) +
                                box(std::string("Problém s HW LCD Display v sexci ") + c.primitive + "!"))
            << c.board;
        expect_released();
    }
}

TEST_F(Tool, PowerThatNeverComesOn) {
    quick_init();
    ASSERT_EQ(pelmora({"/Power_0"}).status, 0);
    ASSERT_EQ(pc({"lcd", "board", "stuck:power"}).status, 0);
    auto r = pelmora({"/Power_1"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, unacknowledged("Power zapnout", "the display's power switched on") +
                            box("Problém s HW LCD Display v sexci Power zapnout!"));
    expect_released();
}

// The demo that started a run may end before it: the run's standard error
// is then a pipe no one reads. A line said to it is lost, and the run still
// ends as it would, port access given back.
TEST_F(Tool, AStandardErrorThatNoOneReadsEndsNoRunEarly) {
    quick_init();
    ASSERT_EQ(pc({"lcd", "board", "stuck:e"}).status, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, ends[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);  // as a desktop starts the demo
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string program = bin_program("pelmora");
    std::vector<char*> argv = {program.data(), const_cast<char*>("/s"), const_cast<char*>("a"), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 4);
    expect_released();
}

TEST_F(Tool, NoPortNoSwitch) {
    ASSERT_EQ(pc({"reg", "delete", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401", "/f"}).status, 0);
    for (const char* word : {"/s", "/help"}) {
        auto r = pelmora({word, "x"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.output, english("LPT1 cannot be opened: the PC's Plug-and-Play data has no port named LPT1 "
                                    "(pelmora-pc reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI' /s shows what "
                                    "it has; a fresh PC folder has one at 0x378); no switch was performed") +
                                box("Nejde otevřít LPT1 port!"));  // not even the help window
    }
    expect_released();
}

TEST_F(Tool, ARunWithoutPortAccessSaysWhyAndEndsWithExit3) {
    quick_init();
    // A limited user may not install the driver: UnLock_ fails, for any switch.
    ASSERT_EQ(pc({"user", "limited"}).status, 0);
    for (const char* word : {"/Power_1", "/s", "/help"}) {
        auto r = pelmora({word, "x"});
        EXPECT_EQ(r.status, 3) << word;
        // The English line first, with the fix, then the box with the library's reason.
        EXPECT_EQ(r.output.rfind(english("port access was not taken: the port address resolver Tovelan.dll cannot be "
                                         "registered: the PC's user is limited, and may not; pelmora-pc user admin "
                                         "(UnLock_, error 103)") +
                                     box("Přístup k portu nebyl převzat.\n  Knihovnu Tovelan.dll nelze zaregistrovat. "
                                         "(UnLock_, chyba 103)"),
                                 0),
                  0u)
            << r.output;
        EXPECT_EQ(pc({"lcd", "trace", "--raw"}).output, "") << word;  // the port never touched
    }
    // UnLock_ goes through, but the device that grants port I/O does not
    // open: a "Giveio" of another maker that makes no \\.\giveio is started.
    ASSERT_EQ(pc({"user", "admin"}).status, 0);
    ASSERT_EQ(pc({"sc", "create", "Giveio", "binPath=", bin_program("Tovelan.dll"), "type=", "kernel"}).status, 0);
    auto r = pelmora({"/Power_1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, english("port access was not taken: the device \\\\.\\giveio cannot be opened: The system "
                                "cannot find the file specified.") +
                            box("Přístup k portu nebyl převzat.\n  Zařízení \\\\.\\giveio nelze otevřít: The system cannot "
                                "find the file specified."));
    EXPECT_EQ(pc({"lcd", "trace", "--raw"}).output, "");
}

TEST_F(Tool, InitialisationAndASecondInstance) {
    Child init(bin_program("pelmora"), {"/i"}, true);
    ASSERT_TRUE(instance_held()) << init.read_all();
    auto second = run(bin_program("pelmora"), {"/s", "x"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.output, english("another run of pelmora is still going (a window or a message box of it may be "
                                     "open); this run did nothing: close that one, then run again") +
                                 box("Aplikace už jednou běží!"));
    EXPECT_EQ(init.wait(), 0);
    EXPECT_EQ(init.read_all(), "");
    auto r = run(bin_program("pelmora"), {"/s", "ahoj"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(line(0), "ahoj            ");
    EXPECT_FALSE(violations());
    // The timing skeleton: power off for 10 s, then the halves 3 and 2, then
    // the five instructions.
    std::string trace = pc({"lcd", "trace", "--json"}).output;
    std::regex power("\"t_ms\": ([0-9.]+), \"pid\": \\d+, \"kind\": \"power\", \"on\": (true|false)");
    std::vector<std::pair<double, bool>> changes;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), power); it != std::sregex_iterator(); ++it)
        changes.emplace_back(std::stod((*it)[1]), (*it)[2] == "true");
    ASSERT_EQ(changes.size(), 1u);  // a fresh PC's display was never on: only "on" is a change
    EXPECT_GE(changes[0].first, 10000.0);
    std::vector<std::string> sent = transfers();
    std::vector<std::string> expected = {"i30", "i20", "i28", "i08", "i01", "i0c", "i06", "d61", "d68", "d6f", "d6a"};
    EXPECT_EQ(sent, expected);
    EXPECT_NE(trace.find("\"value\": 48, \"bus\": 8}"), std::string::npos);
    EXPECT_NE(trace.find("\"value\": 32, \"bus\": 8}"), std::string::npos);
    expect_released();
}

// Whether a run has come to a box: the tool loads the Qt renderer for its
// first box, not before.
bool at_a_box(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libpelmora_ui_qt.so") != std::string::npos) return true;
    return false;
}

// A run that refuses is no instance, even while its box stays open: once the
// instance it found has ended, the next run goes ahead.
TEST_F(Tool, ARefusingRunWhoseBoxStaysOpenKeepsNoLaterRunOut) {
    quick_init();
    // Boxes that no one answers: Qt's offscreen windows.
    setenv("PELMORA_UI", "gui", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto until = std::chrono::steady_clock::now() + pelmora::testing::stretched(std::chrono::seconds(20));
    auto wait_for_box = [&](Child& c) {
        while (!at_a_box(c.pid()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    Child instance(bin_program("pelmora"), {"/nothing"});  // its box waits before the release
    wait_for_box(instance);
    Child refusing(bin_program("pelmora"), {"/s", "x"});
    wait_for_box(refusing);
    setenv("PELMORA_UI", "text", 1);
    unsetenv("QT_QPA_PLATFORM");
    int status = 0;
    ASSERT_FALSE(refusing.ended(&status)) << status;
    instance.kill(SIGKILL);
    instance.wait();

    auto r = pelmora({"/s", "ok"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(line(0).substr(0, 2), "ok");
    EXPECT_FALSE(refusing.ended(&status)) << status;  // its box still open
    refusing.kill(SIGKILL);
    refusing.wait();
}

TEST_F(Tool, NoSwitchLosesATransferOnTheSlowestModule) {
    // 190 kHz, the slow end of the modules' range: every time the chip takes
    // is 270/190 of the datasheet's figure, the busy state after power-on 14 ms.
    ASSERT_EQ(pc({"lcd", "osc", "190"}).status, 0);
    const std::vector<std::vector<std::string>> runs = {
        {"/i"},         {"/s", "ahoj"}, {"/cr", "99"},  {"/wc", "15"},   {"/dm", "7"},  {"/em", "3"},
        {"/sdram", "64"}, {"/sgram", "5"}, {"/m"},      {"/ch"},         {"/cls"},      {"/c"},
        {"/gacc"},      {"/Power_0"},   {"/Power_1"},   {"/s", "x"},
    };
    for (const auto& args : runs) {
        auto r = pelmora(args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << r.output;
        EXPECT_FALSE(violations()) << args[0] << "\n" << pc({"lcd", "trace"}).output;
    }
    EXPECT_NE(pc({"lcd", "state"}).output.find("\"osc_khz\":190"), std::string::npos);
}

// Through sudo a run uses root's own PC; while that PC's LPT1 is the
// simulator, which a user seldom means there, the run says so.
TEST_F(Tool, ARunThroughSudoOnRootsSimulatedPortSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string state = std::filesystem::path(pc_dir()).parent_path().string();
    const std::string roots_pc = state + "/pelmora-pc";
    struct Case {
        const char* sudo_user;  // "": not through sudo
        bool pc_named;          // PELMORA_PC_DIR set
        bool noted;
    } cases[] = {{"someone", false, true}, {"", false, false}, {"root", false, false}, {"someone", true, false}};
    for (const auto& c : cases) {
        if (*c.sudo_user) setenv("SUDO_USER", c.sudo_user, 1);
        else unsetenv("SUDO_USER");
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        if (!c.pc_named) unsetenv("PELMORA_PC_DIR");
        auto r = run(bin_program("pelmora"), {"/gacc"});
        setenv("PELMORA_PC_DIR", pc_dir().c_str(), 1);
        unsetenv("SUDO_USER");
        unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, c.noted ? "pelmora: note: run through sudo, pelmora uses root's own PC (" + roots_pc +
                                          "), not someone's, and its LPT1 is the simulator; to drive a real port as "
                                          "root, make it root's LPT1: sudo " +
                                          std::filesystem::path(bin_program("pelmora")).parent_path().string() +
                                          "/pelmora-pc ports use parportN\n"
                                    : "")
            << c.sudo_user << " " << c.pc_named;
    }
}

TEST_F(Tool, AMissingLibraryEndsTheRunWithoutTakingPortAccess) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(pc_dir()).parent_path() / "install";
    fs::create_directories(folder);
    for (const char* file : {"pelmora", "libpelmora_platform.so"})
        fs::copy_file(fs::path(bin_program(file)), folder / file);
    auto r = run((folder / "pelmora").string(), {"/s", "x"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, english("varezede.dll, the port access library, cannot be loaded from " + folder.string() +
                                " (The specified module could not be found.); port access was not taken: install "
                                "the programs again") +
                            box("Nelze načíst knihovnu varezede.dll.\n  Přístup k portu nebyl převzat."));
    EXPECT_EQ(pc({"reg", "query", "HKCU\\Control Panel\\Velnorik"}).status, 1);
}

// A file of the programs that is missing, or that the PC will not load, is
// named in the run's English line with the folder and the fix, once; the
// port was never reached (exit 3), and the run gives back what it took.
// Without Tovelan.dll the port library's release stops where it cannot
// unregister the resolver, and leaves the run's client entry to the next
// run, as it always did.
TEST_F(Tool, AMissingOrRefusedProgramFileIsNamedWithItsFolderAndTheFix) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(pc_dir()).parent_path() / "install";
    const std::string in = folder.string();
    struct Case {
        const char* name;
        std::function<bool()> spoil;  // false: it cannot be made here
        std::string said;             // the run's English line
        bool released = true;
    } cases[] = {
        {"no Tovelan.dll", [&] { return fs::remove(folder / "Tovelan.dll"); },
         "port access was not taken: the port address resolver Tovelan.dll is missing: it is looked for in " + in +
             ", and is not there; install the programs again (UnLock_, error 101)", false},
        {"no Giveio.sys", [&] { return fs::remove(folder / "Giveio.sys"); },
         "port access was not taken: the device \\\\.\\giveio cannot be opened, since the driver Giveio.sys is missing "
         "from " + in + ", where it must lie beside varezede.dll; install the programs again"},
        {"a Giveio.sys others may change",
         [&] { return chmod((folder / "Giveio.sys").c_str(), 0775) == 0; },
         "port access was not taken: the device \\\\.\\giveio cannot be opened, since the driver " + in +
             "/Giveio.sys is not loaded: others may change it (mode 0775); chmod go-w '" + in + "/Giveio.sys'"},
        // A build user's driver, met by root through sudo.
        {"another user's Giveio.sys",
         [&] { return geteuid() == 0 && chown((folder / "Giveio.sys").c_str(), 65534, 65534) == 0; },
         "port access was not taken: the device \\\\.\\giveio cannot be opened, since the driver " + in +
             "/Giveio.sys is not loaded: it belongs to user 65534, neither to you nor to root; run an installed copy "
             "(the pelmora package), or one of root's own: sudo cp -rT '" + in + "' /opt/pelmora, and run the "
             "programs from there"},
        // The same user's driver in a folder of that user's: the folder is
        // what root cannot trust, and the fix the same.
        {"a Giveio.sys in another user's folder",
         [&] {
             return geteuid() == 0 && chown(folder.c_str(), 65534, 65534) == 0 &&
                    chown((folder / "Giveio.sys").c_str(), 0, 0) == 0;
         },
         "port access was not taken: the device \\\\.\\giveio cannot be opened, since the driver " + in +
             "/Giveio.sys is not loaded: " + in + " belongs to user 65534, neither to you nor to root, who could "
             "swap what it holds: run an installed copy (the pelmora package), or one of root's own: sudo cp -rT '" +
             in + "' /opt/pelmora, and run the programs from there"},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const char* file : {"pelmora", "libpelmora_platform.so", "varezede.dll", "Tovelan.dll", "Giveio.sys"})
            fs::copy_file(fs::path(bin_program(file)), folder / file);
        if (!c.spoil()) {
            std::printf("skipped '%s': it cannot be made here\n", c.name);
            continue;
        }
        auto r = run((folder / "pelmora").string(), {"/s", "x"});
        EXPECT_EQ(r.status, 3) << c.name << "\n" << r.output;
        const std::string line = english(c.said);
        size_t at = r.output.find(line);
        EXPECT_NE(at, std::string::npos) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << c.name << ": said twice\n" << r.output;
        // It is the last thing said in English: the line the demo shows.
        EXPECT_EQ(r.output.rfind("\npelmora: "), at - 1) << c.name << "\n" << r.output;
        EXPECT_EQ(pc({"lcd", "trace", "--raw"}).output, "") << c.name;
        if (c.released) expect_released();
        ASSERT_EQ(pc({"reg", "delete", "HKCU\\Control Panel\\Velnorik", "/f"}).status, 0);
    }
    fs::remove_all(folder);
}

}  // namespace
