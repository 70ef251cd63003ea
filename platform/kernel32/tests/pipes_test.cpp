#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "windows.h"

namespace {

struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    explicit Pipe(bool inheritable = true) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
        EXPECT_TRUE(CreatePipe(&read, &write, &attributes, 0));
    }
    ~Pipe() {
        if (read) CloseHandle(read);
        if (write) CloseHandle(write);
    }
    void close_write() {
        CloseHandle(write);
        write = nullptr;
    }
};

bool write_all(HANDLE h, const std::string& bytes) {
    DWORD written = 0xdeadbeef;
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Everything until the pipe ends.
std::string read_to_end(HANDLE h) {
    std::string all;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr)) all.append(buffer, got);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    return all;
}

// A shell script in a folder of its own, removed with it.
class Script {
public:
    explicit Script(const std::string& body) {
        char folder[] = "/tmp/pipes_test.XXXXXX";
        folder_ = mkdtemp(folder);
        path_ = folder_ + "/script";
        std::ofstream(path_) << "#!/bin/sh\n" << body;
        chmod(path_.c_str(), 0755);
    }
    ~Script() {
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
};

PROCESS_INFORMATION start(const std::string& program, BOOL inherit, STARTUPINFOA* startup) {
    std::string line = program;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, startup,
                               &process));
    return process;
}

}  // namespace

TEST(Pipes, BytesComeOutInOrderAndAPeekLeavesThem) {
    Pipe pipe;
    ASSERT_TRUE(write_all(pipe.write, "ahoj světe\n"));
    char peeked[8] = "xxxxxxx";
    DWORD copied = 0xdeadbeef, available = 0xdeadbeef, left = 0xdeadbeef;
    ASSERT_TRUE(PeekNamedPipe(pipe.read, peeked, 4, &copied, &available, &left));
    EXPECT_EQ(std::string(peeked, 4), "ahoj");
    EXPECT_EQ(copied, 4u);
    EXPECT_EQ(available, 12u);  // "ě" is two bytes
    EXPECT_EQ(left, 0u);
    available = 0xdeadbeef;
    ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 12u);
    char buffer[64];
    DWORD got = 0xdeadbeef;
    ASSERT_TRUE(ReadFile(pipe.read, buffer, 5, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "ahoj ");
    ASSERT_TRUE(ReadFile(pipe.read, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "světe\n");
    // Empty, with its writer still there: nothing held, no end.
    ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 0u);

    // What was written before the writer went is still read; then the pipe ends.
    ASSERT_TRUE(write_all(pipe.write, "konec"));
    pipe.close_write();
    ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 5u);
    ASSERT_TRUE(ReadFile(pipe.read, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "konec");
    for (int again = 0; again < 2; ++again) {
        available = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
        EXPECT_EQ(available, 0xdeadbeefu);
        got = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(ReadFile(pipe.read, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
        EXPECT_EQ(got, 0u);
    }
}

TEST(Pipes, AWriteThatNoOneReadsFailsAndTheProcessGoesOn) {
    Pipe pipe;
    CloseHandle(pipe.read);
    pipe.read = nullptr;
    DWORD written = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteFile(pipe.write, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_EQ(written, 0u);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));  // none left to come later either
}

TEST(Pipes, RefusesWhatIsNoPipeAndOverlappedCalls) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    for (HANDLE h : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x12340), mutex}) {
        char buffer[4];
        DWORD count = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(WriteFile(h, "x", 1, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0xdeadbeef);
        count = 0xdeadbeef;
        EXPECT_FALSE(PeekNamedPipe(h, nullptr, 0, nullptr, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(count, 0xdeadbeefu);
    }
    CloseHandle(mutex);
    Pipe pipe;
    char buffer[4];
    DWORD count = 0;
    auto* overlapped = reinterpret_cast<LPOVERLAPPED>(buffer);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReadFile(pipe.read, buffer, sizeof buffer, &count, overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteFile(pipe.write, "x", 1, &count, overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GetStdHandle, TheProcesssOwnOnesAndNoOther) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_NE(error, nullptr);
    ASSERT_NE(error, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), error);
    EXPECT_NE(GetStdHandle(STD_OUTPUT_HANDLE), error);
    EXPECT_TRUE(write_all(error, ""));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetStdHandle(static_cast<DWORD>(-13)), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The child writes to the pipes it was given as its standard output and
// error, much more than a pipe holds, and reads its standard input.
TEST(CreateProcessA, GivesTheChildTheStandardHandlesItNames) {
    Script script("read line || line=nothing\n"
                  "printf \"out:$line\"\n"
                  "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                  "printf end >&2\n");
    Pipe out, err;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;  // none: the null device
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION child = start(script.path(), TRUE, &startup);
    out.close_write();
    err.close_write();
    std::string error_bytes = read_to_end(err.read);
    EXPECT_EQ(error_bytes.size(), 300003u);
    EXPECT_EQ(error_bytes.substr(error_bytes.size() - 4), "eend");
    EXPECT_EQ(read_to_end(out.read), "out:nothing");
    CloseHandle(child.hProcess);

    // A handle the child may not inherit is the null device to it.
    struct Case {
        bool inheritable;
        BOOL inherit;
    } cases[] = {{true, FALSE}, {false, TRUE}};
    for (const auto& c : cases) {
        Pipe held(c.inheritable);
        startup.hStdOutput = held.write;
        startup.hStdError = held.write;
        PROCESS_INFORMATION quiet = start(script.path(), c.inherit, &startup);
        held.close_write();
        EXPECT_EQ(read_to_end(held.read), "") << c.inheritable << c.inherit;
        CloseHandle(quiet.hProcess);
    }
}

// A pipe's end goes to no child it is not given to: the writer closed here
// is the last one, although a child started meanwhile still runs.
TEST(CreateProcessA, AChildInheritsNoPipeItIsNotGiven) {
    Pipe pipe;
    std::string line = "/bin/sleep 30";
    PROCESS_INFORMATION other{};
    ASSERT_TRUE(CreateProcessA("/bin/sleep", line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, nullptr, &other));
    pipe.close_write();
    DWORD available = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    kill(static_cast<pid_t>(other.dwProcessId), SIGKILL);
    CloseHandle(other.hProcess);
}
