// The PC's clocks: the tick count since its boot, its local time, and the
// high-resolution counter.
#include <gtest/gtest.h>

#include <cstring>

#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "windows.h"

class Timing : public pelmora::testing::FreshPc {};

TEST_F(Timing, PerformanceCounterIsNanosecondsAndMonotonic) {
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000LL);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    Sleep(2);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b.QuadPart - a.QuadPart, 2000000LL);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Timing, TickCountRunsFromTheSetUptimeAndWraps) {
    ASSERT_EQ(pelmora::pc::set_uptime_ms(5000), 0);
    DWORD t = GetTickCount();
    EXPECT_GE(t, 5000u);
    EXPECT_LT(t, 6000u);

    ASSERT_EQ(pelmora::pc::set_uptime_ms(0xFFFFFFFFULL - 20), 0);
    DWORD before = GetTickCount();
    Sleep(40);
    DWORD after = GetTickCount();
    EXPECT_GT(before, 0xFFFF0000u);
    EXPECT_LT(after, 1000u);  // wrapped past 2^32
    EXPECT_GE(static_cast<DWORD>(after - before), 40u);

    ASSERT_EQ(pelmora::pc::reset_clock(), 0);
    EXPECT_NE(GetTickCount(), 0u);
}

TEST_F(Timing, LocalTimeFollowsThePcClock) {
    tm fields{};
    fields.tm_year = 2024 - 1900;
    fields.tm_mon = 0;
    fields.tm_mday = 1;
    fields.tm_hour = 23;
    fields.tm_min = 59;
    fields.tm_sec = 50;
    ASSERT_EQ(pelmora::pc::set_local_time(timegm(&fields)), 0);
    SYSTEMTIME t;
    std::memset(&t, 0xAB, sizeof t);
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wDayOfWeek, 1);  // a Monday
    EXPECT_EQ(t.wHour, 23);
    EXPECT_EQ(t.wMinute, 59);
    EXPECT_GE(t.wSecond, 50);
    EXPECT_LT(t.wMilliseconds, 1000);
}

TEST_F(Timing, TimeSeparatorComesFromTheUsersSettings) {
    char sep[4];
    std::memset(sep, 0x5A, sizeof sep);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, sep, sizeof sep), 2);
    EXPECT_STREQ(sep, ":");
    EXPECT_EQ(sep[2], 0x5A);

    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\International", &key), 0);
    ASSERT_EQ(RegSetValueExA(key, "sTime", 0, REG_SZ, reinterpret_cast<const BYTE*>("."), 2), 0);
    RegCloseKey(key);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, nullptr, 0), 2);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, sep, sizeof sep), 2);
    EXPECT_STREQ(sep, ".");
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, sep, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}
