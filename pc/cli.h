// The command tree of pelmora-pc and the conventions every level keeps:
// -h, --help and help [COMMAND] print usage to standard output; a usage
// error prints that command's usage to standard error with exit status 2;
// a misspelt name is answered with the nearest one.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pelmora::pccli {

using Args = std::vector<std::string>;

// What a command gives when its words are wrong: the caller prints its usage.
constexpr int kBadUsage = -2;
constexpr int kUsageStatus = 2;

struct Command {
    Command(std::string name, std::vector<std::string> forms, std::string summary,
            std::function<int(const Args&)> run = nullptr, bool windows_style = false)
        : name(std::move(name)), forms(std::move(forms)), summary(std::move(summary)), run(std::move(run)),
          windows_style(windows_style) {}

    std::string name;
    // The words after the name in a usage line; one line a form.
    std::vector<std::string> forms;
    std::string summary;  // what it does, in a line or two
    // A leaf runs with the words after its name. A group runs it with no
    // word, or with words that name none of its commands.
    std::function<int(const Args&)> run;
    std::vector<Command> commands;
    // Answers /? too and takes names in any case, as reg.exe and sc.exe do.
    bool windows_style = false;
    // Asked before this command or any below it does its work (never for
    // help); a status other than 0 ends the run with it.
    std::function<int()> before;
};

// Runs the command that args name below command (path: how the user
// calls command, "pelmora-pc lcd") and gives the exit status.
int run_command(const Command& command, const std::string& path, const Args& args);

// The usage text of command as path.
std::string usage_text(const Command& command, const std::string& path);

// The name among names nearest to word, or "" when none is near enough to
// be what was meant.
std::string nearest_name(const std::string& word, const std::vector<std::string>& names);

}  // namespace pelmora::pccli
