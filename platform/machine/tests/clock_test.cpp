// The PC's clock settings persist in the PC and reach other processes.
#include <gtest/gtest.h>

#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "platform_hooks.h"

class PcClock : public pelmora::testing::FreshPc {};

TEST_F(PcClock, OffsetAndUptimeAreStoredAndReset) {
    int64_t target = pelmora::pc::host_local_seconds() + 3600;
    ASSERT_EQ(pelmora::pc::set_local_time(target), 0);
    pelmora::testing::reset_pc();  // as a new process would find it
    setenv("PELMORA_PC_DIR", pc_dir().c_str(), 1);
    EXPECT_NEAR(static_cast<double>(pelmora::pc::local_time_offset_seconds()), 3600.0, 2.0);

    ASSERT_EQ(pelmora::pc::set_uptime_ms(123456), 0);
    EXPECT_NEAR(static_cast<double>(pelmora::pc::uptime_ms()), 123456.0, 500.0);

    ASSERT_EQ(pelmora::pc::reset_clock(), 0);
    EXPECT_EQ(pelmora::pc::local_time_offset_seconds(), 0);
    EXPECT_FALSE(pelmora::pc::setting("clock.tick_base_ms").has_value());
}

// A rate set or lowered while the PC runs changes how fast the tick count
// goes on, never where it stands; the tick count set is the one read back.
TEST_F(PcClock, TheTickCountNeverJumpsWhenTheRateChanges) {
    ASSERT_EQ(pelmora::pc::set_tick_count(8000000), 0);
    EXPECT_NEAR(static_cast<double>(pelmora::pc::tick_count()), 8000000.0, 500.0);
    for (unsigned rate : {120u, 7u, 1u, 100000u, 1u}) {
        uint64_t before = pelmora::pc::tick_count();
        ASSERT_EQ(pelmora::pc::set_timer_rate(rate), 0);
        uint64_t after = pelmora::pc::tick_count();
        EXPECT_GE(after + rate, before) << rate;  // within one step of the new rate
        EXPECT_LT(after, before + 500 * rate) << rate;
        ASSERT_EQ(pelmora::pc::set_tick_count(8000000), 0);
        EXPECT_NEAR(static_cast<double>(pelmora::pc::tick_count()), 8000000.0, 500.0 * rate) << rate;
    }
}

// Another process sees the kind this one sets, and this one the kind
// another sets.
TEST_F(PcClock, UserKindIsStored) {
    auto other = [](const std::vector<std::string>& args) {
        return pelmora::testing::run(pelmora::testing::test_program("platform_probe"), args);
    };
    EXPECT_EQ(pelmora::pc::user_kind(), pelmora::pc::UserKind::Administrator);
    EXPECT_EQ(other({"user"}).output, "admin\n");
    ASSERT_EQ(pelmora::pc::set_setting("user", "limited"), 0);
    EXPECT_EQ(pelmora::pc::user_kind(), pelmora::pc::UserKind::Limited);
    EXPECT_EQ(other({"user"}).output, "limited\n");
    ASSERT_EQ(other({"user", "admin"}).status, 0);
    EXPECT_EQ(pelmora::pc::user_kind(), pelmora::pc::UserKind::Administrator);
}
