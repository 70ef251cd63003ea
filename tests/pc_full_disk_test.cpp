// No program dies of a signal over the PC's mapped files, the hardware
// state and the registry store's index: a full disk of any kind, or the file
// cut or emptied from outside, is an error said in words, never a bus error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "child.h"
#include "pc_program.h"
#include "pelmora/pc.h"
#include "platform_hooks.h"
#include "sim/state.h"
#include "small_disk.h"
#include "windows.h"

namespace fs = std::filesystem;
using pelmora::testing::bin_program;
using pelmora::testing::Child;
using pelmora::testing::run;
using pelmora::testing::SmallDisk;
using pelmora::testing::test_program;

namespace {

const std::string kBlankDisplay = std::string(16, ' ') + "\n" + std::string(16, ' ') + "\n";

bool shows_blank_display(const std::string& output) {
    return output.size() >= kBlankDisplay.size() && output.compare(output.size() - kBlankDisplay.size(),
                                                                   kBlankDisplay.size(), kBlankDisplay) == 0;
}

// A PC on a disk of its own.
struct PcOnDisk {
    explicit PcOnDisk(SmallDisk::Kind kind) : disk(kind) {
        if (!disk.problem().empty()) return;
        dir = disk.path() + "/pc";
        setenv("PELMORA_PC_DIR", dir.c_str(), 1);
        pelmora::testing::reset_pc();
    }
    ~PcOnDisk() { pelmora::testing::reset_pc(); }
    std::string state_file() const { return dir + "/lpt.shm"; }
    SmallDisk disk;
    std::string dir;
};

// A client that accesses the port on and on until told to stop; what it
// said then, and its exit status.
struct Client {
    Client() : child(test_program("port_probe"), {"hammer-until-told"}, true, "", true) {
        EXPECT_EQ(child.read_line(), "running");
    }
    // Its last access is made after the line: on the disk as it is now.
    pelmora::testing::Run stop() {
        child.send("\n");
        std::string output = child.read_all();
        return {child.wait(), output};
    }
    Child child;
};

void flush_to_disk(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Clean pages: the next write to each must find room anew.
    syncfs(fd);
    close(fd);
}

// Fills the disk while the client runs, and leaves its pages clean on a disk
// with no room. On a copy-on-write disk a page the client wrote with room it
// had takes a new block when written out and gives its old one back at the
// commit, which the client's next write takes: one block it can go on with
// for as long as it runs. Held still while its pages are written out and the
// blocks they give back are taken, it has none.
bool fill_under(Client& client, SmallDisk& disk) {
    bool filled = disk.fill();
    client.child.hold();
    flush_to_disk(disk.path());
    filled = disk.fill() && filled;
    client.child.go_on();
    return filled;
}

// body on a PC on a tmpfs, then on a btrfs; a kind that cannot be mounted is
// skipped, said.
template <typename Body>
void on_each_kind_of_disk(Body body) {
    for (SmallDisk::Kind kind : {SmallDisk::Kind::Tmpfs, SmallDisk::Kind::Btrfs}) {
        const char* name = kind == SmallDisk::Kind::Tmpfs ? "tmpfs" : "btrfs";
        PcOnDisk pc(kind);
        if (!pc.disk.problem().empty()) {
            std::printf("skipped %s: %s\n", name, pc.disk.problem().c_str());
            continue;
        }
        body(pc, name);
    }
}

TEST(FullDisk, AClientGoesOnWhileTheDiskFills) {
    on_each_kind_of_disk([](PcOnDisk& pc, const char* name) {
        ASSERT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).output, kBlankDisplay) << name;
        Client client;
        ASSERT_TRUE(fill_under(client, pc.disk)) << name;
        pelmora::testing::Run ended = client.stop();
        EXPECT_EQ(ended.status, 0) << name;
        EXPECT_EQ(ended.output, "failed 0\n") << name;
    });
}

// The store's index is mapped by every program that reads or writes the
// registry: on a full disk, clean pages of it rewritten must find room in
// place, and what does not fit is a write refused in words.
TEST(FullDisk, TheRegistryOfAFullDiskIsReadAndItsWritesRefusedInWords) {
    on_each_kind_of_disk([](PcOnDisk& pc, const char* name) {
        const std::string key = "HKCU\\Full";
        ASSERT_EQ(run(bin_program("pelmora-pc"), {"reg", "add", key, "/v", "kept", "/d", "before", "/f"}).status, 0);
        ASSERT_TRUE(pc.disk.fill()) << name;
        flush_to_disk(pc.disk.path());
        for (int i = 0; i < 20; ++i) {
            std::string value(4000, static_cast<char>('a' + i));
            auto added = run(bin_program("pelmora-pc"), {"reg", "add", key, "/v", "v" + std::to_string(i), "/d", value, "/f"});
            ASSERT_LT(added.status, 2) << name << ": " << added.output;
            if (added.status == 1) {
                EXPECT_NE(added.output.find("There is not enough space on the disk"), std::string::npos)
                    << name << ": " << added.output;
            }
        }
        auto tool = run(bin_program("pelmora"), {"/gacc"});
        EXPECT_LT(tool.status, 128) << name << ": " << tool.output;
        auto kept = run(bin_program("pelmora-pc"), {"reg", "query", key, "/v", "kept"});
        EXPECT_EQ(kept.status, 0) << name << ": " << kept.output;
        EXPECT_NE(kept.output.find("before"), std::string::npos) << name << ": " << kept.output;
    });
}

// A driver's stop is one write with its device: on a full disk neither goes,
// the caller is told, and the driver runs on until a stop can be recorded.
TEST(FullDisk, AStopThatCannotBeRecordedFailsAndTheDriverRunsOn) {
    PcOnDisk pc(SmallDisk::Kind::Tmpfs);
    if (!pc.disk.problem().empty()) GTEST_SKIP() << pc.disk.problem();
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    std::string driver = bin_program("Giveio.sys");
    SC_HANDLE service = CreateServiceA(manager, "Giveio.sys", "Giveio.sys", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, driver.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));

    ASSERT_TRUE(pc.disk.fill());
    SERVICE_STATUS status;
    std::memset(&status, 0xAB, sizeof status);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(status.dwCurrentState, 0xABABABABu);

    pc.disk.free_space();
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    HANDLE device = CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

// A state file made before it could be made to be overwritten in place: on
// a full copy-on-write disk its pages have no room, and the client is told.
TEST(FullDisk, AStateFileACopyOnWriteDiskCannotBackIsAnErrorNotAFault) {
    PcOnDisk pc(SmallDisk::Kind::Btrfs);
    if (!pc.disk.problem().empty()) GTEST_SKIP() << pc.disk.problem();
    ASSERT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).status, 0);
    fs::remove(pc.state_file());
    {
        std::ofstream(pc.state_file()) << "x";  // not empty: copied on write from here on
    }
    chmod(pc.state_file().c_str(), 0600);
    ASSERT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).status, 0);
    Client client;
    ASSERT_TRUE(fill_under(client, pc.disk));
    pelmora::testing::Run ended = client.stop();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.output.rfind("port_probe: the simulated port failed: " + pc.state_file() +
                                     ": the disk has no room for a page of it (No space left on device)\n",
                                 0),
              0u)
        << ended.output;
    EXPECT_EQ(ended.output.find("failed 0\n"), std::string::npos) << ended.output;
}

TEST(FullDisk, AStateFileWithHolesOnAFullDiskIsRefusedInWords) {
    PcOnDisk pc(SmallDisk::Kind::Tmpfs);
    if (!pc.disk.problem().empty()) GTEST_SKIP() << pc.disk.problem();
    ASSERT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).status, 0);
    // As `truncate -s` leaves it: the size, and none of the blocks.
    fs::remove(pc.state_file());
    ASSERT_EQ(close(open(pc.state_file().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    ASSERT_EQ(truncate(pc.state_file().c_str(), sizeof(pelmora::sim::MachineState)), 0);
    ASSERT_TRUE(pc.disk.fill());
    pelmora::testing::Run lcd = run(bin_program("pelmora-pc"), {"lcd", "text"});
    EXPECT_EQ(lcd.status, 1) << lcd.output;
    EXPECT_NE(lcd.output.find("lpt.shm: No space left on device"), std::string::npos) << lcd.output;
    pc.disk.free_space();
    pelmora::testing::Run freed = run(bin_program("pelmora-pc"), {"lcd", "text"});
    EXPECT_EQ(freed.status, 0);
    EXPECT_TRUE(shows_blank_display(freed.output)) << freed.output;
}

class StateFile : public pelmora::testing::EndToEndPc {};

TEST_F(StateFile, CutFromOutsideUnderARunningClientIsAnErrorNotAFault) {
    for (off_t size : {off_t(0), off_t(100)}) {
        ASSERT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).status, 0);
        Client client;
        std::string file = pc_dir() + "/lpt.shm";
        ASSERT_EQ(truncate(file.c_str(), size), 0);
        pelmora::testing::Run ended = client.stop();
        EXPECT_EQ(ended.status, 0) << size;
        const std::string said = "port_probe: the simulated port failed: " + file + " was cut to " +
                                 std::to_string(size) + " bytes from outside while it was in use\n";
        // Emptied, every access finds a page the file cannot back. Cut within
        // the first page, an access finds one only where it reaches past it,
        // as the trace does in turn: otherwise nothing is said until the next
        // program checks the file.
        if (size == 0 || ended.output != "failed 0\n") {
            EXPECT_EQ(ended.output.rfind(said, 0), 0u) << ended.output;
        }
        // The next program lays it out afresh (saying so for what is not empty).
        pelmora::testing::Run next = run(bin_program("pelmora-pc"), {"lcd", "text"});
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_EQ(next.output.find("has been reset") != std::string::npos, size != 0) << next.output;
        EXPECT_TRUE(shows_blank_display(next.output)) << next.output;
    }
}

}  // namespace

// A run of the tool gives no block of the disk back: on a disk mounted with
// discard, as SSDs often are, the kernel waits for the device at each block
// freed, and a run that freed a few waited longer for them than it worked.
TEST(Discard, ARunOfTheToolGivesNoBlockBack) {
    PcOnDisk pc(SmallDisk::Kind::Ext4Discard);
    if (!pc.disk.problem().empty()) GTEST_SKIP() << pc.disk.problem();
    // The count moves when a block is given back, or this test proves nothing.
    unsigned long unmoved = pc.disk.discards();
    {
        std::ofstream(pc.disk.path() + "/given-back") << std::string(65536, 'x');
        pc.disk.discards();  // written out
        fs::remove(pc.disk.path() + "/given-back");
    }
    if (pc.disk.discards() == unmoved) GTEST_SKIP() << "this device counts no discard";
    // The first runs lay the PC out and leave what the next ones find.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(run(bin_program("pelmora"), {"/gacc"}).status, 0);
    unsigned long before = pc.disk.discards();
    for (int i = 0; i < 3; ++i) {
        auto tool = run(bin_program("pelmora"), {"/gacc"});
        ASSERT_EQ(tool.status, 0) << tool.output;
    }
    EXPECT_EQ(pc.disk.discards(), before);
}
