#include "options.h"

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"

#ifndef PELMORA_VERSION
#error "the build gives the project's version"
#endif

namespace pelmora::tool {
namespace {

constexpr const char* kUsage =
    "Usage: pelmora SWITCH [WORD]\n"
    "Performs one switch on the HD44780 display behind the PC's parallel port LPT1, then ends.\n"
    "\n"
    "  /i, /init            initialise the display (its power stays off for ten seconds)\n"
    "  /s WORD              write WORD at the cursor, up to its first blank (40 characters at most)\n"
    "  /cr NUMBER           the credit line: Cr:NUMBER and the time of day\n"
    "  /c, /cls             clear the display\n"
    "  /ch                  cursor home\n"
    "  /m, /mezera          write a blank\n"
    "  /wc NUMBER           send any instruction\n"
    "  /em NUMBER           entry mode (bits 0-1)\n"
    "  /dm NUMBER           display mode (bits 0-2)\n"
    "  /sdram NUMBER        the display data RAM address (64: the second line)\n"
    "  /sgram NUMBER        the character generator RAM address\n"
    "  /gacc                does nothing: a run that takes the port and gives it back\n"
    "  /Power_0, /Power_1   the display's power off, on; power on resets the display: /i after it\n"
    "  /?, /h, /help        the help window; /a, /about the About window; /setup the Setup window\n"
    "  --help, --version    this text, the version\n"
    "\n"
    "A NUMBER is 0 to 255: decimal, hexadecimal after &h (&hff) or octal after &o (&o17).\n"
    "Messages are Czech, in message boxes (PELMORA_UI=text prints them to standard error); each that says\n"
    "something went wrong has a line in English first, on standard error; pelmora_demo shows it.\n"
    "Exit status: 0 done, 1 another instance runs, 2 the command line was refused, 3 the port cannot\n"
    "be used, 4 the interface board did not acknowledge, 5 a library or one of its functions is missing.\n"
    "The PC lives in $PELMORA_PC_DIR, by default ~/.local/state/pelmora-pc. See pelmora(1).\n";

}  // namespace

std::optional<int> answer_option(int argc, char** argv) {
    // The first word as the run would cut it, from the arguments themselves:
    // the PC's code page is not asked.
    std::string text;
    for (int i = 1; i < argc; ++i) text += std::string(i > 1 ? " " : "") + argv[i];
    std::vector<std::string> words = Split_Command_Line(text);
    std::string word = words.empty() ? "" : words[0];
    if (word == "--help") std::fputs(kUsage, stdout);
    else if (word == "--version") std::puts("pelmora " PELMORA_VERSION);
    else return std::nullopt;
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace pelmora::tool
