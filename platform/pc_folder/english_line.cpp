// The English line beside a Czech message, where the user of a terminal,
// a script, or a desktop session's record of a program's standard error
// finds it.
#include <errno.h>

#include <cstdio>
#include <string>

#include "pelmora/pc_folder.h"

namespace pelmora::pc {

void tell_in_english(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
    std::fflush(stderr);
}

}  // namespace pelmora::pc
