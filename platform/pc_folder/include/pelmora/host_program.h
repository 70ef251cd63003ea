// The platform loaded into another program, as LCDd loads the driver: where
// the platform's messages go, and how long its waits on other processes may
// last. The platform keeps its own copy of both, which only these reach.
#pragma once

#include "pelmora/messages.h"
#include "pelmora/waits.h"
#include "win_types.h"

namespace pelmora::pc {

// Every message of the platform (its boxes included) to log from here on;
// no window opens, whatever DISPLAY says. nullptr: standard error again.
PELMORA_API_CXX void send_messages_to(messages::Log log);

// The platform's waits of this thread within limits while it lives.
class PELMORA_API_CXX WaitsBounded {
public:
    explicit WaitsBounded(const waits::Limits& limits);
    ~WaitsBounded();
    WaitsBounded(const WaitsBounded&) = delete;
    WaitsBounded& operator=(const WaitsBounded&) = delete;

private:
    waits::Bounded* bounded_;
};

}  // namespace pelmora::pc
