// Another user of the host cannot turn a PC against its user: every folder
// above the PC folder is checked as ssh and sudo check theirs, and the PC is
// used only through the folder that was checked, whatever is swapped meanwhile.
// Two real accounts: a user A whose PC it is, and a neighbour B.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child.h"

namespace fs = std::filesystem;
using pelmora::testing::bin_program;
using pelmora::testing::run;
using Outcome = pelmora::testing::Run;

namespace {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account, made when the host lacks it.
Account account(const char* name) {
    if (!getpwnam(name)) run("/usr/sbin/useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
    passwd* found = getpwnam(name);  // made here or by a test running beside this one
    return found ? Account{found->pw_uid, found->pw_gid} : Account{};
}

class Neighbours : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "other accounts need root";
        a_ = account("pelmora-a");
        b_ = account("pelmora-b");
        ASSERT_NE(a_.uid, 0u);
        ASSERT_NE(b_.uid, 0u);
    }
    void TearDown() override { leave_scene(); }

    // A folder of the case's own that both accounts can reach, and in it A's
    // home with a file of A's that nothing of the PC may touch.
    void make_scene() {
        char templ[] = "/tmp/pelmora-neighbours-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        base_ = templ;
        chmod(base_.c_str(), 0755);
        home_ = folder("home-a", a_, 0700);
        std::ofstream(home_ / "m_thesis.txt") << "four years of work";
        chown((home_ / "m_thesis.txt").c_str(), a_.uid, a_.gid);
    }
    void leave_scene() {
        std::error_code ec;
        if (!base_.empty()) fs::remove_all(base_, ec);
        base_.clear();
    }

    fs::path folder(const fs::path& relative, const Account& owner, mode_t mode) {
        fs::path path = base_ / relative;
        fs::create_directories(path);
        chown(path.c_str(), owner.uid, owner.gid);
        chmod(path.c_str(), mode);
        return path;
    }
    Outcome as(const Account& who, const fs::path& pc, const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--reuid=" + std::to_string(who.uid), "--regid=" + std::to_string(who.gid),
                                        "--clear-groups", "env", "PELMORA_PC_DIR=" + pc.string(), "PELMORA_UI=text",
                                        bin_program(program)};
        all.insert(all.end(), args.begin(), args.end());
        return run("/usr/bin/setpriv", all);
    }
    // A's home as it was: the file kept, nothing planted beside it.
    void expect_home_untouched(const std::string& context) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home_)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"m_thesis.txt"}) << context;
        std::ifstream in(home_ / "m_thesis.txt");
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "four years of work") << context;
    }

    Account a_, b_;
    fs::path base_, home_;
};

TEST_F(Neighbours, EveryFolderAboveThePcIsCheckedAsSshChecksIt) {
    struct Case {
        const char* name;
        std::function<fs::path()> make;  // gives A's PC folder
        std::string said;                            // empty: A's PC works
    };
    const Account root{};
    const Case cases[] = {
        {"a parent anyone may write", [&] { return folder("open", root, 0777) / "pc"; },
         "open can be written by others (mode 0777), who could swap what it holds"},
        {"a parent its group may write", [&] { return folder("group", root, 0775) / "pc"; },
         "group can be written by others (mode 0775), who could swap what it holds"},
        {"a parent of another user's", [&] { return folder("theirs", b_, 0755) / "pc"; },
         "theirs belongs to user " + std::to_string(b_.uid) + ", neither to you nor to root"},
        {"a sticky parent of another user's", [&] { return folder("sticky-theirs", b_, 01777) / "pc"; },
         "sticky-theirs belongs to user " + std::to_string(b_.uid) + ", neither to you nor to root"},
        {"a folder above the parent anyone may write",
         [&] {
             folder("high", root, 0777);
             return folder("high/mine", a_, 0700) / "pc";
         },
         "high can be written by others (mode 0777)"},
        {"a sticky parent above a folder of another user's",
         [&] {
             folder("tmp", root, 01777);
             return folder("tmp/made-by-b", b_, 0755) / "pc";
         },
         "tmp can be written by others (mode 1777)"},
        {"a link to A's own folder, lying where anyone may write",
         [&] {
             fs::path open = folder("open-links", root, 0777);
             fs::create_directory_symlink(folder("a-real", a_, 0700), open / "link");
             return open / "link" / "pc";
         },
         "open-links can be written by others (mode 0777)"},
        {"a sticky parent above A's own folder", [&] {
             folder("shared", root, 01777);
             return folder("shared/a", a_, 0700) / "pc";
         },
         ""},
        {"a link lying in a folder only root may write", [&] {
             fs::path safe = folder("safe", root, 0755);
             fs::create_directory_symlink(folder("a-elsewhere", a_, 0700), safe / "link");
             return safe / "link" / "pc";
         },
         ""},
    };
    for (const Case& c : cases) {
        make_scene();
        fs::path pc = c.make();
        Outcome r = as(a_, pc, "pelmora-pc", {"lcd", "text"});
        if (c.said.empty()) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
            EXPECT_EQ(r.output, std::string(16, ' ') + "\n" + std::string(16, ' ') + "\n") << c.name;
        } else {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.output.rfind("pelmora-pc: the emulated PC cannot be used: " + base_.string() + "/", 0), 0u)
                << c.name << "\n" << r.output;
            EXPECT_NE(r.output.substr(0, r.output.find('\n')).find(c.said), std::string::npos) << c.name << "\n" << r.output;
            EXPECT_FALSE(fs::exists(pc)) << c.name;  // nothing made where it was refused
        }
        expect_home_untouched(c.name);
        leave_scene();
    }
}

// B swaps A's PC folder with a folder of B's own, whose objects is a link to
// A's home, as fast as it can, while A runs the tool there again and again.
TEST_F(Neighbours, ASwapLoopNeverTurnsARunAgainstItsUser) {
    struct Case {
        const char* name;
        mode_t parent;
        bool refused;  // A's runs are refused, else they work
    } cases[] = {{"a parent anyone may write", 0777, true}, {"a sticky parent", 01777, false}};
    for (const Case& c : cases) {
        make_scene();
        fs::path shared = folder("shared", Account{}, c.parent);
        fs::path pc = folder("shared/pc", a_, 0700);
        fs::path theirs = folder("shared/theirs", b_, 0700);
        fs::create_directory_symlink(home_, theirs / "objects");
        lchown((theirs / "objects").c_str(), b_.uid, b_.gid);
        // The swapper: B, for a bounded time, told to stop by a closed pipe.
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        pid_t swapper = fork();
        if (swapper == 0) {
            close(stop[1]);
            if (setgroups(0, nullptr) != 0 || setresgid(b_.gid, b_.gid, b_.gid) != 0 || setresuid(b_.uid, b_.uid, b_.uid) != 0)
                _exit(2);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            fcntl(stop[0], F_SETFL, O_NONBLOCK);
            char byte;
            long swaps = 0;
            while (std::chrono::steady_clock::now() < deadline && read(stop[0], &byte, 1) < 0) {
                if (renameat2(AT_FDCWD, pc.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
            }
            _exit(swaps > 0 ? 1 : 0);
        }
        close(stop[0]);
        for (int i = 0; i < 5; ++i) {
            Outcome r = as(a_, pc, "pelmora", {"/cls"});
            if (c.refused) {
                EXPECT_EQ(r.output.rfind("pelmora: the emulated PC cannot be used: " + shared.string() +
                                             " can be written by others",
                                         0),
                          0u)
                    << c.name << "\n" << r.output;
            } else {
                EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
            }
        }
        close(stop[1]);
        int status = 0;
        waitpid(swapper, &status, 0);
        // B could swap only where the parent let it.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.refused ? 1 : 0) << c.name;
        expect_home_untouched(c.name);
        // A's store never lands in B's folder: refused, A has none at all.
        for (const fs::path& folder : {pc, theirs}) {
            struct stat st;
            ASSERT_EQ(stat(folder.c_str(), &st), 0);
            if (st.st_uid == b_.uid || c.refused) {
                EXPECT_FALSE(fs::exists(folder / "registry.db")) << c.name << ": " << folder;
            }
        }
        leave_scene();
    }
}

}  // namespace
