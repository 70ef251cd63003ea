// The demo's command lines, as it composes them.
#include <gtest/gtest.h>

#include "demo_window.h"

using namespace pelmora_demo;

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
    EXPECT_FALSE(start(std::string(95, 'f'), load_command(std::string(95, 'f'))));
}
