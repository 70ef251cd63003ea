// LCDd's log: the server's own report(), found in the process that loaded
// the driver; standard error where there is none (a test's process).
#pragma once

#include <string>

#include "pelmora/messages.h"

namespace pelmora::lcdd {

void report(int level, const std::string& text);

// The platform's and the library's messages, boxes included, as entries of
// the same log, each headed "pelmora: ".
void report_message(messages::Severity severity, const std::string& text);

}  // namespace pelmora::lcdd
