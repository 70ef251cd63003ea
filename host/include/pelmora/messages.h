// Where this process's messages for its user go: standard error, headed by
// the program's name, unless the program that loaded the system keeps a log
// of its own (LCDd). Then every message goes there instead, and no window
// opens and no prompt waits: a daemon has no one at a screen to answer.
#pragma once

#include <string>

namespace pelmora::messages {

enum class Severity { Error, Warning, Notice };

// A host program's log: text is one message, its further lines parted by '\n'.
using Log = void (*)(Severity severity, const std::string& text);

// From here on every message goes to log; nullptr: standard error again.
void send_to(Log log);
// Whether the messages go to a host program's log.
bool to_host_log();

// One message: to the host program's log, or to standard error as
// "program: text".
void say(Severity severity, const std::string& text);

}  // namespace pelmora::messages
