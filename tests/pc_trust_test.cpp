// Every program on a PC that cannot be trusted or cannot be used: each says
// why before anything else, and nothing outside the PC folder changes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "child.h"
#include "pc_program.h"
#include "pelmora/pc.h"
#include "platform_hooks.h"
#include "sim/state.h"

namespace fs = std::filesystem;
using pelmora::testing::bin_program;
using pelmora::testing::run;
using Outcome = pelmora::testing::Run;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct Program {
    const char* name;
    std::vector<std::string> args;
    int refused;  // its exit status when the PC cannot be used
};

// Each program in a way that needs the PC: a read, a write, a run of the
// tool (the port cannot be opened) and the demo.
const Program kPrograms[] = {
    {"pelmora-pc", {"lcd", "text"}, 1},
    {"pelmora-pc", {"reg", "add", "HKCU\\Software\\Trust", "/f"}, 1},
    {"pelmora", {"/gacc"}, 3},
    {"pelmora_demo", {}, 1},
};

// Runs every program; each must give its status and say first that the PC
// cannot be used, and why.
void expect_refused_by_all(const std::string& why, const std::string& context) {
    for (const Program& p : kPrograms) {
        Outcome r = run(bin_program(p.name), p.args);
        EXPECT_EQ(r.status, p.refused) << context << ": " << p.name << "\n" << r.output;
        std::string first = std::string(p.name) + ": the emulated PC cannot be used: ";
        EXPECT_EQ(r.output.rfind(first, 0), 0u) << context << ": " << p.name << "\n" << r.output;
        EXPECT_NE(r.output.substr(0, r.output.find('\n')).find(why), std::string::npos)
            << context << ": " << p.name << "\n" << r.output;
    }
}

// A fresh PC of a test's own, made unsafe in some way before it is used.
struct Pc {
    Pc() : dir(pelmora::testing::make_fresh_pc()) {}
    ~Pc() { pelmora::testing::remove_pc(dir); }
    fs::path folder() const { return dir; }
    fs::path scratch(const std::string& name) const { return folder().parent_path() / name; }
    // Its store and its hardware laid out.
    void lay_out() const { ASSERT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).status, 0); }
    std::vector<fs::path> entries() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder())) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string dir;
};

bool as_root() { return geteuid() == 0; }

TEST(Trust, UnsafeFoldersAreRefusedWithNothingChanged) {
    struct Case {
        const char* name;
        std::function<bool(const Pc&)> make;  // false: it cannot be made here
        const char* said;
    };
    auto link_to_target = [](const Pc& pc, const char* file) {
        pc.lay_out();
        fs::remove(pc.folder() / file);
        fs::create_symlink(pc.scratch("target"), pc.folder() / file);
        return true;
    };
    const Case cases[] = {
        {"a folder others may write",
         [](const Pc& pc) {
             fs::create_directory(pc.folder());
             fs::permissions(pc.folder(), fs::perms::all);
             return true;
         },
         "can be written by others (mode 0777)"},
        {"a folder another user made",
         [](const Pc& pc) {
             if (!as_root()) return false;
             // As in a shared /tmp: the other user makes the folder first.
             fs::path shared = pc.folder().parent_path();
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
             Outcome made = run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "mkdir", "-m",
                                                 "0700", pc.folder().string()});
             fs::permissions(shared, fs::perms::owner_all);
             return made.status == 0;
         },
         "belongs to user 65534, not to you"},
        {"lpt.shm a link", [&](const Pc& pc) { return link_to_target(pc, "lpt.shm"); }, "lpt.shm is a symbolic link"},
        {"registry.generation a link", [&](const Pc& pc) { return link_to_target(pc, "registry.generation"); },
         "registry.generation is a symbolic link"},
        {"registry.db a link", [&](const Pc& pc) { return link_to_target(pc, "registry.db"); },
         "registry.db is a symbolic link"},
        {"lpt.shm a second name of another file",
         [](const Pc& pc) {
             pc.lay_out();
             fs::remove(pc.folder() / "lpt.shm");
             fs::create_hard_link(pc.scratch("target"), pc.folder() / "lpt.shm");
             return true;
         },
         "lpt.shm is also another file (it has 2 hard links)"},
        {"lpt.shm a device",
         [](const Pc& pc) {
             pc.lay_out();
             fs::remove(pc.folder() / "lpt.shm");
             return mknod((pc.folder() / "lpt.shm").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         },
         "lpt.shm is a device, pipe or socket"},
        {"a folder at a mutex's name",
         [](const Pc& pc) {
             pc.lay_out();
             fs::path planted = pc.folder() / "objects" / "m_velnorik_lock";
             fs::create_directory(planted.parent_path());
             fs::permissions(planted.parent_path(), fs::perms::owner_all);
             fs::remove(planted);
             fs::create_directory(planted);
             fs::permissions(planted, fs::perms::owner_all);
             return true;
         },
         "objects/m_velnorik_lock is a folder where a file belongs: remove it"},
        {"registry.db others may write",
         [](const Pc& pc) {
             pc.lay_out();
             chmod((pc.folder() / "registry.db").c_str(), 0666);
             return true;
         },
         "registry.db can be written by others (mode 0666)"},
    };
    for (const Case& c : cases) {
        Pc pc;
        write(pc.scratch("target"), "kept as it is");
        if (!c.make(pc)) {
            std::printf("skipped '%s': it cannot be made without root\n", c.name);
            continue;
        }
        std::vector<fs::path> before = pc.entries();
        expect_refused_by_all(c.said, c.name);
        EXPECT_EQ(read(pc.scratch("target")), "kept as it is") << c.name;
        EXPECT_EQ(pc.entries(), before) << c.name;  // nothing made in it either
    }
}

TEST(Trust, AFileMountedOverAFileOfThePcIsRefused) {
    if (!as_root()) GTEST_SKIP() << "a bind mount needs root";
    // In a mount namespace of this process's own, which the programs share.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    for (const char* file : {"lpt.shm", "registry.db"}) {
        Pc pc;
        pc.lay_out();
        write(pc.scratch("target"), "kept as it is");
        chmod(pc.scratch("target").c_str(), 0600);
        fs::path over = pc.folder() / file;
        ASSERT_EQ(mount(pc.scratch("target").c_str(), over.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        expect_refused_by_all(std::string(file) + " has another file or folder mounted on it", file);
        EXPECT_EQ(read(pc.scratch("target")), "kept as it is") << file;
        umount2(over.c_str(), MNT_DETACH);
    }
}

TEST(Trust, ARegistryThatIsNotADatabaseIsRefusedAndKept) {
    Pc pc;
    fs::create_directory(pc.folder());
    fs::permissions(pc.folder(), fs::perms::owner_all);
    std::string garbage(8192, 'x');
    write(pc.folder() / "registry.db", garbage);
    chmod((pc.folder() / "registry.db").c_str(), 0600);
    expect_refused_by_all(pc.folder().string() + "/registry.db is not a registry database", "registry.db");
    Outcome said = run(bin_program("pelmora-pc"), {"reg", "query", "HKLM"});
    EXPECT_NE(said.output.find("It is left as it is: to start afresh, move it away"), std::string::npos) << said.output;
    // The tool's last English line, the one the demo shows, says it too.
    Outcome tool = run(bin_program("pelmora"), {"/gacc"});
    size_t last = tool.output.rfind("\npelmora: ");
    ASSERT_NE(last, std::string::npos) << tool.output;
    std::string line = tool.output.substr(last + 1, tool.output.find('\n', last + 1) - last - 1);
    EXPECT_EQ(line, "pelmora: port access was not taken: the PC's registry, " + pc.folder().string() +
                        "/registry.db, cannot be read: it is left as it is; to start afresh, move it away (with any "
                        "-wal and -shm files beside it), or name another PC folder with PELMORA_PC_DIR (UnLock_, "
                        "error 1015)")
        << tool.output;
    EXPECT_EQ(read(pc.folder() / "registry.db"), garbage);
}

// A PC named by a relative path would be another one in each folder: it is
// refused, with the absolute path it would have meant here, and nothing is
// made where the programs stand.
TEST(Trust, ARelativePcFolderIsRefusedWithTheFolderItWouldHaveMeant) {
    Pc pc;
    fs::path here = pc.scratch("here");
    fs::create_directory(here);
    fs::path was = fs::current_path();
    fs::current_path(here);
    setenv("PELMORA_PC_DIR", "relative/pc", 1);
    expect_refused_by_all("PELMORA_PC_DIR is 'relative/pc', a relative path, which would name another PC in each "
                          "folder you stand in: name it from the root, as PELMORA_PC_DIR=" +
                              (here / "relative/pc").string(),
                          "relative");
    setenv("PELMORA_PC_DIR", pc.dir.c_str(), 1);
    fs::current_path(was);
    EXPECT_TRUE(fs::is_empty(here));
}

TEST(Trust, AStoreWithDamagedPagesIsSaidAndKeptByReadsAsByWrites) {
    Pc pc;
    pc.lay_out();
    ASSERT_EQ(run(bin_program("pelmora-pc"), {"reg", "add", "HKCU\\Software\\Kept", "/f"}).status, 0);
    // The last connection folds the write-ahead log into registry.db.
    ASSERT_TRUE(pelmora::pc::usable());
    pelmora::testing::close_store();
    ASSERT_FALSE(fs::exists(pc.folder() / "registry.db-wal"));
    std::string damaged = read(pc.folder() / "registry.db");
    ASSERT_GT(damaged.size(), 8192u);
    damaged.replace(4096, 64, 64, '\x07');  // the keys' table: no page type
    write(pc.folder() / "registry.db", damaged);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"reg", "query", "HKCU\\Software"}, {"reg", "add", "HKCU\\Software\\New", "/f"}}) {
        Outcome said = run(bin_program("pelmora-pc"), args);
        EXPECT_EQ(said.status, 1) << args[1] << "\n" << said.output;
        EXPECT_NE(said.output.find("registry.db: The registry is corrupted."), std::string::npos) << said.output;
        EXPECT_NE(said.output.find("It is left as it is: to start afresh, move it away"), std::string::npos)
            << args[1] << "\n" << said.output;
    }
    EXPECT_EQ(read(pc.folder() / "registry.db"), damaged);
}

TEST(Trust, EveryFileThePcMakesIsPrivate) {
    Pc pc;
    mode_t before = umask(0);  // what the programs inherit: nothing masked
    EXPECT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).status, 0);
    EXPECT_EQ(run(bin_program("pelmora"), {"/gacc"}).status, 0);
    EXPECT_EQ(run(bin_program("pelmora-pc"), {"reg", "add", "HKCU\\Software\\Trust", "/f"}).status, 0);
    // The store open here keeps its -wal and -shm files, which go with the
    // last connection.
    ASSERT_TRUE(pelmora::pc::usable());
    umask(before);
    std::vector<std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(pc.folder())) {
        struct stat st;
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        seen.push_back(entry.path().filename().string());
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
    }
    for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm", "registry.generation", "lpt.shm", "objects"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), file), seen.end()) << file;
}

// A small disk of the test's own: a tmpfs mounted in a mount namespace of
// this process, which the programs it runs share and which ends with it.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
        base_ = fs::path(pelmora::testing::make_fresh_pc()).parent_path();
        disk_ = base_ / "disk";
        fs::create_directory(disk_);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700") != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        mounted_ = true;
        setenv("PELMORA_PC_DIR", (disk_ / "pc").c_str(), 1);
        pelmora::testing::reset_pc();
    }
    void TearDown() override {
        pelmora::testing::reset_pc();
        if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
        if (!base_.empty()) fs::remove_all(base_);
    }
    // Takes every block that is left.
    void fill() {
        int fd = open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(65536, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }
    void free_space() { fs::remove(disk_ / "filler"); }
    void expect_working() {
        EXPECT_EQ(pelmora::testing::pelmora_pc({"lcd", "text"}).output, std::string(16, ' ') + "\n" + std::string(16, ' ') + "\n");
        Outcome tool = run(bin_program("pelmora"), {"/gacc"});
        EXPECT_EQ(tool.status, 0) << tool.output;
    }

    fs::path base_, disk_;
    bool mounted_ = false;
};

TEST_F(SmallDisk, AFullDiskIsSaidByEveryProgramAndAFreedOneWorks) {
    fill();
    expect_refused_by_all("space", "a fresh PC on a full disk");
    free_space();
    expect_working();

    // Laid out, then the disk fills: what reads still works, and the first
    // write that fails says why before anything else.
    fill();
    EXPECT_EQ(pelmora::testing::pelmora_pc({"lcd", "text"}).status, 0);
    for (const Program& p : {Program{"pelmora-pc", {"reg", "add", "HKCU\\Software\\Full", "/f"}, 1},
                             Program{"pelmora", {"/gacc"}, 3}}) {
        Outcome r = run(bin_program(p.name), p.args);
        EXPECT_EQ(r.status, p.refused) << p.name << "\n" << r.output;
        EXPECT_EQ(r.output.rfind(std::string(p.name) + ": the emulated PC cannot be used: " + (disk_ / "pc").string() +
                                     "/registry.db: There is not enough space on the disk. (error 112)\n",
                                 0),
                  0u)
            << p.name << "\n" << r.output;
    }
    free_space();
    expect_working();
}

TEST_F(SmallDisk, HardwareThatCannotBeReservedIsAnErrorNotAFault) {
    // The store stays open here, so its files keep their blocks and only
    // lpt.shm, made after the disk filled, lacks room.
    ASSERT_TRUE(pelmora::pc::usable());
    fill();
    Outcome lcd = pelmora::testing::pelmora_pc({"lcd", "text"});
    EXPECT_EQ(lcd.status, 1) << lcd.output;
    EXPECT_NE(lcd.output.find("lpt.shm: No space left on device"), std::string::npos) << lcd.output;
    Outcome tool = run(bin_program("pelmora"), {"/s", "ahoj"});
    EXPECT_LT(tool.status, 128) << tool.output;  // no bus error
    EXPECT_EQ(tool.output.rfind("pelmora: the emulated PC cannot be used: ", 0), 0u) << tool.output;
    EXPECT_NE(tool.output.substr(0, tool.output.find('\n')).find("space"), std::string::npos) << tool.output;
    free_space();
    expect_working();
}

TEST_F(SmallDisk, AReadOnlyPcIsSaidByEveryProgram) {
    ASSERT_EQ(pelmora::testing::pelmora_pc({"lcd", "text"}).status, 0);
    ASSERT_EQ(mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    expect_refused_by_all("Read-only file system", "a read-only PC");
    ASSERT_EQ(mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
    expect_working();
}

// A PC folder, or the folder it is to be made in, that its user cannot
// write: the message gives the fix, as the other folder messages do. As
// nobody, for whom permissions hold (they do not for root).
TEST(Trust, AFolderTheUserCannotWriteInIsSaidWithItsFix) {
    if (!as_root()) GTEST_SKIP() << "another user is had through root";
    std::string home = pelmora::testing::make_scratch_folder("nobody");
    ASSERT_FALSE(home.empty());
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    auto as_nobody = [](const std::string& pc_dir, const std::string& program, std::vector<std::string> args) {
        std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env", "-i",
                                          "PELMORA_UI=text", "PELMORA_PC_DIR=" + pc_dir, bin_program(program)};
        words.insert(words.end(), args.begin(), args.end());
        return run("/usr/bin/setpriv", words);
    };
    std::string pc = home + "/pc";
    ASSERT_EQ(as_nobody(pc, "pelmora-pc", {"lcd", "text"}).status, 0);
    ASSERT_EQ(chmod(pc.c_str(), 0500), 0);
    Outcome tool = as_nobody(pc, "pelmora", {"/gacc"});
    EXPECT_EQ(tool.status, 3);
    EXPECT_NE(tool.output.find(pc + "/display.lock: Permission denied: " + pc +
                               " is read-only to you (mode 0500): chmod u+rwx " + pc + "\n"),
              std::string::npos)
        << tool.output;

    ASSERT_EQ(chmod(home.c_str(), 0500), 0);
    for (const Program& p : kPrograms) {
        Outcome r = as_nobody(home + "/another", p.name, p.args);
        EXPECT_EQ(r.status, p.refused) << p.name << "\n" << r.output;
        EXPECT_EQ(r.output.rfind(std::string(p.name) + ": the emulated PC cannot be used: " + home +
                                     "/another: Permission denied: " + home +
                                     " is read-only to you (mode 0500): chmod u+rwx " + home + "\n",
                                 0),
                  0u)
            << p.name << "\n" << r.output;
    }
    chmod(home.c_str(), 0700);
    chmod(pc.c_str(), 0700);
    fs::remove_all(home);
}

TEST(Trust, ADriverFileOthersCouldHaveChangedIsNotLoaded) {
    struct Case {
        const char* name;
        mode_t mode;
        bool nobodys;
        const char* said;  // empty: it is loaded
        std::string fix;   // what to do
    } cases[] = {
        {"others may write it", 0666, false, "others may change it (mode 0666)", "; chmod go-w '{}'"},
        {"its group may write it", 0620, false, "others may change it (mode 0620)", "; chmod go-w '{}'"},
        // Only root may make it, and root is told how to have a copy of its own.
        {"another user's", 0644, true, "it belongs to user 65534, neither to you nor to root",
         "; run an installed copy (the pelmora package), or one of root's own: sudo cp -rT '{folder}' /opt/pelmora, "
         "and run the programs from there"},
        {"the user's, private", 0644, false, "", ""},
    };
    for (const Case& c : cases) {
        Pc pc;
        pc.lay_out();
        fs::path planted = pc.scratch("planted.sys"), mark = pc.scratch("mark");
        fs::copy_file(pelmora::testing::test_program("planted_driver.so"), planted);
        chmod(planted.c_str(), c.mode);
        if (c.nobodys && (!as_root() || chown(planted.c_str(), 65534, 65534) != 0)) {
            std::printf("skipped '%s': it cannot be made without root\n", c.name);
            continue;
        }
        // A foreign service "Giveio" is the one the port library starts.
        ASSERT_EQ(run(bin_program("pelmora-pc"), {"sc", "create", "Giveio", "binPath=", planted.string(), "type=", "kernel"})
                      .status,
                  0);
        setenv("PELMORA_TEST_PLANTED_MARK", mark.c_str(), 1);
        Outcome tool = run(bin_program("pelmora"), {"/gacc"});
        Outcome sc = run(bin_program("pelmora-pc"), {"sc", "start", "Giveio"});
        unsetenv("PELMORA_TEST_PLANTED_MARK");
        EXPECT_EQ(fs::exists(mark), *c.said == '\0') << c.name << "\n" << tool.output;
        if (*c.said == '\0') continue;
        std::string fix = c.fix;
        for (auto [mark, value] : {std::pair<std::string, std::string>{"{}", planted.string()},
                                   {"{folder}", planted.parent_path().string()}})
            if (size_t at = fix.find(mark); at != std::string::npos) fix.replace(at, mark.size(), value);
        std::string refusal = "the driver " + planted.string() + " is not loaded: " + c.said + fix + "\n";
        EXPECT_NE(tool.output.find("pelmora: " + refusal), std::string::npos) << c.name << "\n" << tool.output;
        EXPECT_EQ(sc.status, 1) << c.name;
        EXPECT_EQ(sc.output, "pelmora-pc: " + refusal + "[SC] StartService FAILED 577:\n\n"
                             "Windows cannot verify the digital signature for this file. A recent hardware or "
                             "software change might have installed a file that is signed incorrectly or damaged, or "
                             "that might be malicious software from an unknown source.\n\n")
            << c.name;
    }
}

// What the PC's programs write is never a driver that root then loads: no
// file of the PC folder, by its name, a link to it or another mount of it,
// and no file in a folder that others could swap.
TEST(Trust, ADriverIsNoFileOfThePcFolderAndLiesWhereOthersCannotSwapIt) {
    struct Case {
        const char* name;
        // The driver's path, the planted library made to lie there; "" when it cannot be made here.
        std::function<std::string(const Pc&)> plant;
        std::string said;
    } cases[] = {
        {"the PC's own state file",
         [](const Pc& pc) {
             fs::copy_file(pelmora::testing::test_program("planted_driver.so"), pc.folder() / "lpt.shm",
                           fs::copy_options::overwrite_existing);
             return (pc.folder() / "lpt.shm").string();
         },
         "it is a file of the PC folder"},
        {"a link to it",
         [](const Pc& pc) {
             fs::copy_file(pelmora::testing::test_program("planted_driver.so"), pc.folder() / "lpt.shm",
                           fs::copy_options::overwrite_existing);
             fs::create_symlink(pc.folder() / "lpt.shm", pc.scratch("link.sys"));
             return pc.scratch("link.sys").string();
         },
         "it is a file of the PC folder"},
        {"the PC folder mounted elsewhere",
         [](const Pc& pc) {
             if (!as_root() || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                 return std::string();
             fs::copy_file(pelmora::testing::test_program("planted_driver.so"), pc.folder() / "lpt.shm",
                           fs::copy_options::overwrite_existing);
             fs::create_directory(pc.scratch("elsewhere"));
             if (mount(pc.folder().c_str(), pc.scratch("elsewhere").c_str(), nullptr, MS_BIND, nullptr) != 0)
                 return std::string();
             return (pc.scratch("elsewhere") / "lpt.shm").string();
         },
         "it is a file of the PC folder"},
        {"a folder others may write",
         [](const Pc& pc) {
             fs::create_directory(pc.scratch("open"));
             fs::permissions(pc.scratch("open"), fs::perms::all);
             fs::copy_file(pelmora::testing::test_program("planted_driver.so"), pc.scratch("open") / "planted.sys");
             chmod((pc.scratch("open") / "planted.sys").c_str(), 0644);
             return (pc.scratch("open") / "planted.sys").string();
         },
         "open can be written by others (mode 0777), who could swap what it holds: chmod go-w "},
    };
    for (const Case& c : cases) {
        Pc pc;
        pc.lay_out();
        fs::path mark = pc.scratch("mark");
        std::string driver = c.plant(pc);
        if (driver.empty()) {
            std::printf("skipped '%s': it cannot be made without root\n", c.name);
            continue;
        }
        ASSERT_EQ(run(bin_program("pelmora-pc"), {"sc", "create", "Giveio", "binPath=", driver, "type=", "kernel"}).status, 0);
        setenv("PELMORA_TEST_PLANTED_MARK", mark.c_str(), 1);
        Outcome tool = run(bin_program("pelmora"), {"/gacc"});
        Outcome sc = run(bin_program("pelmora-pc"), {"sc", "start", "Giveio"});
        unsetenv("PELMORA_TEST_PLANTED_MARK");
        EXPECT_FALSE(fs::exists(mark)) << c.name << "\n" << tool.output;
        EXPECT_NE(tool.output.find("pelmora: the driver " + driver + " is not loaded: "), std::string::npos)
            << c.name << "\n" << tool.output;
        EXPECT_NE(tool.output.find(c.said), std::string::npos) << c.name << "\n" << tool.output;
        EXPECT_EQ(sc.status, 1) << c.name << "\n" << sc.output;
        if (c.name == std::string("the PC folder mounted elsewhere")) umount2(pc.scratch("elsewhere").c_str(), MNT_DETACH);
    }
}

// The loader's search path of the programs names no folder but their own:
// an empty entry would be the current folder, where anyone's libraries lie.
TEST(Trust, ALibraryPlantedInTheCurrentFolderIsNeverLoaded) {
    Pc pc;
    pc.lay_out();
    fs::path folder = pc.scratch("planted"), mark = pc.scratch("mark");
    fs::create_directory(folder);
    for (const char* library : {"libsqlite3.so.0", "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6"})
        fs::copy_file(pelmora::testing::test_program("planted_driver.so"), folder / library);
    fs::path before = fs::current_path();
    fs::current_path(folder);
    setenv("PELMORA_TEST_PLANTED_MARK", mark.c_str(), 1);
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"pelmora", {"/gacc"}},
        {"pelmora-pc", {"clock", "show"}},
        {"pelmora_demo", {"--version"}},
        {"pelmora-checkpoint", {}},
    };
    for (const Case& c : cases) {
        Outcome outcome = run(bin_program(c.program), c.args);
        EXPECT_FALSE(fs::exists(mark)) << c.program << " loaded a library of the current folder";
        EXPECT_EQ(outcome.status, 0) << c.program << "\n" << outcome.output;
        fs::remove(mark);
    }
    unsetenv("PELMORA_TEST_PLANTED_MARK");
    fs::current_path(before);
}

TEST(Trust, ADamagedHardwareStateIsSaidOnceAndReset) {
    using pelmora::sim::MachineState;
    constexpr size_t kBoard = offsetof(MachineState, board), kLcd = offsetof(MachineState, lcd);
    auto poke = [](const fs::path& file, size_t offset, const std::string& bytes) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    auto word = [](uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string said;
    } cases[] = {
        {"a body of garbage",
         [&](const fs::path& f) {
             poke(f, offsetof(MachineState, port), std::string(sizeof(MachineState) - offsetof(MachineState, port), '\xA5'));
         },
         "board.fault is 165"},
        {"a count past its array",
         [&](const fs::path& f) { poke(f, kBoard + offsetof(pelmora::sim::BoardState, pending_count), "\x62"); },
         "board.pending_count is 98"},
        {"a bool neither true nor false",
         [&](const fs::path& f) { poke(f, kLcd + offsetof(pelmora::sim::Hd44780State, D), "\x07"); }, "lcd.D is 7"},
        {"a module of no size",
         [&](const fs::path& f) { poke(f, offsetof(MachineState, module), std::string("\xFF\x09", 2)); },
         "module is 255x9"},
        {"the wrong size", [](const fs::path& f) { fs::resize_file(f, 1000); },
         "it is 1000 bytes, not " + std::to_string(sizeof(MachineState))},
        {"another format", [&](const fs::path& f) { poke(f, offsetof(MachineState, version), word(99)); },
         "its header is not this format's"},
    };
    for (const Case& c : cases) {
        Pc pc;
        pc.lay_out();
        fs::path file = pc.folder() / "lpt.shm";
        uint32_t generation = 0;
        std::ifstream(file, std::ios::binary).seekg(offsetof(MachineState, generation)).read(reinterpret_cast<char*>(&generation), 4);
        c.damage(file);
        Outcome first = run(bin_program("pelmora-pc"), {"lcd", "text"});
        EXPECT_EQ(first.status, 0) << c.name;
        EXPECT_EQ(first.output, "pelmora-pc: the simulated hardware's state was damaged and has been reset (" +
                                    file.string() + ": " + c.said + ")\n" + std::string(16, ' ') + "\n" +
                                    std::string(16, ' ') + "\n")
            << c.name;
        EXPECT_EQ(fs::file_size(file), sizeof(MachineState)) << c.name;
        uint32_t after = 0;
        std::ifstream(file, std::ios::binary).seekg(offsetof(MachineState, generation)).read(reinterpret_cast<char*>(&after), 4);
        EXPECT_NE(after, generation) << c.name;  // what a live viewer follows
        // Said once: the state is whole again for every run after.
        Outcome tool = run(bin_program("pelmora"), {"/gacc"});
        EXPECT_EQ(tool.status, 0) << c.name << "\n" << tool.output;
        EXPECT_EQ(run(bin_program("pelmora-pc"), {"lcd", "text"}).output, std::string(16, ' ') + "\n" + std::string(16, ' ') + "\n")
            << c.name;
    }
}

TEST(Trust, HardwareLeftByAnEarlierBootOfTheHostStartsAfreshWithoutAWord) {
    using pelmora::sim::MachineState;
    Pc pc;
    pc.lay_out();
    ASSERT_EQ(run(bin_program("pelmora-pc"), {"lcd", "board", "slow:5000"}).status, 0);
    fs::path file = pc.folder() / "lpt.shm";
    {
        // Its times count from another boot: a display busy for a day.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        uint32_t boot = 0;
        f.seekg(offsetof(MachineState, host_boot)).read(reinterpret_cast<char*>(&boot), 4);
        boot ^= 1;
        f.seekp(offsetof(MachineState, host_boot)).write(reinterpret_cast<const char*>(&boot), 4);
        uint64_t busy_until = 86'400'000'000'000ULL * 400;
        f.seekp(offsetof(MachineState, lcd) + offsetof(pelmora::sim::Hd44780State, busy_until_ns))
            .write(reinterpret_cast<const char*>(&busy_until), 8);
    }
    Outcome board = run(bin_program("pelmora-pc"), {"lcd", "board"});
    EXPECT_EQ(board.output.find("damaged"), std::string::npos) << board.output;
    EXPECT_EQ(board.output, "ok\n");
}

}  // namespace
