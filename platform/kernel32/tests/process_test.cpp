#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "windows.h"

namespace {

PROCESS_INFORMATION start(const char* program, std::string line) {
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &process));
    return process;
}

// Its exit code once it is no longer STILL_ACTIVE.
DWORD ended_with(HANDLE process) {
    DWORD code = STILL_ACTIVE;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return code;
}

}  // namespace

TEST(GetExitCodeProcess, StillActiveWhileItRunsThenHowItEnded) {
    PROCESS_INFORMATION sleeping = start("/bin/sleep", "/bin/sleep 30");
    DWORD code = 0xdeadbeef;
    EXPECT_TRUE(GetExitCodeProcess(sleeping.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    kill(static_cast<pid_t>(sleeping.dwProcessId), SIGTERM);
    EXPECT_EQ(ended_with(sleeping.hProcess), 128u + SIGTERM);
    EXPECT_EQ(ended_with(sleeping.hProcess), 128u + SIGTERM);  // asked again: the same
    EXPECT_TRUE(CloseHandle(sleeping.hProcess));

    struct Case {
        const char* program;
        DWORD code;
    } cases[] = {{"/bin/true", 0}, {"/bin/false", 1}};
    for (const auto& c : cases) {
        PROCESS_INFORMATION process = start(c.program, c.program);
        EXPECT_EQ(ended_with(process.hProcess), c.code) << c.program;
        EXPECT_TRUE(CloseHandle(process.hProcess));
    }
}

TEST(GetExitCodeProcess, RefusesWhatIsNoProcess) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    for (HANDLE h : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x12340), mutex}) {
        DWORD code = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(GetExitCodeProcess(h, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(code, 0xdeadbeefu);
    }
    CloseHandle(mutex);
}
