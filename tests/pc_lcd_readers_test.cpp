// pelmora-pc lcd writes its output after the machine's lock: a reader that
// stops reading (a pager, a full pipe, a FIFO named as the file) holds back
// that one command, never the PC's other programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;
using pelmora::testing::stretched;
using pelmora::testing::test_program;

namespace {

extern "C" char** environ;

// pelmora-pc with args, its standard output the file descriptor out.
pid_t start_pc(std::vector<std::string> args, int out) {
    args.insert(args.begin(), bin_program("pelmora-pc"));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether pid sleeps in the system call number call (a write or an open
// that waits for the reader).
bool sleeps_in(pid_t pid, long call) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number && number == call;
}

// Waits for child to end, at most bound long: its status, or -1 if it did not end.
int wait_bounded(pelmora::testing::Child& child, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + stretched(bound);
    int status = -1;
    while (!child.ended(&status) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return status;
}

class PcLcdReaders : public pelmora::testing::EndToEndPc {
protected:
    std::string scratch(const std::string& name) { return (std::filesystem::path(pc_dir()).parent_path() / name).string(); }
};

TEST_F(PcLcdReaders, AReaderThatDoesNotReadHoldsBackNoOtherProgram) {
    ASSERT_EQ(run(test_program("port_probe"), {"init"}).output, "ok\n");
    ASSERT_EQ(run(test_program("port_probe"), {"write", "Cr:9999"}).output, "ok\n");
    std::string fifo = scratch("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        bool to_fifo;  // writes to the FIFO named in args; else to a full pipe
    } cases[] = {
        {{"lcd", "trace", "--raw"}, false}, {{"lcd", "trace", "--json"}, false}, {{"lcd", "trace"}, false},
        {{"lcd", "trace", "--vcd", fifo, "--clear"}, true}, {{"lcd", "png", fifo}, true},
        {{"lcd", "state"}, false}, {{"lcd", "show"}, false}, {{"lcd", "text"}, false},
        {{"lcd", "watch", "--count", "2", "--interval", "10"}, false}, {{"lcd", "board"}, false},
        {{"lcd", "module"}, false}, {{"lcd", "rom"}, false}, {{"lcd", "osc"}, false},
    };
    for (const auto& c : cases) {
        std::string name = c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "");
        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
        if (!c.to_fifo)
            while (write(pipe_fds[1], "x", 1) == 1) {
            }
        fcntl(pipe_fds[1], F_SETFL, 0);
        pid_t blocked = start_pc(c.args, pipe_fds[1]);
        ASSERT_GT(blocked, 0);
        close(pipe_fds[1]);

        // Once it waits for its reader, another program drives the display.
        long waits_in = c.to_fifo ? SYS_openat : SYS_write;
        auto until = std::chrono::steady_clock::now() + stretched(std::chrono::seconds(10));
        while (!sleeps_in(blocked, waits_in) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(sleeps_in(blocked, waits_in)) << name << " never waited for its reader";
        pelmora::testing::Child other(bin_program("pelmora"), {"/cls"}, true);
        int status = wait_bounded(other, std::chrono::seconds(10));
        EXPECT_EQ(status, 0) << name << ": pelmora /cls waited for it";
        EXPECT_EQ(waitpid(blocked, nullptr, WNOHANG), 0) << name << " did not wait for its reader";

        // Its reader comes: it ends, as it would have.
        int reader = c.to_fifo ? open(fifo.c_str(), O_RDONLY | O_CLOEXEC) : pipe_fds[0];
        if (c.to_fifo) close(pipe_fds[0]);
        char buffer[65536];
        while (read(reader, buffer, sizeof buffer) > 0) {
        }
        close(reader);
        int ended = 0;
        ASSERT_EQ(waitpid(blocked, &ended, 0), blocked);
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << name << ": " << ended;
        if (status == -1) other.kill(SIGKILL);
        other.wait();
    }
}

// With --clear, the trace goes only once it is written out: a file that
// cannot be written loses nothing.
TEST_F(PcLcdReaders, AFailedWriteClearsNothing) {
    ASSERT_EQ(run(test_program("port_probe"), {"init"}).output, "ok\n");
    auto before = pc({"lcd", "trace", "--json"}).output;
    ASSERT_NE(before, "");
    EXPECT_EQ(pc({"lcd", "trace", "--vcd", scratch("missing/bus.vcd"), "--clear"}).status, 1);
    EXPECT_EQ(pc({"lcd", "trace", "--json"}).output, before);
    EXPECT_EQ(pc({"lcd", "trace", "--vcd", scratch("bus.vcd"), "--clear"}).status, 0);
    EXPECT_EQ(pc({"lcd", "trace", "--json"}).output, "");
}

}  // namespace
