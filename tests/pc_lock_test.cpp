// The hardware state's lock as the kernel knows its holder: a holder in
// another PID namespace is waited for, never judged gone, and a lock word
// whose holder is not there (a copied folder) holds no one up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child.h"
#include "pc_program.h"
#include "sim/state.h"

namespace fs = std::filesystem;
using pelmora::testing::bin_program;
using pelmora::testing::Child;
using pelmora::testing::run;
using pelmora::testing::stretched;
using pelmora::testing::test_program;

namespace {

class HardwareLock : public pelmora::testing::EndToEndPc {
protected:
    void SetUp() override {
        EndToEndPc::SetUp();
        ASSERT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).status, 0);
    }
    // A process that sets the module to size and holds the lock until told.
    std::unique_ptr<Child> hold(const std::string& size) {
        auto holder = std::make_unique<Child>(test_program("port_probe"), std::vector<std::string>{"hold-lock", size},
                                              false, "", true);
        EXPECT_EQ(holder->read_line(), "holding");
        return holder;
    }
    // Whether a waiter has marked the lock word as waited for, within a bound.
    bool waiter_arrived() {
        std::ifstream state(pc_dir() + "/lpt.shm", std::ios::binary);
        auto deadline = std::chrono::steady_clock::now() + stretched(std::chrono::milliseconds(10000));
        while (std::chrono::steady_clock::now() < deadline) {
            uint32_t word = 0;
            state.seekg(offsetof(pelmora::sim::MachineState, lock)).read(reinterpret_cast<char*>(&word), 4);
            if (word & 0x80000000u) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// Its output once it ended; "" and a failure when it did not end in time.
std::string ended_output(Child& child, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + stretched(bound);
    int status = 0;
    while (!child.ended(&status)) {
        if (std::chrono::steady_clock::now() > deadline) {
            child.kill(SIGKILL);
            ADD_FAILURE() << "it did not end: the lock held it";
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 0);
    return child.read_all();
}

TEST_F(HardwareLock, AHolderInTheHostsNamespaceIsWaitedForFromAnother) {
    auto holder = hold("20x4");
    Child reader("/usr/bin/unshare", {"-p", "-f", "--mount-proc", bin_program("pelmora-pc"), "lcd", "module"}, true);
    ASSERT_TRUE(waiter_arrived()) << reader.read_all();
    // It waits on: the holder is alive, whatever its number there. Many
    // times as long as a waiter sleeps before it asks after the holder.
    std::this_thread::sleep_for(stretched(std::chrono::milliseconds(300)));
    int status = 0;
    ASSERT_FALSE(reader.ended(&status)) << reader.read_all();
    holder->send("\n");
    EXPECT_EQ(holder->read_line(), "released");
    // What the holder set, never a state reset under it.
    EXPECT_EQ(ended_output(reader, std::chrono::milliseconds(10000)), "20x4\n");
}

TEST_F(HardwareLock, AWordWhoseHolderIsNotThereHoldsNoOneUp) {
    struct Case {
        const char* what;
        bool unshared;
    } cases[] = {{"a copy of a folder whose lock was held", false}, {"the same, from another PID namespace", true}};
    for (const Case& c : cases) {
        auto holder = hold("20x4");
        fs::path copy = fs::path(pc_dir()).parent_path() / "copy";
        fs::remove_all(copy);
        fs::copy(pc_dir(), copy, fs::copy_options::recursive);
        setenv("PELMORA_PC_DIR", copy.c_str(), 1);
        std::vector<std::string> args = {"lcd", "module"};
        std::string program = bin_program("pelmora-pc");
        if (c.unshared) {
            args.insert(args.begin(), {"-p", "-f", "--mount-proc", program});
            program = "/usr/bin/unshare";
        }
        Child reader(program, args, true);
        // The copy's state as the holder left it, with no word of damage.
        EXPECT_EQ(ended_output(reader, std::chrono::milliseconds(10000)), "20x4\n") << c.what;
        setenv("PELMORA_PC_DIR", pc_dir().c_str(), 1);
        holder->send("\n");
        EXPECT_EQ(holder->read_line(), "released") << c.what;
    }
}

TEST_F(HardwareLock, AHolderKilledWhileOthersWaitLeavesTheLockToThem) {
    auto holder = hold("20x4");
    Child waiter(bin_program("pelmora-pc"), {"lcd", "module"}, true);
    std::this_thread::sleep_for(stretched(std::chrono::milliseconds(100)));
    holder->kill(SIGKILL);
    holder->wait();
    EXPECT_EQ(ended_output(waiter, std::chrono::milliseconds(10000)), "20x4\n");
}

// The dead holder's slot, taken by the next process to map the machine,
// does not make that process the holder.
TEST_F(HardwareLock, ASlotLeftByADeadHolderNamesNoHolderWhenTakenAgain) {
    auto holder = hold("20x4");
    holder->kill(SIGKILL);
    holder->wait();
    Child keeper(test_program("port_probe"), {"keep-open"}, false, "", true);
    ASSERT_EQ(keeper.read_line(), "open");
    Child reader(bin_program("pelmora-pc"), {"lcd", "module"}, true);
    EXPECT_EQ(ended_output(reader, std::chrono::milliseconds(10000)), "20x4\n");
    keeper.send("\n");
}

// A state left by an earlier boot of the host is laid out afresh before its
// lock word is looked at: the slot it names may be a live process's now.
TEST_F(HardwareLock, AStateOfAnEarlierBootIsFreshWhateverItsLockWordNames) {
    using pelmora::sim::MachineState;
    Child keeper(test_program("port_probe"), {"keep-open"}, false, "", true);
    ASSERT_EQ(keeper.read_line(), "open");
    {
        std::fstream f(pc_dir() + "/lpt.shm", std::ios::in | std::ios::out | std::ios::binary);
        uint32_t boot = 0;
        f.seekg(offsetof(MachineState, host_boot)).read(reinterpret_cast<char*>(&boot), 4);
        boot ^= 1;
        f.seekp(offsetof(MachineState, host_boot)).write(reinterpret_cast<const char*>(&boot), 4);
        // The keeper's slot, which the first to map the file takes.
        uint32_t word = 1;
        f.seekp(offsetof(MachineState, lock)).write(reinterpret_cast<const char*>(&word), 4);
    }
    Child reader(bin_program("pelmora-pc"), {"lcd", "module"}, true);
    EXPECT_EQ(ended_output(reader, std::chrono::milliseconds(10000)), "16x2\n");
    keeper.send("\n");
}

}  // namespace
