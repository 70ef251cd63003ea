// The PC's clock settings persist in the PC and reach other processes.
#include <gtest/gtest.h>

#include "fresh_pc.h"
#include "pelmora/pc.h"

class PcClock : public pelmora::testing::FreshPc {};

TEST_F(PcClock, OffsetAndUptimeAreStoredAndReset) {
    int64_t target = pelmora::pc::host_local_seconds() + 3600;
    ASSERT_EQ(pelmora::pc::set_local_time(target), 0);
    pelmora::pc::reset_for_tests();  // as a new process would find it
    setenv("PELMORA_PC_DIR", pc_dir().c_str(), 1);
    EXPECT_NEAR(static_cast<double>(pelmora::pc::local_time_offset_seconds()), 3600.0, 2.0);

    ASSERT_EQ(pelmora::pc::set_uptime_ms(123456), 0);
    EXPECT_NEAR(static_cast<double>(pelmora::pc::uptime_ms()), 123456.0, 500.0);

    ASSERT_EQ(pelmora::pc::reset_clock(), 0);
    EXPECT_EQ(pelmora::pc::local_time_offset_seconds(), 0);
    EXPECT_FALSE(pelmora::pc::setting("clock.tick_base_ms").has_value());
}

TEST_F(PcClock, UserKindIsStored) {
    EXPECT_EQ(pelmora::pc::user_kind(), pelmora::pc::UserKind::Administrator);
    ASSERT_EQ(pelmora::pc::set_setting("user", "limited"), 0);
    EXPECT_EQ(pelmora::pc::user_kind(), pelmora::pc::UserKind::Limited);
}
