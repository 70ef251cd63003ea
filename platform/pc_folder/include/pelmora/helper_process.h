// The platform's helper programs (the store's checkpoint helper, LCDd's
// tidy helper), started apart from whoever asks for them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "win_types.h"

namespace pelmora::helpers {

// Starts program with args in a session of its own, with every signal at
// its default and none blocked, standard input and output on /dev/null,
// standard error too unless keep_stderr, and no other descriptor of the
// caller's. 0 and *pid, or the errno of the failure.
PELMORA_API_CXX int start_detached(const std::string& program, const std::vector<std::string>& args,
                                   bool keep_stderr, pid_t* pid);

}  // namespace pelmora::helpers
