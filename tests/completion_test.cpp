// bash completion of pelmora-pc as bash runs it, on a machine of the test's
// own: a mount namespace with a /dev of two ppdev nodes. The words come as
// bash cuts them (COMP_WORDBREAKS holds the colon); and typed at a real bash
// on a terminal, a completed word does or does not take its blank.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::run;

namespace {

namespace fs = std::filesystem;

class Completion : public pelmora::testing::EndToEndPc {
protected:
    void SetUp() override {
        EndToEndPc::SetUp();
        scratch_ = fs::path(pc_dir()).parent_path();
        if (run("/usr/bin/unshare", {"-m", "true"}).status != 0) GTEST_SKIP() << "a mount namespace needs root";
        ASSERT_TRUE(fs::exists("/usr/share/bash-completion/bash_completion")) << "bash-completion is not installed";
        std::ofstream(scratch_ / "rc") << "source /usr/share/bash-completion/bash_completion\n"
                                          "source " PELMORA_SOURCE_DIR "/packaging/bash-completion/pelmora-pc\n"
                                          "pelmora-pc() { local IFS='|'; echo \"ARGS:$*\"; }\n"
                                          "PS1='$ '\n";
    }
    // A command run on the machine: /dev a tmpfs with a terminal's devices,
    // /dev/fd and /dev/null, the nodes of parport0 and parport1, and a file
    // that is no node.
    pelmora::testing::Run on_machine(const std::string& command, const std::string& input) {
        std::string setup =
            "mount -t tmpfs none /dev && mkdir /dev/pts && mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts"
            " && ln -s pts/ptmx /dev/ptmx && ln -s /proc/self/fd /dev/fd && mknod -m 666 /dev/null c 1 3 && mknod /dev/parport0 c 99 0"
            " && mknod /dev/parport1 c 99 1 && touch /dev/parport7 && exec " + command;
        return run("/usr/bin/unshare", {"-m", "/bin/sh", "-c", setup}, input);
    }
    fs::path scratch_;
};

TEST_F(Completion, WordsAsBashCutsThem) {
    struct Case {
        const char* line;
        std::vector<std::string> words;  // COMP_WORDS; COMP_CWORD is the last
        const char* offered;
    } cases[] = {
        {"pelmora-pc lcd board dea", {"pelmora-pc", "lcd", "board", "dea"}, "dead:0x"},
        {"pelmora-pc lcd board stuck:", {"pelmora-pc", "lcd", "board", "stuck", ":"}, "e rs rw power"},
        {"pelmora-pc lcd board stuck:r", {"pelmora-pc", "lcd", "board", "stuck", ":", "r"}, "rs rw"},
        {"pelmora-pc lcd board s", {"pelmora-pc", "lcd", "board", "s"}, "slow: stuck:e stuck:rs stuck:rw stuck:power"},
        {"pelmora-pc ports pp", {"pelmora-pc", "ports", "pp"}, "ppdev:/dev/parport0 ppdev:/dev/parport1"},
        {"pelmora-pc ports ppdev:/dev/par", {"pelmora-pc", "ports", "ppdev", ":", "/dev/par"},
         "/dev/parport0 /dev/parport1"},
        {"pelmora-pc ports ppdev:", {"pelmora-pc", "ports", "ppdev", ":"}, "/dev/parport0 /dev/parport1"},
        {"pelmora-pc lcd png shot.png --", {"pelmora-pc", "lcd", "png", "shot.png", "--"}, "--blue"},
        {"pelmora-pc lcd window -", {"pelmora-pc", "lcd", "window", "-"}, "--blue"},
        {"pelmora-pc lcd module 20", {"pelmora-pc", "lcd", "module", "20"}, "20x2 20x4"},
        {"pelmora-pc lcd glitch ", {"pelmora-pc", "lcd", "glitch", ""}, "nibble power cell"},
        {"pelmora-pc help l", {"pelmora-pc", "help", "l"}, "lcd"},
        {"pelmora-pc ", {"pelmora-pc", ""}, "reg sc clock user ports lcd reboot help --help --version"},
    };
    std::string script = "source " + (scratch_ / "rc").string() + "\n";
    for (const auto& c : cases) {
        script += "COMP_WORDS=(";
        for (const std::string& w : c.words) script += " '" + w + "'";
        script += " ); COMP_CWORD=" + std::to_string(c.words.size() - 1) + "; COMP_LINE='" + c.line +
                  "'; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _pelmora_pc 2>/dev/null; echo \"${COMPREPLY[*]}\"\n";
    }
    auto r = on_machine("bash --norc --noprofile", script);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    for (const auto& c : cases) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, c.offered) << c.line;
    }
}

TEST_F(Completion, TypedAtABashOnATerminal) {
    struct Case {
        const char* typed;  // \t is the Tab key
        const char* words;  // what the command was given, | between words
    } cases[] = {
        {"lcd board dea\tff", "lcd|board|dead:0xff"},  // no blank: the number comes next
        {"lcd board sl\t50", "lcd|board|slow:50"},
        {"lcd board stuck:p\t", "lcd|board|stuck:power"},
        {"lcd board stuck:rs\tX", "lcd|board|stuck:rs|X"},  // complete: a blank after it
        {"ports ppdev:/dev/parport1\tX", "ports|ppdev:/dev/parport1|X"},
        {"lcd mo\t20x4", "lcd|module|20x4"},
    };
    std::string input;
    for (const auto& c : cases) input += std::string("pelmora-pc ") + c.typed + "\n";
    input += "exit\n";
    auto r = on_machine("script -qec \"bash --rcfile " + (scratch_ / "rc").string() + " -i\" /dev/null", input);
    std::vector<std::string> given;
    std::regex args("ARGS:([^\r\n]*)");
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), args); it != std::sregex_iterator(); ++it)
        given.push_back((*it)[1]);
    ASSERT_EQ(given.size(), std::size(cases)) << r.output;
    for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(given[i], cases[i].words) << cases[i].typed;
}

}  // namespace
