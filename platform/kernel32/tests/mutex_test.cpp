// Named mutexes as Windows gives them, within a process and across processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "child.h"
#include "fresh_pc.h"
#include "pelmora/host_program.h"
#include "pelmora/pc.h"
#include "platform_hooks.h"
#include "small_disk.h"
#include "windows.h"

using pelmora::testing::Child;
using pelmora::testing::SmallDisk;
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

TEST_F(NamedMutex, AWaitOwnsItOnceMoreOrWaitsForTheOwner) {
    HANDLE mine = CreateMutexA(nullptr, FALSE, "waited");
    EXPECT_EQ(WaitForSingleObject(mine, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);  // its owner again
    EXPECT_TRUE(ReleaseMutex(mine));
    EXPECT_TRUE(ReleaseMutex(mine));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReleaseMutex(mine));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    // Another thread waits until the owner lets go.
    ASSERT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
    std::atomic<DWORD> other_timed{0xdeadbeef};
    DWORD other_waited = 0xdeadbeef;
    std::thread other([&] {
        other_timed = WaitForSingleObject(mine, 0);
        other_waited = WaitForSingleObject(mine, INFINITE);
        ReleaseMutex(mine);
    });
    while (other_timed == 0xdeadbeef) std::this_thread::yield();
    EXPECT_EQ(other_timed, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(mine));
    other.join();
    EXPECT_EQ(other_waited, WAIT_OBJECT_0);
    CloseHandle(mine);

    SetLastError(0xdeadbeef);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x12340), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(NamedMutex, AnotherProcessesOwnershipReleasedOrAbandoned) {
    Child owner(test_program("platform_probe"), {"own-mutex", "across"}, false, "", true);
    ASSERT_EQ(owner.read_line(), "0");
    HANDLE h = CreateMutexA(nullptr, FALSE, "across");
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(h, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    owner.send("\n");
    ASSERT_EQ(owner.read_line(), "released");
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));

    // An owner that dies owning it leaves it abandoned, once.
    Child dying(test_program("platform_probe"), {"mutex", "across", "owned"});
    ASSERT_EQ(dying.read_line(), "183");  // opened, not created: not its owner
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
    dying.kill(SIGKILL);
    dying.wait();

    Child killed(test_program("platform_probe"), {"mutex", "abandoned", "owned"});
    ASSERT_EQ(killed.read_line(), "0");
    HANDLE waiter = CreateMutexA(nullptr, FALSE, "abandoned");
    EXPECT_EQ(WaitForSingleObject(waiter, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    killed.kill(SIGKILL);
    killed.wait();
    EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(waiter));
    EXPECT_EQ(WaitForSingleObject(waiter, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(waiter));
    CloseHandle(waiter);
}

TEST_F(NamedMutex, ProcessesTakeTurnsAndLoseNoCount) {
    constexpr int kProcesses = 4, kTimes = 200;
    std::string file = pc_dir() + "/count";
    std::vector<std::unique_ptr<Child>> counters;
    for (int i = 0; i < kProcesses; ++i)
        counters.push_back(std::make_unique<Child>(
            test_program("platform_probe"),
            std::vector<std::string>{"count-under-mutex", "turns", file, std::to_string(kTimes)}));
    for (auto& c : counters) {
        EXPECT_EQ(c->read_line(), "counted " + std::to_string(kTimes));
        EXPECT_EQ(c->wait(), 0);
    }
    long total = 0;
    std::ifstream(file) >> total;
    EXPECT_EQ(total, kProcesses * kTimes);
}

// A named object lives while a handle to it does: the files of objects whose
// holders ended, killed or not, are removed by the next creator and by the
// PC's reboot, never one that a process still holds.
TEST_F(NamedMutex, ObjectsOfEndedProcessesDoNotPileUp) {
    HANDLE kept = CreateMutexA(nullptr, TRUE, "kept");
    ASSERT_NE(kept, nullptr);
    const std::filesystem::path objects = std::filesystem::path(pc_dir()) / "objects";
    auto files = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(objects))
            names.insert(entry.path().filename().string());
        return names;
    };
    size_t most = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        std::string name = "client_" + std::to_string(cycle);
        if (cycle % 2 == 0) {
            auto ended = pelmora::testing::run(test_program("platform_probe"), {"leave-mutex", name});
            ASSERT_EQ(ended.output, "0\n") << cycle;
        } else {
            Child killed(test_program("platform_probe"), {"mutex", name});
            ASSERT_EQ(killed.read_line(), "0") << cycle;
            killed.kill(SIGKILL);
            killed.wait();
        }
        most = std::max(most, files().size());
    }
    // The creation lock, the one held here, the last client's.
    EXPECT_LE(most, 3u);

    HANDLE again = CreateMutexA(nullptr, FALSE, "kept");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
    ASSERT_EQ(pelmora::pc::reboot(), ERROR_SUCCESS);
    EXPECT_EQ(files(), (std::set<std::string>{".creation", "m_kept"}));
    CloseHandle(kept);
}

// Windows gives the next owner WAIT_ABANDONED when the owning thread ends
// without releasing, whether the mutex is named or not.
TEST_F(NamedMutex, AThreadThatEndsOwningItLeavesItAbandoned) {
    for (const char* name : {"ended-thread", static_cast<const char*>(nullptr)}) {
        const char* what = name ? "named" : "anonymous";
        HANDLE h = CreateMutexA(nullptr, FALSE, name);
        ASSERT_NE(h, nullptr) << what;
        DWORD owned = 0xdeadbeef;
        std::thread([&] { owned = WaitForSingleObject(h, 0); }).join();
        EXPECT_EQ(owned, WAIT_OBJECT_0) << what;
        // A bound, so that a wrong answer is not a hang.
        EXPECT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_ABANDONED)) << what;
        EXPECT_TRUE(ReleaseMutex(h)) << what;
        // Once: released, it is a mutex like any other.
        DWORD again = 0xdeadbeef;
        std::thread([&] {
            again = WaitForSingleObject(h, 0);
            ReleaseMutex(h);
        }).join();
        EXPECT_EQ(again, WAIT_OBJECT_0) << what;
        CloseHandle(h);
    }
}

// An owner killed while the disk is full still leaves it abandoned: marking
// the owner needs no room the disk no longer has.
TEST(FullDiskMutex, AnOwnerKilledOnAFullDiskLeavesItAbandoned) {
    for (SmallDisk::Kind kind : {SmallDisk::Kind::Tmpfs, SmallDisk::Kind::Btrfs}) {
        const char* what = kind == SmallDisk::Kind::Tmpfs ? "tmpfs" : "btrfs";
        SmallDisk disk(kind);
        if (!disk.problem().empty()) {
            std::printf("skipped %s: %s\n", what, disk.problem().c_str());
            continue;
        }
        setenv("PELMORA_PC_DIR", (disk.path() + "/pc").c_str(), 1);
        pelmora::testing::reset_pc();
        HANDLE h = CreateMutexA(nullptr, FALSE, "owned-on-a-full-disk");
        ASSERT_NE(h, nullptr) << what;
        ASSERT_TRUE(disk.fill()) << what;
        int folder = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        syncfs(folder);  // clean pages: a write needs its room anew
        close(folder);
        Child owner(test_program("platform_probe"), {"wait-mutex", "owned-on-a-full-disk"});
        ASSERT_EQ(owner.read_line(), "0") << what;
        owner.kill(SIGKILL);
        owner.wait();
        EXPECT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_ABANDONED)) << what;
        EXPECT_TRUE(ReleaseMutex(h)) << what;
        CloseHandle(h);
        pelmora::testing::reset_pc();
    }
}

// A mutex that cannot be made says why, as its creator must tell its user;
// one needs a file of the PC but no block of the disk, so a disk with no
// block left still makes it.
TEST(FullDiskMutex, NoRoomToMakeItIsDiskFull) {
    struct Case {
        const char* what;
        const char* options;
        bool inodes;  // fill the inodes, else the blocks
        bool made;
    } cases[] = {{"no inode left", "size=8m,nr_inodes=64", true, false},
                 {"no block left", "size=8m", false, true}};
    for (const Case& c : cases) {
        SmallDisk disk(SmallDisk::Kind::Tmpfs, c.options);
        if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
        setenv("PELMORA_PC_DIR", (disk.path() + "/pc").c_str(), 1);
        pelmora::testing::reset_pc();
        // Held, so that no creator frees its file for the next.
        HANDLE held = CreateMutexA(nullptr, FALSE, "made-while-there-was-room");
        ASSERT_NE(held, nullptr) << c.what;
        if (c.inodes) disk.fill_inodes();
        else ASSERT_TRUE(disk.fill()) << c.what;
        SetLastError(0xdeadbeef);
        HANDLE full = CreateMutexA(nullptr, TRUE, "velnorik_1_10000000");
        if (c.made) {
            EXPECT_NE(full, nullptr) << c.what;
            EXPECT_EQ(GetLastError(), 0u) << c.what;
            CloseHandle(full);
        } else {
            EXPECT_EQ(full, nullptr) << c.what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL)) << c.what;
        }
        disk.free_space();
        HANDLE made = CreateMutexA(nullptr, TRUE, "velnorik_1_10000000");
        EXPECT_NE(made, nullptr) << c.what;
        EXPECT_EQ(GetLastError(), 0u) << c.what;
        CloseHandle(made);
        CloseHandle(held);
        pelmora::testing::reset_pc();
    }
}

// A folder planted at a mutex's name after the PC was checked: the creation
// fails with its code, and the user learns which file it is and what to do.
TEST_F(NamedMutex, AFolderPlantedAtItsNameIsNamedWithTheWayOut) {
    static std::string said;
    pelmora::pc::send_messages_to([](pelmora::messages::Severity, const std::string& text) { said += text + "\n"; });
    HANDLE made = CreateMutexA(nullptr, FALSE, "made_first");
    ASSERT_NE(made, nullptr);
    CloseHandle(made);
    std::filesystem::path planted = std::filesystem::path(pelmora::pc::dir()) / "objects" / "m_velnorik_lock";
    std::filesystem::remove(planted);
    std::filesystem::create_directory(planted);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "velnorik_lock"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    pelmora::pc::send_messages_to(nullptr);
    EXPECT_EQ(said, "the emulated PC cannot be used: " + planted.string() + " is a folder where a file belongs: remove it\n");
    std::filesystem::remove(planted);
}
