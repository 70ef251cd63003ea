// The command groups of pelmora-pc, one function a group.
#pragma once

#include <string>

#include "cli.h"

#include "win_types.h"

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

// The system's text for an error code, as FormatMessageA gives it; "" when
// it has none.
std::string system_text(DWORD code);

}  // namespace pelmora::pccli
