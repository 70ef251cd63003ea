// pelmora-pc clock and user.
#include <gtest/gtest.h>

#include "child.h"
#include "pc_program.h"


class PcMachine : public pelmora::testing::EndToEndPc {};

TEST_F(PcMachine, ClockSetUptimeAndReset) {
    ASSERT_EQ(pc({"clock", "set", "2024-02-29 12:00"}).status, 0);
    // Seconds short of the 32-bit tick count's wrap: a loaded machine's run never gets there.
    ASSERT_EQ(pc({"clock", "uptime", "4294960000"}).status, 0);
    auto shown = pc({"clock", "show"});
    EXPECT_EQ(shown.output.rfind("local time 2024-02-29 12:00:0", 0), 0u) << shown.output;
    EXPECT_NE(shown.output.find("tick count 42949"), std::string::npos) << shown.output;

    for (const char* bad : {"2023-02-29 12:00", "2024-13-01 00:00", "tomorrow", "2024-01-01 24:00"}) {
        auto r = pc({"clock", "set", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.output.find("is not a time"), std::string::npos) << r.output;
    }
    EXPECT_EQ(pc({"clock", "uptime", "-5"}).status, 2);
    ASSERT_EQ(pc({"clock", "rate", "120"}).status, 0);
    ASSERT_EQ(pc({"clock", "counter", "absent"}).status, 0);
    EXPECT_NE(pc({"clock", "show"}).output.find("\ntimer rate 120\ncounter absent\n"), std::string::npos);
    // The reset gives the host's time and pace back; the counter is a part of the PC, not of its clock.
    ASSERT_EQ(pc({"clock", "reset"}).status, 0);
    shown = pc({"clock", "show"});
    EXPECT_EQ(shown.output.find("local time 2024-02-29"), std::string::npos);
    EXPECT_NE(shown.output.find("\ntimer rate 1\ncounter absent\n"), std::string::npos) << shown.output;
}

TEST_F(PcMachine, UserKindIsStored) {
    EXPECT_EQ(pc({"user"}).output, "admin\n");
    ASSERT_EQ(pc({"user", "limited"}).status, 0);
    EXPECT_EQ(pc({"user", "show"}).output, "limited\n");
    EXPECT_EQ(pc({"user", "root"}).status, 2);
    EXPECT_EQ(pc({"nothing"}).status, 2);
}
