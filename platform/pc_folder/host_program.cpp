#include "pelmora/host_program.h"

namespace pelmora::pc {

void send_messages_to(messages::Log log) { messages::send_to(log); }

WaitsBounded::WaitsBounded(const waits::Limits& limits) : bounded_(new waits::Bounded(limits)) {}

WaitsBounded::~WaitsBounded() { delete bounded_; }

}  // namespace pelmora::pc
