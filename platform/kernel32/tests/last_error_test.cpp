#include <gtest/gtest.h>

#include <thread>

#include "windows.h"

TEST(LastError, IsKeptPerThread) {
    SetLastError(1234);
    DWORD seen_by_other = 0xdeadbeef;
    std::thread other([&] {
        seen_by_other = GetLastError();
        SetLastError(5);
    });
    other.join();
    EXPECT_EQ(seen_by_other, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(CloseHandle, RefusesHandlesThatAreNotOpen) {
    for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12340)}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(CloseHandle, ClosesOnce) {
    HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
