#include <gtest/gtest.h>

#include "command_line.h"
#include "display.h"
#include "parameter.h"

using namespace pelmora::tool;
using Words = std::vector<std::string>;

TEST(SplitCommandLine, WordsAreRunsBetweenBlanksAndTabs) {
    struct Case {
        std::string text;
        Words words;
    } cases[] = {
        {"", {}},
        {" \t  \t", {}},
        {"/s ahoj", {"/s", "ahoj"}},
        {"  /cls\t\tfoo   bar ", {"/cls", "foo", "bar"}},
        {"/s \"dva slova\"", {"/s", "\"dva", "slova\""}},
        {"/s a\\b\"c", {"/s", "a\\b\"c"}},
        {"1 2 3 4 5 6 7 8 9 10 11 12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"\x9E\xEC \xED", {"\x9E\xEC", "\xED"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split_Command_Line(c.text), c.words) << c.text;
}

TEST(SplitCommandLine, TheTextFollowsTheProgramsName) {
    EXPECT_EQ(arguments_text("/usr/bin/pelmora /s ahoj"), "/s ahoj");
    EXPECT_EQ(arguments_text("\"/opt/my tools/pelmora\" /s ahoj"), "/s ahoj");
    EXPECT_EQ(arguments_text("pelmora"), "");
    EXPECT_EQ(arguments_text("pelmora  \t/cls"), " \t/cls");
}

TEST(ReadParameter, TheFormsOfANumber) {
    struct Case {
        std::string text;
        std::optional<int> value;
    } cases[] = {
        {"255", 255}, {"&hff", 255}, {"&HFF", 255}, {"&h10", 16}, {"&o17", 15}, {"&O8", 0}, {"&h", 0},
        {"abc", 0},   {"2.5", 2},    {"3.5", 4},    {"0.5", 0},   {"1.5", 2},   {"+7", 7},  {"1e2", 100},
        {"1D2", 100}, {"2e", 2},     {"1.2.", 1},   {"&x1", 0},   {" 1 2", 12}, {"-0", 0},  {"-0.4", 0},
        {"256", std::nullopt},       {"-1", std::nullopt},        {"9e99", std::nullopt},   {"255.5", std::nullopt},
        {"-0.6", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parameter_byte(c.text), c.value) << c.text;
}

TEST(CreditLine, TimeOfDayOnTheTwelveHourClock) {
    struct Case {
        int hour, minute;
        std::string separator, text;
    } cases[] = {
        {9, 5, ":", "9:05 AM "}, {12, 30, ":", "12:30 PM"}, {0, 15, ":", "12:15 AM"},
        {23, 59, ".", "11.59 PM"}, {13, 0, ":", "1:00 PM "},
    };
    for (const auto& c : cases) EXPECT_EQ(time_text(c.hour, c.minute, c.separator), c.text);
}
