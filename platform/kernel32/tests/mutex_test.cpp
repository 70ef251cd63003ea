// Named mutexes as Windows gives them, within a process and across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "child.h"
#include "fresh_pc.h"
#include "windows.h"

using pelmora::testing::Child;
using pelmora::testing::test_program;

class NamedMutex : public pelmora::testing::FreshPc {};

TEST_F(NamedMutex, SecondHandleSeesAlreadyExistsAndLastCloseDestroys) {
    SetLastError(0xdeadbeef);
    HANDLE first = CreateMutexA(nullptr, TRUE, "velnorik_1_10000000");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), 0u);

    HANDLE second = CreateMutexA(nullptr, TRUE, "velnorik_1_10000000");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(first, second);

    // Names are case-sensitive.
    HANDLE other_case = CreateMutexA(nullptr, FALSE, "VELNORIK_1_10000000");
    EXPECT_EQ(GetLastError(), 0u);

    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(other_case));
    HANDLE again = CreateMutexA(nullptr, TRUE, "velnorik_1_10000000");
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(again);
}

TEST_F(NamedMutex, OnlyTheOwningThreadReleases) {
    HANDLE created_owned = CreateMutexA(nullptr, TRUE, "owned");
    HANDLE opened = CreateMutexA(nullptr, TRUE, "owned");  // exists: not owned by this call
    HANDLE created_free = CreateMutexA(nullptr, FALSE, "free");

    EXPECT_TRUE(ReleaseMutex(opened));  // the thread owns it through the first handle
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReleaseMutex(created_owned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReleaseMutex(created_free));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    HANDLE mine = CreateMutexA(nullptr, TRUE, "threads");
    BOOL released_by_other = TRUE;
    DWORD error_of_other = 0;
    std::thread([&] {
        released_by_other = ReleaseMutex(mine);
        error_of_other = GetLastError();
    }).join();
    EXPECT_FALSE(released_by_other);
    EXPECT_EQ(error_of_other, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mine));

    for (HANDLE h : {created_owned, opened, created_free, mine}) CloseHandle(h);
}

TEST_F(NamedMutex, BadNamesAndHandles) {
    struct Case {
        std::string name;
        DWORD error;
    } cases[] = {
        {"a\\b", ERROR_PATH_NOT_FOUND},
        {std::string(MAX_PATH + 1, 'x'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(CreateMutexA(nullptr, TRUE, c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // Local\ is the session's own namespace; Global\ is another.
    HANDLE plain = CreateMutexA(nullptr, FALSE, "ns");
    HANDLE local = CreateMutexA(nullptr, FALSE, "Local\\ns");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE global = CreateMutexA(nullptr, FALSE, "Global\\ns");
    EXPECT_EQ(GetLastError(), 0u);
    for (HANDLE h : {plain, local, global}) CloseHandle(h);

    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReleaseMutex(reinterpret_cast<HANDLE>(0x12340)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(NamedMutex, LivesWhileAnotherProcessHoldsItAndDiesWithItsSigkill) {
    Child holder(test_program("platform_probe"), {"mutex", "shared-name", "owned"});
    ASSERT_EQ(holder.read_line(), "0");  // the child created it

    HANDLE seen = CreateMutexA(nullptr, TRUE, "shared-name");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The child owns it; this thread does not.
    EXPECT_FALSE(ReleaseMutex(seen));
    CloseHandle(seen);

    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    HANDLE after = CreateMutexA(nullptr, TRUE, "shared-name");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(ReleaseMutex(after));
    CloseHandle(after);
}

TEST_F(NamedMutex, ExactlyOneOfManyRacingCreatorsCreates) {
    constexpr int kCreators = 8;
    std::vector<std::unique_ptr<Child>> creators;
    std::vector<int> go_pipes;
    for (int i = 0; i < kCreators; ++i) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        int saved = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        creators.push_back(std::make_unique<Child>(test_program("platform_probe"),
                                                   std::vector<std::string>{"race-mutex", "race"}));
        dup2(saved, STDIN_FILENO);
        close(saved);
        close(fds[0]);
        go_pipes.push_back(fds[1]);
    }
    for (int fd : go_pipes) {
        ASSERT_EQ(write(fd, "g", 1), 1);
        close(fd);
    }
    int created = 0, existed = 0;
    for (auto& c : creators) {
        std::string line = c->read_line();
        if (line == "0") ++created;
        else if (line == "183") ++existed;
        else ADD_FAILURE() << "unexpected answer " << line;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(existed, kCreators - 1);
}
