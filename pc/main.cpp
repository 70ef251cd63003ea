// pelmora-pc: the user's and the tests' view of the emulated PC.
#include <cstdio>
#include <iostream>
#include <string>

#include "commands.h"
#include "pelmora/pc.h"

#ifndef PELMORA_VERSION
#error "the build gives the project's version"
#endif

namespace pelmora::pccli {

Command pelmora_pc() {
    Command top{"pelmora-pc", {"-h | --help | help [COMMAND]"},
                "The PC lives in $PELMORA_PC_DIR, by default $XDG_STATE_HOME/pelmora-pc (~/.local/state/pelmora-pc).\n"
                "Every command takes -h or --help; reg and sc also answer /? at every level."};
    Command version{"--version", {}, "Prints the version of pelmora-pc.", [](const Args& args) {
                        if (!args.empty()) return kBadUsage;
                        std::puts("pelmora-pc " PELMORA_VERSION);
                        return 0;
                    }};
    top.commands = {reg_command(),   sc_command(),  clock_command(),  user_command(),
                    ports_command(), lcd_command(), reboot_command()};
    // A PC that cannot be used is said so, and why, before anything else.
    for (Command& group : top.commands) group.before = [] { return pelmora::pc::usable() ? 0 : 1; };
    top.commands.push_back(version);
    return top;
}

bool confirm(const std::string& question) {
    std::cout << question << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace pelmora::pccli

int main(int argc, char** argv) {
    using namespace pelmora::pccli;
    // The PC's user may be limited; its owner, who works on it from outside, is not.
    pelmora::pc::work_as_owner();
    return run_command(pelmora_pc(), "pelmora-pc", Args(argv + 1, argv + argc));
}
