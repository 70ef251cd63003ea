// pelmora-pc's conventions: help and usage at every level, on the right
// stream with the right status; arguments it must refuse.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::bin_program;
using pelmora::testing::Child;
using pelmora::testing::run;
using pelmora::testing::test_program;

namespace {

class PcCli : public pelmora::testing::EndToEndPc {
protected:
    // What the program writes to one stream, the other thrown away.
    pelmora::testing::Run stream(const char* redirect, const std::vector<std::string>& args) {
        std::vector<std::string> words = {"-c", std::string("exec \"$0\" \"$@\" ") + redirect, bin_program("pelmora-pc")};
        words.insert(words.end(), args.begin(), args.end());
        return run("/bin/sh", words);
    }
    pelmora::testing::Run out(const std::vector<std::string>& args) { return stream("2>/dev/null", args); }
    pelmora::testing::Run err(const std::vector<std::string>& args) { return stream("2>&1 >/dev/null", args); }
};

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

TEST_F(PcCli, HelpGoesToStandardOutputAndUsageErrorsToStandardErrorWithStatus2) {
    enum Stream { Out, Err };
    struct Case {
        std::vector<std::string> args;
        int status;
        Stream stream;
        std::string begins;
    } cases[] = {
        {{}, 2, Err, "usage: pelmora-pc COMMAND ...\n"},
        {{"-h"}, 0, Out, "usage: pelmora-pc COMMAND ...\n"},
        {{"--help"}, 0, Out, "usage: pelmora-pc COMMAND ...\n"},
        {{"help"}, 0, Out, "usage: pelmora-pc COMMAND ...\n"},
        {{"help", "--help"}, 0, Out, "usage: pelmora-pc COMMAND ...\n"},
        {{"help", "-h"}, 0, Out, "usage: pelmora-pc COMMAND ...\n"},
        {{"lcd", "help", "--help"}, 0, Out, "usage: pelmora-pc lcd COMMAND ...\n"},
        {{"reg", "help", "/?"}, 0, Out, "usage: pelmora-pc reg COMMAND ...\n"},
        {{"--version"}, 0, Out, "pelmora-pc " PELMORA_VERSION "\n"},
        {{"help", "lcd"}, 0, Out, "usage: pelmora-pc lcd COMMAND ...\n"},
        {{"help", "lcd", "trace"}, 0, Out, "usage: pelmora-pc lcd trace [--json | --raw | --vcd FILE] [--clear]\n"},
        {{"lcd", "--help"}, 0, Out, "usage: pelmora-pc lcd COMMAND ...\n"},
        {{"lcd", "-h"}, 0, Out, "usage: pelmora-pc lcd COMMAND ...\n"},
        {{"lcd", "help", "watch"}, 0, Out, "usage: pelmora-pc lcd watch [--interval MS] [--count N]\n"},
        {{"lcd", "trace", "-h"}, 0, Out, "usage: pelmora-pc lcd trace "},
        {{"lcd", "board", "--help"}, 0, Out, "usage: pelmora-pc lcd board "},
        {{"clock", "help"}, 0, Out, "usage: pelmora-pc clock COMMAND ...\n"},
        {{"clock", "set", "--help"}, 0, Out, "usage: pelmora-pc clock set \"YYYY-MM-DD HH:MM[:SS]\"\n"},
        {{"user", "-h"}, 0, Out, "usage: pelmora-pc user COMMAND ...\n"},
        {{"ports", "--help"}, 0, Out, "usage: pelmora-pc ports "},
        {{"reboot", "--help"}, 0, Out, "usage: pelmora-pc reboot\n"},
        {{"reg", "/?"}, 0, Out, "usage: pelmora-pc reg COMMAND ...\n"},
        {{"reg", "query", "/?"}, 0, Out, "usage: pelmora-pc reg query KEY [/v NAME | /ve] [/s]\n"},
        {{"reg", "QUERY", "HKCU", "/?"}, 0, Out, "usage: pelmora-pc reg query KEY "},
        {{"reg", "add", "/?"}, 0, Out, "usage: pelmora-pc reg add KEY "},
        {{"reg", "help", "import"}, 0, Out, "usage: pelmora-pc reg import FILE.reg\n"},
        {{"sc", "/?"}, 0, Out, "usage: pelmora-pc sc COMMAND ...\n"},
        {{"sc", "create", "/?"}, 0, Out, "usage: pelmora-pc sc create NAME binPath= PATH "},
        {{"sc", "--help"}, 0, Out, "usage: pelmora-pc sc COMMAND ...\n"},

        {{"lcd"}, 2, Err, "usage: pelmora-pc lcd COMMAND ...\n"},
        {{"lcd", "show", "extra"}, 2, Err, "usage: pelmora-pc lcd show\n"},
        {{"lcd", "trace", "--bogus"}, 2, Err, "usage: pelmora-pc lcd trace "},
        {{"lcd", "board", "dead:0x1FF"}, 2, Err, "pelmora-pc: 'dead:0x1FF' is not a board mode\nusage: pelmora-pc lcd board "},
        {{"lcd", "watch", "--interval", "0"}, 2, Err, "usage: pelmora-pc lcd watch "},
        {{"lcd", "shwo"}, 2, Err, "pelmora-pc lcd: unknown command 'shwo'; did you mean 'show'?\nusage: pelmora-pc lcd "},
        {{"lcdd"}, 2, Err, "pelmora-pc: unknown command 'lcdd'; did you mean 'lcd'?\nusage: pelmora-pc COMMAND"},
        {{"xyzzy"}, 2, Err, "pelmora-pc: unknown command 'xyzzy'\nusage: pelmora-pc COMMAND"},
        {{"help", "lcd", "wach"}, 2, Err, "pelmora-pc lcd: unknown command 'wach'; did you mean 'watch'?\n"},
        {{"clock", "sett", "2024-01-01 00:00"}, 2, Err, "pelmora-pc clock: unknown command 'sett'; did you mean 'set'?\n"},
        {{"clock", "set", "tomorrow"}, 2, Err, "pelmora-pc: 'tomorrow' is not a time of the form"},
        {{"clock", "uptime", "99999999999999999999999"}, 2, Err,
         "pelmora-pc: '99999999999999999999999' is not a number of milliseconds from 0 to 18446744073709551615\n"
         "usage: pelmora-pc clock uptime MS\n"},
        {{"user", "limted"}, 2, Err, "pelmora-pc user: unknown command 'limted'; did you mean 'limited'?\n"},
        {{"ports", "ppdev"}, 2, Err, "usage: pelmora-pc ports COMMAND ...\n"},
        {{"ports", "detcet"}, 2, Err, "pelmora-pc ports: unknown command 'detcet'; did you mean 'detect'?\n"},
        {{"ports", "use"}, 2, Err, "usage: pelmora-pc ports use parportN\n"},
        {{"reboot", "now"}, 2, Err, "usage: pelmora-pc reboot\n"},
        {{"reg"}, 2, Err, "usage: pelmora-pc reg COMMAND ...\n"},
        {{"reg", "query"}, 2, Err, "ERROR: Invalid syntax.\nusage: pelmora-pc reg query KEY "},
        {{"reg", "query", "HKCU", "/v"}, 2, Err, "ERROR: Invalid syntax. /v needs a value.\nusage: pelmora-pc reg query "},
        {{"reg", "qery", "HKCU"}, 2, Err, "pelmora-pc reg: unknown command 'qery'; did you mean 'query'?\n"},
        {{"sc", "qeury"}, 2, Err, "pelmora-pc sc: unknown command 'qeury'; did you mean 'query'?\n"},
        {{"sc", "create", "X", "binPath=/x"}, 2, Err,
         "[SC] CreateService: 'binPath=/x' is not an option followed by its value.\nusage: pelmora-pc sc create "},
        {{"sc", "create", "X", "type=", "kernel"}, 2, Err, "[SC] CreateService: binPath= is needed.\n"},
        {{"sc", "start"}, 2, Err, "usage: pelmora-pc sc start NAME\n"},
    };
    for (const auto& c : cases) {
        auto shown = c.stream == Out ? out(c.args) : err(c.args);
        auto other = c.stream == Out ? err(c.args) : out(c.args);
        EXPECT_EQ(shown.status, c.status) << joined(c.args);
        EXPECT_EQ(shown.output.substr(0, c.begins.size()), c.begins) << joined(c.args);
        EXPECT_EQ(other.output, "") << joined(c.args);
    }
}

TEST_F(PcCli, FilesThatAreNoRegFilesAreRefusedAndNothingIsImported) {
    std::string folder = std::filesystem::path(pc_dir()).parent_path().string();
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {folder, "ERROR: " + folder + " is a folder, not a .reg file.\n"},
        {"/dev/zero", "ERROR: /dev/zero is a device, not a .reg file.\n"},
        {folder + "/missing.reg", "ERROR: Cannot open " + folder + "/missing.reg for reading: No such file or directory.\n"},
    };
    auto tree = [] { return pc({"reg", "query", "HKCU", "/s"}).output; };
    std::string before = tree();
    for (const auto& c : cases) {
        auto r = pc({"reg", "import", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.output, c.message);
    }
    EXPECT_EQ(tree(), before);
}

// Into a pipe a frame is written only when the display changes: the frames
// of a run follow one another, none twice.
TEST_F(PcCli, LcdWatchIntoAPipeWritesAFrameOnlyOnAChange) {
    Child watch(bin_program("pelmora-pc"), {"lcd", "watch", "--interval", "5"});
    std::string frames = watch.read_line() + "\n";
    ASSERT_EQ(frames.rfind("┌", 0), 0u) << frames;
    ASSERT_EQ(run(test_program("port_probe"), {"init"}).output, "ok\n");
    ASSERT_EQ(run(test_program("port_probe"), {"write", "Cr:9999"}).output, "ok\n");
    for (std::string line; frames.find("│Cr:9999") == std::string::npos;) {
        line = watch.read_line();
        ASSERT_FALSE(line.empty()) << frames;
        frames += line + "\n";
    }
    // Long enough for dozens of looks at a display that no longer changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watch.kill(SIGINT);
    frames += watch.read_all();
    EXPECT_EQ(watch.wait(), 0);

    std::vector<std::string> split;
    for (size_t at = 0; at != std::string::npos;) {
        size_t next = frames.find("┌", at + 1);
        split.push_back(frames.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    ASSERT_GE(split.size(), 3u) << frames;
    EXPECT_NE(split.front().find("power off (never switched on)"), std::string::npos) << split.front();
    EXPECT_NE(split.back().find("│Cr:9999         │"), std::string::npos) << split.back();
    for (size_t i = 1; i < split.size(); ++i) EXPECT_NE(split[i], split[i - 1]) << "frame " << i;
}

}  // namespace
