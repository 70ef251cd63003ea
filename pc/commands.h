// The commands of pelmora-pc, one function a group. Each gets the words
// after its group's name and gives the process's exit status.
#pragma once

#include <string>
#include <vector>

#include "win_types.h"

namespace pelmora::pccli {

using Args = std::vector<std::string>;

int reg_command(const Args& args);
int clock_command(const Args& args);
int user_command(const Args& args);
int ports_command(const Args& args);
int lcd_command(const Args& args);
int sc_command(const Args& args);
int reboot_command(const Args& args);

// Asks a yes/no question on the terminal; no answer (end of input) is no.
bool confirm(const std::string& question);

// The system's text for an error code, as FormatMessageA gives it; "" when
// it has none.
std::string system_text(DWORD code);

}  // namespace pelmora::pccli
