// The command groups of pelmora-pc, one function a group.
#pragma once

#include <string>

#include "cli.h"

namespace pelmora::pccli {

Command reg_command();
Command sc_command();
Command clock_command();
Command user_command();
Command ports_command();
Command lcd_command();
Command reboot_command();

// The whole tree, as the user calls it: "pelmora-pc ...".
Command pelmora_pc();

// Asks a yes/no question on the terminal; no answer (end of input) is no.
bool confirm(const std::string& question);

}  // namespace pelmora::pccli
