// The demo's command lines, as it composes them, and what it reads of the
// runs it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "child.h"
#include "demo_window.h"
#include "fresh_pc.h"
#include "run_output.h"

using namespace pelmora::demo;

namespace {

// The demo's folder as the system names it.
std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

bool ends_within(HANDLE process, std::chrono::seconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return code != STILL_ACTIVE;
}

}  // namespace

// The tool says its English lines as "pelmora: LINE"; the demo keeps the
// last, whatever else comes and however the bytes are cut into reads, and
// passes every byte on unchanged.
TEST(RunOutput, KeepsTheLastEnglishLineAndPassesEveryByteOn) {
    struct Case {
        std::vector<std::string> writes;  // each read before the next is written
        std::string last;
    } cases[] = {
        {{"pelmora: one\npelmora: two\n"}, "two"},
        {{"pelmora: the fix\nPelmora: warning: Neznám, -h příkaz.\n  Podívejte se do nápovědy.\n"}, "the fix"},
        {{"pelm", "ora: cut ", "in three\n"}, "cut in three"},
        {{"pelmora: ends with CR LF\r\n"}, "ends with CR LF"},
        {{"pelmora: no line end"}, "no line end"},
        {{"pelmora: první\npelmora_demo: the demo's\n xpelmora: not\npelmora: \n"}, "první"},
        {{""}, ""},
    };
    for (const auto& c : cases) {
        HANDLE read_end, write_end;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
        RunOutput output(read_end);
        std::string all;
        ::testing::internal::CaptureStderr();
        for (const auto& w : c.writes) {
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(write_end, w.data(), static_cast<DWORD>(w.size()), &written, nullptr));
            EXPECT_TRUE(output.read_available());
            all += w;
        }
        EXPECT_FALSE(output.ended());
        CloseHandle(write_end);
        EXPECT_FALSE(output.read_available());
        EXPECT_TRUE(output.ended());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), all);
        EXPECT_EQ(output.last_english_line(), c.last) << all;
    }
}

TEST(DemoCommands, TheLoadAndTheTicks) {
    std::string folder = "\\work\\bin";
    std::string load = load_command(folder);
    EXPECT_EQ(load.size(), 100u);
    EXPECT_EQ(load, "\\work\\bin\\pelmora.exe /i" + std::string(100 - 24, ' '));
    struct Case {
        int counter;
        std::string text;
    } cases[] = {{9999, " 9999"}, {999, " 999 "}, {100, " 100 "}, {99, " 99  "}, {10, " 10  "}, {1, " 1   "}};
    for (const auto& c : cases) {
        EXPECT_EQ(counter_text(c.counter), c.text);
        std::string tick = tick_command(folder, c.counter);
        EXPECT_EQ(tick.substr(0, 30), ("\\work\\bin\\pelmora.exe /cr" + c.text));
        EXPECT_EQ(tick.size(), 100u);
    }
    EXPECT_EQ(next_counter(9999), 9998);
    EXPECT_EQ(next_counter(1), 9999);
    // A folder so long that the line passes 100 characters is cut.
    EXPECT_EQ(load_command(std::string(95, 'f')).size(), 100u);
    PROCESS_INFORMATION started{};
    EXPECT_FALSE(start(std::string(95, 'f'), load_command(std::string(95, 'f')), nullptr, &started));
}

TEST(DemoRun, AToolThatCannotStartEndsTheDemoWithAnErrorBox) {
    namespace fs = std::filesystem;
    std::string pc = pelmora::testing::make_fresh_pc();
    fs::path folder = fs::path(pc).parent_path() / "demo-alone";
    fs::create_directories(folder);
    for (const char* file : {"pelmora_demo", "libpelmora_platform.so"})
        fs::copy_file(pelmora::testing::bin_program(file), folder / file);
    auto r = pelmora::testing::run((folder / "pelmora_demo").string(), {});
    EXPECT_EQ(r.status, 1);
    // The box as the system names the file; the English line as the host does.
    std::string tool = folder.string();
    for (char& c : tool)
        if (c == '/') c = '\\';
    tool += "\\pelmora.exe";
    EXPECT_EQ(r.output, "pelmora_demo: the tool " + (folder / "pelmora").string() +
                            " cannot be started (error 2): it belongs in the demo's own folder; the demo ends\n"
                            "Demo: error: Nelze spustit " + tool + " (chyba 2).\n");
    EXPECT_NE(r.output.find("pelmora.exe (chyba 2)."), std::string::npos) << r.output;
    pelmora::testing::remove_pc(pc);
}

// The window tells the minute that comes, the number it sends and the time
// to it, counted down each second; the tick moves them on.
TEST(DemoWindow, TellsTheComingMinuteAndTheTimeToIt) {
    std::string pc = pelmora::testing::make_fresh_pc();
    EXPECT_EQ(countdown_text(60000), "Další běh za 1:00 (next run in 1:00)");
    EXPECT_EQ(countdown_text(59001), "Další běh za 1:00 (next run in 1:00)");  // whole seconds, up
    EXPECT_EQ(countdown_text(59000), "Další běh za 0:59 (next run in 0:59)");
    EXPECT_EQ(countdown_text(0), "Další běh za 0:00 (next run in 0:00)");
    auto demo = std::make_shared<Demo>();
    auto form = make_demo_form(demo);
    std::map<std::string, std::string> shown;
    form->set_caption = [&](const std::string& name, const std::string& caption) { shown[name] = caption; };
    ASSERT_EQ(form->timers.size(), 2u);
    const auto& countdown = form->timers[1];
    EXPECT_EQ(countdown.interval_ms, 1000u);
    demo->next_run_tick = GetTickCount() + 41500;
    countdown.on_tick();
    EXPECT_TRUE(shown["Zbyva"] == countdown_text(41500) || shown["Zbyva"] == countdown_text(41000)) << shown["Zbyva"];
    // A minute whose last run goes on starts none, and still moves the window on.
    PROCESS_INFORMATION sleeping{};
    std::string line = "\\bin\\sleep 30";
    ASSERT_TRUE(CreateProcessA("\\bin\\sleep", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                               &sleeping));
    demo->last_run = sleeping;
    ::testing::internal::CaptureStderr();
    form->timers[0].on_tick();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown["Minuta"], "Minuta 2: /cr 9998");
    EXPECT_EQ(demo->minute, 2);
    kill(static_cast<pid_t>(sleeping.dwProcessId), SIGKILL);
    pelmora::testing::remove_pc(pc);
}

TEST(DemoCommands, ALineThatTheHundredCharactersWouldCutIsKnown) {
    struct Case {
        size_t folder;
        int counter;  // 0: the load's line
        bool cut;
    } cases[] = {
        {85, 0, false}, {86, 0, true},    {79, 9999, false}, {80, 9999, true},
        {80, 1, false},  // only the counter's filling is lost
        {81, 9999, true}, {81, 99, false}, {84, 1, true},  {95, 0, true},
    };
    for (const auto& c : cases) {
        std::string folder = "\\" + std::string(c.folder - 1, 'f');
        std::string line = c.counter ? tick_line(folder, c.counter) : load_line(folder);
        EXPECT_EQ(cut_command(line), c.cut) << c.folder << " " << c.counter;
    }
}

TEST(DemoRun, ALineTooLongForItsHundredCharactersIsNotStarted) {
    namespace fs = std::filesystem;
    std::string pc = pelmora::testing::make_fresh_pc();
    fs::path base = fs::path(pc).parent_path();
    fs::path folder = base / std::string(95 - base.string().size() - 1, 'd');
    ASSERT_EQ(folder.string().size(), 95u);
    fs::create_directories(folder);
    for (const char* file : {"pelmora_demo", "libpelmora_platform.so"})
        fs::copy_file(pelmora::testing::bin_program(file), folder / file);
    auto r = pelmora::testing::run((folder / "pelmora_demo").string(), {});
    std::string windows_folder = folder.string();
    for (char& c : windows_folder)
        if (c == '/') c = '\\';
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pelmora_demo: the command line would be longer than 100 characters, and its end would be "
                        "lost: " + windows_folder + "\\pelmora.exe /i; put the programs in a folder with a shorter "
                        "path; the demo ends\n"
                        "Demo: error: Příkazový řádek je delší než 100 znaků, jeho konec by se ztratil:\n  " +
                            windows_folder + "\\pelmora.exe /i\n");
    pelmora::testing::remove_pc(pc);
}

// A stand-in for the tool in a folder of its own, beside the demo's copy:
// what it says depends on its switch.
class StandInTool {
public:
    explicit StandInTool(const std::string& script) {
        namespace fs = std::filesystem;
        folder_ = fs::path(pelmora::testing::make_scratch_folder("demo-tool"));
        std::ofstream(folder_ / "pelmora") << "#!/bin/sh\n" << script;
        chmod((folder_ / "pelmora").c_str(), 0755);
    }
    ~StandInTool() { std::filesystem::remove_all(folder_); }
    std::string folder() const { return windows_path(folder_.string()); }

private:
    std::filesystem::path folder_;
};

// Where no loop waits for the run's pipe, the timers read it: the window
// shows the last English line the last run said, or that it said none.
TEST(DemoRun, TheWindowShowsTheLastRunsEnglishLineReadAtTheTimers) {
    std::string pc = pelmora::testing::make_fresh_pc();
    StandInTool tool("if [ \"$1\" = /i ]; then\n"
                     "  echo 'pelmora: what went wrong first' >&2\n"
                     "  printf 'Pelmora: warning: Chyba!\\n  Druhý řádek\\n' >&2\n"
                     "  echo 'pelmora: the fix' >&2\n"
                     "  exit 3\n"
                     "fi\n");
    auto demo = std::make_shared<Demo>();
    demo->folder = tool.folder();
    auto form = make_demo_form(demo);
    EXPECT_EQ(form->find("Zpravy")->caption, "Last run: none yet");
    EXPECT_TRUE(form->find("Zpravy")->word_wrap);
    std::map<std::string, std::string> shown;
    form->set_caption = [&](const std::string& name, const std::string& caption) { shown[name] = caption; };
    ::testing::internal::CaptureStderr();
    load(demo, *form);
    EXPECT_EQ(shown["Zpravy"], "Last run, pelmora /i: running");
    ASSERT_TRUE(ends_within(demo->last_run.hProcess, std::chrono::seconds(20)));
    form->timers[1].on_tick();
    EXPECT_EQ(shown["Zpravy"], "Last run, pelmora /i: the fix");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "pelmora: what went wrong first\nPelmora: warning: Chyba!\n  Druhý řádek\npelmora: the fix\n");
    // The next run says nothing: the window says so once it has ended.
    form->timers[0].on_tick();
    EXPECT_EQ(shown["Zpravy"], "Last run, pelmora /cr 9999: running");
    ASSERT_TRUE(ends_within(demo->last_run.hProcess, std::chrono::seconds(20)));
    form->timers[1].on_tick();
    EXPECT_EQ(shown["Zpravy"], "Last run, pelmora /cr 9999: ended, no message");
    pelmora::testing::remove_pc(pc);
}
