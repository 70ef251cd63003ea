// The demo's command lines, as it composes them.
#include <gtest/gtest.h>

#include <filesystem>

#include "child.h"
#include "demo_window.h"
#include "fresh_pc.h"

using namespace pelmora::demo;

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
    EXPECT_FALSE(start(std::string(95, 'f'), load_command(std::string(95, 'f')), &started));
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
    EXPECT_EQ(r.output.rfind("Demo: error: Nelze spustit ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("pelmora.exe (chyba 2)."), std::string::npos) << r.output;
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
    EXPECT_EQ(r.output, "Demo: error: Příkazový řádek je delší než 100 znaků, jeho konec by se ztratil:\n  " +
                            windows_folder + "\\pelmora.exe /i\n");
    pelmora::testing::remove_pc(pc);
}
