// Cekat and CekatEx: how long they wait, what ends them early, what they
// swallow, and a PC without a high-resolution counter.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client.h"
#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "win_errors.h"

using pelmora::varezede::testing::client;

namespace {

class Waits : public pelmora::testing::FreshPc {};

// The number in "Name = N, Error = E".
long result_of(const std::string& line) { return std::atol(line.substr(line.find('=') + 2).c_str()); }

TEST_F(Waits, CekatBusyWaitsTheMilliseconds) {
    auto lines = client({"Cekat(0)", "Cekat(25)", "Zapis_Data(1)", "Cekat(1)"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_LE(result_of(lines[0]), 1);
    EXPECT_GE(result_of(lines[1]), 25);
    EXPECT_LT(result_of(lines[1]), 200);
    EXPECT_EQ(lines[3].substr(lines[3].find(',')), ", Error = 0");  // it clears the code
}

TEST_F(Waits, CekatExWaitsOnATimerAndEndsWithAnyTimerOfTheThread) {
    auto lines = client({"CekatEx(40)", "foreign-timer(20)", "CekatEx(2000)"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GE(result_of(lines[0]), 40);
    EXPECT_LT(result_of(lines[0]), 500);
    EXPECT_GE(result_of(lines[1]), 15);
    EXPECT_LT(result_of(lines[1]), 1000);  // the foreign timer, not its own
}

TEST_F(Waits, TheCallersTimersSurviveCekatEx) {
    // Long timers: the waits end on CekatEx's own.
    auto lines = client({"own-timers(100000)", "CekatEx(10)", "CekatEx(10)", "own-timers-alive"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "own timers alive: 3 of 3");
}

TEST_F(Waits, AWmQuitDuringCekatExIsLost) {
    auto lines = client({"post-quit", "CekatEx(20)", "peek"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "no message");
}

TEST_F(Waits, WithoutAHighResolutionCounterBothGiveZero) {
    ASSERT_EQ(pelmora::pc::set_high_resolution_counter(false), ERROR_SUCCESS);
    auto lines = client({"Cekat(5000)", "CekatEx(20)"});
    EXPECT_EQ(lines, (std::vector<std::string>{"Cekat = 0, Error = 0", "CekatEx = 0, Error = 0"}));
}

TEST_F(Waits, AFailedSetTimerIsShownByChyba) {
    auto lines = client({"use-up-timers", "CekatEx(10)"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "SetTimer: error: Not enough quota is available to process this command.");
    EXPECT_EQ(lines[1], "   GetLastError Code=1816");
    EXPECT_EQ(lines[2], "CekatEx = 0, Error = 0");
}

}  // namespace
