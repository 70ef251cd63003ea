// LCDd started by root becomes its User right after the drivers' init, and
// that user may not change root's PC: what the driver does about it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pelmora::lcdd {

// The user id LCDd will have once its drivers are started, when it changes
// to another: LCDd started by root takes User's; one started by an
// ordinary user stays that user.
std::optional<uid_t> uid_lcdd_becomes(const std::string& user);

// Starts pelmora-lcdd-tidy, beside the platform library, which gives port
// access back for this process once it has ended, as root; false with *why.
bool start_tidy_after_this_process(std::string* why);

}  // namespace pelmora::lcdd
