// pelmora-pc: the user's and the tests' view of the emulated PC.
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "commands.h"
#include "kernel32.h"
#include "pelmora/pc.h"

namespace {

constexpr const char* kUsage =
    "usage: pelmora-pc COMMAND ...\n"
    "  reg query KEY [/v NAME | /ve] [/s]\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  reg import FILE.reg\n"
    "  reg export KEY FILE.reg [/y]\n"
    "  clock set \"YYYY-MM-DD HH:MM[:SS]\" | clock uptime MS | clock reset | clock show\n"
    "  clock counter present | absent   the high-resolution performance counter\n"
    "  clock rate N                     the PC's timers run N times faster\n"
    "  user admin | limited | show\n"
    "  ports sim | ppdev:/dev/parportN | ioperm   where the PC's port instructions go\n"
    "  ports detect | use parportN                the machine's parallel ports; one as LPT1\n"
    "  sc query [NAME] | create NAME binPath= PATH [type= kernel] [start= demand] | start | stop | delete NAME\n"
    "  reboot                      drivers stopped, devices gone, tick count from 0\n"
    "  lcd show | text | state | png FILE [--blue] | watch | window [--blue]\n"
    "  lcd trace [--json | --raw | --vcd FILE] [--clear]\n"
    "  lcd board ok | dead:0xNN | slow:MS | stuck:e|rs|rw|power | unplugged\n"
    "  lcd module 16x2 | 16x1 | 16x4 | 20x2 | 20x4 | 40x2 ; lcd rom A00 | A02\n"
    "  lcd osc KHZ                 the controller's oscillator, 100 to 1000 kHz (default 270)\n"
    "The PC lives in $PELMORA_PC_DIR (default ~/.local/state/pelmora-pc).\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace pelmora::pccli;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string group = argv[1];
    Args rest(argv + 2, argv + argc);
    const std::pair<const char*, int (*)(const Args&)> groups[] = {
        {"reg", reg_command}, {"clock", clock_command}, {"user", user_command},   {"ports", ports_command},
        {"lcd", lcd_command}, {"sc", sc_command},       {"reboot", reboot_command},
    };
    for (const auto& [name, command] : groups) {
        if (group != name) continue;
        // A PC that cannot be used is said so, and why, before anything else.
        if (!pelmora::pc::usable()) return 1;
        return command(rest);
    }
    if (group == "help" || group == "--help" || group == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fprintf(stderr, "pelmora-pc: unknown command '%s'\n%s", group.c_str(), kUsage);
    return 2;
}

namespace pelmora::pccli {

bool confirm(const std::string& question) {
    std::cout << question << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::string system_text(DWORD code) {
    LPSTR text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = n ? std::string(text, n) : "";
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}

}  // namespace pelmora::pccli
