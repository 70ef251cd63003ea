// LCDd's log: the server's own report(), found in the process that loaded
// the driver; standard error where there is none (a test's process).
#pragma once

#include <string>

namespace pelmora::lcdd {

void report(int level, const std::string& text);

}  // namespace pelmora::lcdd
