// Every example of the README and the manual pages, taken from the
// documents themselves and run in their order, as a reader pastes them into
// a shell: with the programs on the PATH, in a folder and a PC of the test's
// own. Each must end as the reader is told, and the list must leave the PC
// as it found it. What cannot run here (apt, sudo, a real port, LCDd, a
// build) is named below with the reason; a line that would change the
// machine and is not named is never run, and fails the test.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "pc_program.h"
#include "platform_hooks.h"

using pelmora::testing::bin_program;
using pelmora::testing::Child;
using pelmora::testing::stretched;

namespace {

namespace fs = std::filesystem;

struct Example {
    std::string where;  // "README.md:123"
    std::string block;  // the command of its block's first line
    std::string line;   // as pasted: continuation lines joined
    std::string block_where;  // where its block's first line is
};

// A line's command without its comment: what the tables below name.
std::string command_of(const std::string& line) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("\\s+#\\s"))) return line.substr(0, m.position(0));
    return line;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of a block, a line ending in a backslash joined to the next and
// a here-document kept whole with its command, blank lines and comment lines
// left out.
void add_block(const std::vector<std::pair<int, std::string>>& lines, const std::string& file,
               std::vector<Example>* out) {
    std::string block, block_where;
    for (size_t i = 0; i < lines.size(); ++i) {
        int number = lines[i].first;
        std::string line = lines[i].second;
        while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) line.pop_back(), line += lines[++i].second;
        std::smatch here;
        if (std::regex_search(line, here, std::regex("<<-?\\s*'?\"?(\\w+)'?\"?"))) {
            const std::string end = here[1];
            while (i + 1 < lines.size()) {
                line += "\n" + lines[++i].second;
                if (lines[i].second == end) break;
            }
        }
        if (line.find_first_not_of(' ') == std::string::npos || line[line.find_first_not_of(' ')] == '#') continue;
        if (block.empty()) {
            block = command_of(line.substr(0, line.find('\n')));
            block_where = file + ":" + std::to_string(number);
        }
        out->push_back({file + ":" + std::to_string(number), block, line, block_where});
    }
}

// The README's ```sh blocks.
std::vector<Example> readme_examples(const fs::path& path) {
    std::vector<Example> out;
    std::istringstream text(read(path));
    std::vector<std::pair<int, std::string>> block;
    bool inside = false;
    int number = 0;
    for (std::string line; std::getline(text, line);) {
        ++number;
        if (!inside && line == "```sh") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            add_block(block, path.filename().string(), &out);
        } else if (inside) {
            block.emplace_back(number, line);
        }
    }
    return out;
}

// A manual page's EXAMPLES: each .nf ... .fi, its escapes as man shows them.
std::vector<Example> manual_examples(const fs::path& path) {
    std::vector<Example> out;
    std::istringstream text(read(path));
    std::vector<std::pair<int, std::string>> block;
    bool examples = false, inside = false;
    int number = 0;
    for (std::string line; std::getline(text, line);) {
        ++number;
        if (line.rfind(".SH ", 0) == 0) examples = line == ".SH EXAMPLES";
        if (!examples) continue;
        if (line == ".nf") {
            inside = true;
            block.clear();
        } else if (line == ".fi" && inside) {
            inside = false;
            add_block(block, path.filename().string(), &out);
        } else if (inside) {
            for (auto [escape, shown] : {std::pair{"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"},
                                         {"\\&", ""}})
                for (size_t at; (at = line.find(escape)) != std::string::npos;) line.replace(at, strlen(escape), shown);
            block.emplace_back(number, line);
        }
    }
    return out;
}

enum class How {
    SkipBlock,  // the block whose first line this is is not run
    Skip,       // this line is not run
    Status,     // runs, and ends with this status
    Interrupt,  // runs until Ctrl+C: interrupted after a second, it ends by it
    Instead,    // runs as the command given instead
};

struct Special {
    const char* command;
    How how;
    const char* why;
    int status = 0;
    const char* instead = "";
};

const Special kSpecial[] = {
    {"bash scripts/show.sh", How::Instead, "the show part alone, on the test's own build (no apt-get, no build)", 0,
     "bash \"$PELMORA_SOURCE_DIR/scripts/show.sh\" \"$PELMORA_BIN_DIR\""},
    {"bash scripts/test.sh", How::Skip, "it runs this very test"},
    {"bash scripts/install.sh", How::Skip, "it installs a package on the machine: the package stage's work"},
    {"apt install cmake ninja-build g++ pkg-config libsqlite3-dev libpng-dev qt6-base-dev qt6-svg-dev dpkg-dev file",
     How::SkipBlock, "it installs packages and builds the Debian package: the package stage's work"},
    {"pelmora_demo", How::Status, "there is no window in the test: the demo refuses and starts nothing", 1},
    {"pelmora /gacc", How::Status, "a limited user's run cannot take the port, as it says", 3},
    {"pelmora -h", How::Status, "an unknown switch, to show its English line", 2},
    {"pelmora-pc lcd watch", How::Interrupt, "it runs until Ctrl+C"},
    {"pelmora-pc lcd watch | tee \"${TMPDIR:-/tmp}/frames.txt\"", How::Interrupt, "it runs until Ctrl+C"},
    {"sudo modprobe parport_pc", How::SkipBlock, "it needs a real parallel port and root"},
    {"sudo apt install --no-install-recommends lcdproc", How::SkipBlock, "it installs a package: the LCDd tests' setup"},
    {"sudo pelmora-pc ports use parport0", How::SkipBlock, "it needs a real parallel port and root"},
    {"sudo cp -rT \"$(dirname \"$(readlink -f \"$(command -v pelmora)\")\")\" /opt/pelmora", How::SkipBlock,
     "it copies the programs into root's folders and needs a real parallel port"},
    {"cp /etc/LCDd.conf ~/LCDd.conf", How::SkipBlock,
     "it runs LCDd on a fixed port, with the driver of an installed package: lcdd_e2e_tests run it on ports of their own"},
    {"sudo tee -a /etc/LCDd.conf >/dev/null <<'EOF'", How::SkipBlock, "it changes the system's LCDd.conf and service"},
    {"bash scripts/kernel_test.sh", How::SkipBlock, "it boots Debian's kernel in a QEMU guest: its own CI stage"},
    {"cmake -S . -B build -G Ninja -DPELMORA_WERROR=ON", How::SkipBlock, "it builds the tree: scripts/test.sh does"},
    {"CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPELMORA_FUZZ=ON -DPELMORA_TESTS=OFF -DPELMORA_BENCH=OFF",
     How::SkipBlock, "it builds the fuzzers: scripts/fuzz.sh does"},
};

const Special* special_for(const std::string& command) {
    for (const Special& s : kSpecial)
        if (command == s.command) return &s;
    return nullptr;
}

// Words that change the machine or build the tree: never run unless named.
bool changes_the_machine(const std::string& command) {
    static const std::regex words(
        "(^|[;&|(] *)(sudo|apt|apt-get|dpkg|systemctl|modprobe|usermod|useradd|LCDd|cmake|cpack|ctest|chrt|rm)\\b|"
        "/etc/|scripts/");
    return std::regex_search(command, words);
}

class DocExamples : public pelmora::testing::EndToEndPc {
protected:
    void SetUp() override {
        FreshPc::SetUp();
        fs::path scratch = fs::path(pc_dir()).parent_path();
        work_ = scratch / "work";
        home_ = scratch / "home";
        tmp_ = scratch / "tmp";
        for (const fs::path& folder : {work_, home_, tmp_}) fs::create_directories(folder);
        // The reader's PC is where a fresh account has it, in the home folder;
        // this process looks at the same one.
        setenv("PELMORA_PC_DIR", (home_ / ".local/state/pelmora-pc").c_str(), 1);
        pelmora::testing::reset_pc();
        // As scripts/test.sh run through sudo leaves it: what sudo says of the
        // user who called it must not reach the reader's shell, which would
        // hand the show over to that user's own display.
        for (auto [name, value] : kSudoLeftBehind) setenv(name, value, 1);
    }
    void TearDown() override {
        for (auto [name, value] : kSudoLeftBehind) unsetenv(name);
        FreshPc::TearDown();
    }

    static constexpr std::pair<const char*, const char*> kSudoLeftBehind[] = {
        {"SUDO_USER", "nobody"}, {"SUDO_UID", "65534"}, {"SUDO_GID", "65534"},
        {"SUDO_COMMAND", "/usr/bin/bash scripts/test.sh"}};

    // The reader's shell gets an environment of its own, not this process's:
    // a home, a folder for temporary files and the programs on the PATH, and
    // of this one only what tells how the build runs its programs (the
    // sanitizers' and coverage's settings, the tests' slowdown).
    std::vector<std::string> reader_environment() const {
        std::string bin = fs::path(bin_program("pelmora")).parent_path().string();
        std::vector<std::string> env = {"HOME=" + home_.string(),
                                        "TMPDIR=" + tmp_.string(),
                                        "USER=" + user_name(),
                                        "LOGNAME=" + user_name(),
                                        "LANG=C.UTF-8",
                                        "PATH=" + bin + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                                        "PELMORA_UI=text",
                                        "PELMORA_SOURCE_DIR=" PELMORA_SOURCE_DIR,
                                        "PELMORA_BIN_DIR=" + bin};
        for (char** e = environ; *e; ++e)
            for (const char* kept : {"ASAN_", "UBSAN_", "LSAN_", "LLVM_PROFILE_", "PELMORA_TEST_"})
                if (std::strncmp(*e, kept, std::strlen(kept)) == 0) env.push_back(*e);
        return env;
    }
    static std::string user_name() {
        const passwd* entry = getpwuid(geteuid());
        return entry ? entry->pw_name : std::to_string(geteuid());
    }

    struct Ran {
        int status;
        std::string output;
        bool in_time;
    };

    // line by bash in the reader's folder, in a session of its own: what it
    // leaves running (a job put in the background) is ended with it.
    Ran run_line(const std::string& line, bool interrupt) {
        std::vector<std::string> words = {"-i", "-C", work_.string()};
        for (const std::string& variable : reader_environment()) words.push_back(variable);
        for (const char* word : {"/usr/bin/setsid", "/bin/bash", "-c"}) words.push_back(word);
        words.push_back(line);
        Child child("/usr/bin/env", words, true);
        auto until = std::chrono::steady_clock::now() + stretched(std::chrono::seconds(interrupt ? 1 : 60));
        // Looked at without reaping it, so that its group is still its own
        // when what it left behind is ended.
        auto ended = [&] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == child.pid();
        };
        bool in_time = false;
        while (!(in_time = ended()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!in_time) kill(-child.pid(), interrupt ? SIGINT : SIGKILL);
        while (!ended()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(-child.pid(), SIGKILL);  // what it left in the background
        std::string output = child.read_all();
        int status = child.wait();
        return {status, output, in_time || interrupt};
    }

    fs::path work_, home_, tmp_;
};

TEST_F(DocExamples, EveryExampleRunsInOrderAndLeavesThePcAsItWas) {
    std::vector<Example> examples = readme_examples(PELMORA_SOURCE_DIR "/README.md");
    ASSERT_GT(examples.size(), 40u);
    for (const char* page : {"pelmora.1", "pelmora-pc.1", "pelmora_demo.1"}) {
        auto more = manual_examples(fs::path(PELMORA_SOURCE_DIR "/packaging/man") / page);
        examples.insert(examples.end(), more.begin(), more.end());
    }
    std::vector<const Special*> used;
    // A block that ran the tool or upset the display leaves it as a reader
    // goes on with it: powered, initialised, its 4-bit interface on the
    // upper half.
    // One that ends by showing the display shows the reader some text.
    std::string block_where;
    bool tool_ran = false, ends_shown = false;
    auto display_left_ready = [&] {
        if (ends_shown) {
            std::string text = pc({"lcd", "text"}).output;
            EXPECT_NE(text.find_first_not_of(" \n"), std::string::npos)
                << "the block at " << block_where << " ends by showing an empty display";
        }
        if (!tool_ran) return;
        std::string state = pc({"lcd", "state"}).output;
        for (const char* ready : {"\"powered\":true", "\"DL\":0", "\"nibble\":\"upper\""})
            EXPECT_NE(state.find(ready), std::string::npos) << "the block at " << block_where << " leaves " << state;
    };
    for (const Example& e : examples) {
        if (e.block_where != block_where) {
            display_left_ready();
            block_where = e.block_where;
            tool_ran = false;
        }
        ends_shown = false;
        std::string command = command_of(e.line);
        const Special* block = special_for(e.block);
        if (block && block->how == How::SkipBlock) {
            used.push_back(block);
            continue;
        }
        const Special* s = special_for(command);
        if (s) used.push_back(s);
        if (s && s->how == How::Skip) continue;
        if (!s && changes_the_machine(command)) {
            ADD_FAILURE() << e.where << ": " << e.line << "\nchanges the machine or builds: name it in kSpecial";
            continue;
        }
        std::string line = s && s->how == How::Instead ? s->instead : e.line;
        tool_ran = tool_ran || line.rfind("pelmora ", 0) == 0 || line.find("scripts/show.sh") != std::string::npos ||
                   line.rfind("pelmora-pc lcd glitch ", 0) == 0;
        Ran r = run_line(line, s && s->how == How::Interrupt);
        ends_shown = command == "pelmora-pc lcd show" || command == "pelmora-pc lcd text";
        EXPECT_TRUE(r.in_time) << e.where << ": " << e.line << " did not end\n" << r.output;
        if (s && s->how == How::Interrupt) {
            EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGINT) << e.where << ": " << e.line << "\n" << r.output;
        } else {
            EXPECT_EQ(r.status, s && s->how == How::Status ? s->status : 0) << e.where << ": " << e.line << "\n"
                                                                             << r.output;
        }
        // A message box or a note is the run telling the reader something went wrong.
        if (!s) {
            EXPECT_EQ(r.output.find(": warning: "), std::string::npos) << e.where << ": " << e.line << "\n" << r.output;
            EXPECT_EQ(r.output.find(": note: "), std::string::npos) << e.where << ": " << e.line << "\n" << r.output;
        }
    }
    display_left_ready();
    for (const Special& s : kSpecial)
        EXPECT_NE(std::find(used.begin(), used.end(), &s), used.end()) << s.command << ": no longer in the documents";

    // The PC as the list found it.
    struct Kept {
        std::vector<std::string> args;
        std::string shown;
    } kept[] = {
        {{"user"}, "admin\n"}, {{"ports"}, "sim\n"},         {{"lcd", "board"}, "ok\n"},
        {{"lcd", "module"}, "16x2\n"}, {{"lcd", "rom"}, "A00\n"}, {{"lcd", "osc"}, "270\n"},
    };
    for (const Kept& k : kept) EXPECT_EQ(pc(k.args).output, k.shown) << k.args.back();
    std::string clock = pc({"clock"}).output;
    EXPECT_NE(clock.find("\ntimer rate 1\ncounter present\n"), std::string::npos) << clock;
    EXPECT_EQ(pc({"sc", "query", "Probe"}).status, 1);
    // What the tool's last run gives back, and no client left registered.
    EXPECT_EQ(pc({"reg", "query", "HKCU\\Control Panel\\Velnorik\\Tovelan"}).status, 1);
    std::string clients = pc({"reg", "query", "HKCU\\Control Panel\\Velnorik\\Play_List", "/s"}).output;
    EXPECT_EQ(clients.find("Play_List\\"), std::string::npos) << clients;
    // The files the examples write went to the folder for temporary files.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work_)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the reader's folder: " << ::testing::PrintToString(left);
}

// The quick start run through sudo: apt-get would be root's, and the show is
// the invoking user's, on that user's PC, where the user's own runs show.
TEST(QuickStart, RunThroughSudoTheDisplayIsTheInvokingUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "sudo's hand-over is root's";
    std::string home = pelmora::testing::make_scratch_folder("nobody");
    ASSERT_FALSE(home.empty());
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    std::string pc = home + "/pc", bin = fs::path(bin_program("pelmora")).parent_path().string();
    auto as_nobody = [&](const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env", "-i",
                                          "PELMORA_UI=text", "PELMORA_PC_DIR=" + pc, bin + "/" + program};
        words.insert(words.end(), args.begin(), args.end());
        return pelmora::testing::run("/usr/bin/setpriv", words);
    };
    ASSERT_EQ(as_nobody("pelmora-pc", {"clock", "rate", "1000"}).status, 0);  // /i's ten seconds in ten ms

    auto shown = pelmora::testing::run("/usr/bin/env", {"-u", "PELMORA_UI", "SUDO_USER=nobody", "PELMORA_PC_DIR=" + pc,
                                                        "/bin/bash", PELMORA_SOURCE_DIR "/scripts/show.sh", bin});
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("Run through sudo: the build and the display are nobody's."), std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("The display is nobody's, in the emulated PC " + pc + "\n"), std::string::npos)
        << shown.output;
    for (const auto& entry : fs::directory_iterator(pc)) {
        struct stat st;
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << entry.path();
    }
    ASSERT_EQ(as_nobody("pelmora", {"/s", "ahoj"}).status, 0);
    std::string text = as_nobody("pelmora-pc", {"lcd", "text"}).output;
    EXPECT_EQ(text.rfind("Cr:9999 ", 0), 0u) << text;
    EXPECT_NE(text.find("\nPelmoraahoj     \n"), std::string::npos) << text;
    fs::remove_all(home);
}

}  // namespace
