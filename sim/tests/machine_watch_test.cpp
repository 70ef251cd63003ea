// Following the shared machine from another process: which accesses move the
// generation, a change wakes the watch, and the state file reset in place,
// cut short or replaced under a watch that keeps reading.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "board/wiring.h"
#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "sim/machine.h"
#include "sim/machine_watch.h"
#include "sim/shared_machine.h"

using namespace pelmora::sim;
namespace board = pelmora::board;
using namespace std::chrono_literals;

namespace {

// body's result, run under the machine's lock; the file must back it.
template <typename Body>
auto under_lock(SharedMachine& m, Body body) {
    using Result = decltype(body(std::declval<MachineState&>()));
    std::string why;
    if constexpr (std::is_void_v<Result>) {
        EXPECT_TRUE(m.locked(body, &why)) << why;
    } else {
        Result result{};
        EXPECT_TRUE(m.locked([&](MachineState& s) { result = body(s); }, &why)) << why;
        return result;
    }
}

class Watch : public pelmora::testing::FreshPc {
protected:
    void SetUp() override {
        FreshPc::SetUp();
        std::string why;
        machine_.reset(SharedMachine::open(pelmora::pc::dir_fd(), pc_dir(), &why));
        ASSERT_TRUE(machine_) << why;
    }

    // Runs body in a process of its own, as another program of the PC would.
    void in_other_process(const std::function<void(SharedMachine&)>& body) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string why;
            SharedMachine* m = SharedMachine::open(pelmora::pc::dir_fd(), pc_dir(), &why);
            if (m) body(*m);
            _exit(m ? 0 : 1);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        ASSERT_EQ(status, 0);
    }

    uint32_t generation() {
        return under_lock(*machine_, [](MachineState& s) { return s.generation; });
    }

    // The watch and what it told.
    void start_watch() {
        watch_ = std::make_unique<MachineWatch>(pelmora::pc::dir_fd(), pc_dir(), [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++changes_;
            told_.notify_all();
        });
    }
    bool read(MachineState* copy = nullptr) {
        std::string why;
        bool ok = watch_->read(now_ns(), [&](const MachineState& s) {
            if (copy) std::memcpy(static_cast<void*>(copy), &s, offsetof(MachineState, trace.events));
        }, &why);
        EXPECT_TRUE(ok) << why;
        return ok;
    }
    bool told_of_change() {
        std::unique_lock<std::mutex> lock(mutex_);
        bool told = told_.wait_for(lock, 20s, [this] { return changes_ > 0; });
        changes_ = 0;
        return told;
    }

    std::string state_file() const { return pc_dir() + "/lpt.shm"; }
    // Room for what a read copies: the state without the trace's events.
    static std::unique_ptr<MachineState, void (*)(void*)> snapshot() {
        return {static_cast<MachineState*>(std::calloc(1, sizeof(MachineState))), std::free};
    }

    std::unique_ptr<SharedMachine> machine_;
    std::unique_ptr<MachineWatch> watch_;
    std::mutex mutex_;
    std::condition_variable told_;
    int changes_ = 0;
};

void write_port(SharedMachine& m, uint16_t port, uint8_t value) {
    under_lock(m, [&](MachineState& s) {
        s.port.base = 0x378;
        Machine(s, static_cast<uint32_t>(getpid())).out(port, value, now_ns());
    });
}

TEST_F(Watch, EveryChangeMovesTheGenerationAndALookDoesNot) {
    write_port(*machine_, 0x37A, 0x00);  // the base set, once
    struct Case {
        const char* what;
        std::function<void(MachineState&)> body;
        bool moves;
    } cases[] = {
        {"a look", [](MachineState& s) { (void)board_status(s.board); }, false},
        {"nothing due on the board", [](MachineState& s) { Machine(s, 1).advance(now_ns()); }, false},
        {"a port read", [](MachineState& s) { Machine(s, 1).in(0x379, now_ns()); }, true},
        {"a port write", [](MachineState& s) { Machine(s, 1).out(0x378, 0x55, now_ns()); }, true},
        {"the module", [](MachineState& s) { s.module.rows = 4; }, true},
        {"the board's mode", [](MachineState& s) { s.board.fault = BoardFault::Unplugged; }, true},
        {"the trace cleared", [](MachineState& s) { s.trace.cleared = s.trace.written; }, true},
        {"the same module again", [](MachineState& s) { s.module.rows = 4; }, false},
    };
    for (const Case& c : cases) {
        uint32_t before = generation();
        under_lock(*machine_, c.body);
        EXPECT_EQ(generation() != before, c.moves) << c.what;
    }
}

TEST_F(Watch, AChangeByAnotherProcessWakesTheWatch) {
    start_watch();
    ASSERT_TRUE(read());
    in_other_process([](SharedMachine& m) { write_port(m, 0x37A, board::kControlPower); });
    EXPECT_TRUE(told_of_change());
    auto seen = snapshot();
    ASSERT_TRUE(read(seen.get()));
    EXPECT_EQ(seen->port.control, board::kControlPower);
    // Read again, the watch sleeps until the next change.
    in_other_process([](SharedMachine& m) { write_port(m, 0x378, 0x41); });
    EXPECT_TRUE(told_of_change());
    // Gone, it leaves no sleeper counted: the writers stop waking anyone.
    ASSERT_TRUE(read());
    watch_.reset();
    EXPECT_EQ(under_lock(*machine_, [](MachineState& s) { return s.watchers; }), 0u);
}

TEST_F(Watch, AStateLaidOutAfreshInPlaceWakesTheWatch) {
    under_lock(*machine_, [](MachineState& s) { s.module.rows = 4; });
    start_watch();
    ASSERT_TRUE(read());
    // Damaged: the next process to open it lays it out afresh.
    FILE* f = std::fopen(state_file().c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("XXXX", f);
    std::fclose(f);
    in_other_process([](SharedMachine&) {});
    EXPECT_TRUE(told_of_change());
    auto seen = snapshot();
    ASSERT_TRUE(read(seen.get()));
    EXPECT_EQ(seen->module.rows, 2);
}

TEST_F(Watch, AStateFileCutShortIsOpenedAgainNotTouched) {
    under_lock(*machine_, [](MachineState& s) { s.module.rows = 4; });
    start_watch();
    ASSERT_TRUE(read());
    ASSERT_EQ(truncate(state_file().c_str(), 100), 0);
    // Touching the mapping now would fault: the read opens the file again,
    // which lays it out afresh.
    auto seen = snapshot();
    ASSERT_TRUE(read(seen.get()));
    EXPECT_EQ(seen->module.rows, 2);
    EXPECT_EQ(std::filesystem::file_size(state_file()), sizeof(MachineState));
}

TEST_F(Watch, AReplacedStateFileIsFollowed) {
    start_watch();
    ASSERT_TRUE(read());
    std::filesystem::rename(state_file(), pc_dir() + "/lpt.old");
    in_other_process([](SharedMachine& m) { under_lock(m, [](MachineState& s) { s.module.rows = 4; }); });
    auto seen = snapshot();
    ASSERT_TRUE(read(seen.get()));
    EXPECT_EQ(seen->module.rows, 4);
    EXPECT_TRUE(told_of_change());  // the watch left the old file
    ASSERT_TRUE(read());
    in_other_process([](SharedMachine& m) { write_port(m, 0x378, 0x41); });
    EXPECT_TRUE(told_of_change());  // and sleeps on the new one
}

}  // namespace
