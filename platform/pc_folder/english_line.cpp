// The English line beside a Czech message, where the user of a terminal,
// a script, or a desktop session's record of a program's standard error
// finds it; inside a daemon (LCDd), in its log.
#include <string>

#include "pelmora/messages.h"
#include "pelmora/pc_folder.h"

namespace pelmora::pc {

void tell_in_english(const std::string& line) { messages::say(messages::Severity::Error, line); }

}  // namespace pelmora::pc
