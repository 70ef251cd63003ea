// --help and --version of the tool and the demo: answered on standard output
// before anything of a run, so the PC is not even laid out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;

namespace {

class Options : public pelmora::testing::EndToEndPc {
protected:
    struct Outputs {
        int status;
        std::string out, err;
    };
    // Standard output and standard error apart; a program that waits for a
    // window to be closed is ended after a while (status 124).
    Outputs apart(const std::string& program, const std::vector<std::string>& args) {
        std::string errors = (std::filesystem::path(pc_dir()).parent_path() / "stderr").string();
        std::string bound = std::to_string(pelmora::testing::stretched(std::chrono::seconds(10)).count() / 1000);
        std::vector<std::string> command = {"-c", "exec timeout " + bound + " \"$0\" \"$@\" 2>\"$ERRORS\"",
                                            bin_program(program)};
        command.insert(command.end(), args.begin(), args.end());
        setenv("ERRORS", errors.c_str(), 1);
        auto r = run("/bin/sh", command);
        unsetenv("ERRORS");
        std::ostringstream err;
        err << std::ifstream(errors).rdbuf();
        return {r.status, r.output, err.str()};
    }
};

TEST_F(Options, HelpAndVersionPrintAndTouchNothing) {
    // A display to open windows on, were anything to open one.
    setenv("PELMORA_UI", "gui", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;  // its beginning
    } cases[] = {
        {"pelmora", {"--version"}, "pelmora " PELMORA_VERSION "\n"},
        {"pelmora", {"--help"}, "Usage: pelmora SWITCH [WORD]\n"},
        {"pelmora", {"--help", "/i"}, "Usage: pelmora SWITCH [WORD]\n"},
        {"pelmora", {"\t--version"}, "pelmora " PELMORA_VERSION "\n"},  // words as a run cuts them
        {"pelmora_demo", {"--version"}, "pelmora_demo " PELMORA_VERSION "\n"},
        {"pelmora_demo", {"--help"}, "Usage: pelmora_demo\n"},
    };
    for (const auto& c : cases) {
        Outputs r = apart(c.program, c.args);
        EXPECT_EQ(r.status, 0) << c.program << " " << c.args[0];
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "") << c.program << " " << c.args[0];
    }
    EXPECT_FALSE(std::filesystem::exists(pc_dir())) << "the PC was used";
    setenv("PELMORA_UI", "text", 1);
    unsetenv("QT_QPA_PLATFORM");
    EXPECT_EQ(pc({"lcd", "trace", "--raw"}).output, "");
}

TEST_F(Options, TheDemoRefusesAnyOtherWordBeforeItStarts) {
    for (const char* word : {"-h", "/i", "--hepl"}) {
        Outputs r = apart("pelmora_demo", {word});
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_EQ(r.out, "") << word;
        EXPECT_EQ(r.err, std::string("pelmora_demo: unknown word '") + word + "'; it takes none but --help and --version\n");
    }
    EXPECT_FALSE(std::filesystem::exists(pc_dir()));
}

}  // namespace
