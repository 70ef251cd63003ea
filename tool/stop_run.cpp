#include "stop_run.h"

#include <cstdio>
#include <cstdlib>

#include "exit_status.h"
#include "messages.h"
#include "port_library.h"

namespace pelmora::tool {

void stop_run(int status, const std::string& ansi_message, const std::string& english_line) {
    show_warning(ansi_message, english_line);
    give_back_port_access();
    std::exit(status);
}

void stop_unacknowledged(const char* primitive, int waited_ms) {
    stop_run(kExitNoAcknowledge, msg::line_timeout(primitive), msg::unacknowledged_in_english(primitive, waited_ms));
}

}  // namespace pelmora::tool
