// The thread's queue: posted messages, WM_QUIT, and timers without windows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "windows.h"

namespace {

void drain() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

}  // namespace

TEST(MessageQueue, PostedMessagesComeInOrderThenQuit) {
    drain();
    DWORD me = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageA(me, WM_USER + 1, 10, 20));
    ASSERT_TRUE(PostThreadMessageA(me, WM_USER + 2, 0, 0));
    PostQuitMessage(7);

    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    // A filter passes what is in range, and WM_QUIT whatever the range.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(msg.wParam, 10u);
    EXPECT_EQ(msg.lParam, 20);
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);

    MSG untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_FALSE(PeekMessageA(&untouched, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(untouched.message, 0xABABABABu);
}

TEST(MessageQueue, PostsFromAnotherThreadWakeTheWaiter) {
    drain();
    DWORD me = GetCurrentThreadId();
    std::thread poster([me] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostThreadMessageA(me, WM_USER + 5, 1, 2);
    });
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
    poster.join();

    SetLastError(0xdeadbeef);
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(MessageQueue, ThreadTimerPostsWmTimer) {
    drain();
    auto start = std::chrono::steady_clock::now();
    UINT_PTR id = SetTimer(nullptr, 1, 30, nullptr);
    ASSERT_NE(id, 0u);
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, id);
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_TRUE(KillTimer(nullptr, id));

    SetLastError(0xdeadbeef);
    EXPECT_FALSE(KillTimer(nullptr, id));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x1234), 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(MessageQueue, PostedMessagesGoBeforeADueTimer) {
    drain();
    UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 9, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 9));
    // One WM_TIMER however many intervals passed.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    KillTimer(nullptr, id);
}

TEST(MessageQueue, TimersRunOutAtTheProcessQuota) {
    std::vector<UINT_PTR> ids;
    UINT_PTR id;
    while ((id = SetTimer(nullptr, 0, 100000, nullptr)) != 0 && ids.size() < 20000) ids.push_back(id);
    EXPECT_EQ(ids.size(), 10000u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    for (UINT_PTR i : ids) KillTimer(nullptr, i);
    id = SetTimer(nullptr, 0, 100000, nullptr);
    EXPECT_NE(id, 0u);
    KillTimer(nullptr, id);
}

TEST(MessageQueue, WindowlessTimerIdsAreTheSystemsChoice) {
    drain();
    // An id that is no timer of the thread is not taken: a new one is given.
    UINT_PTR first = SetTimer(nullptr, 1, 100000, nullptr);
    UINT_PTR second = SetTimer(nullptr, 1, 100000, nullptr);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, 1u);
    EXPECT_NE(second, first);
    EXPECT_GE(first, 0x100u);
    // The id of a live timer replaces it.
    EXPECT_EQ(SetTimer(nullptr, first, 100000, nullptr), first);
    EXPECT_TRUE(KillTimer(nullptr, first));
    EXPECT_TRUE(KillTimer(nullptr, second));

    // Unique however many live at once.
    std::set<UINT_PTR> ids;
    for (int i = 0; i < 5000; ++i) ids.insert(SetTimer(nullptr, 0, 100000, nullptr));
    EXPECT_EQ(ids.size(), 5000u);
    EXPECT_EQ(ids.count(0), 0u);
    for (UINT_PTR id : ids) KillTimer(nullptr, id);
}
