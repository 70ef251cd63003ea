// pelmora-lcdd-tidy PID: started by LCDd's driver while LCDd (process PID)
// is still root, right before LCDd becomes its User, who may not change
// root's PC. It waits, holding nothing of the PC, for LCDd to end however it
// ends (a stop, a crash, SIGKILL), then gives back the port access that the
// driver took, as the driver's close would have, as root: the instance of
// the ended client struck off, the resolver's registration and Giveio.sys
// gone when it was the last. Nothing LCDd could write as its User decides
// what it does: it reads root's store, which that user cannot change, and
// looks at LCDd only to see that it has ended.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pelmora/messages.h"
#include "port_client/system_text.h"
#include "port_client/varezede.h"

namespace {

// How long a stop of the service may wait for LCDd, which ends within a
// second of the same stop.
constexpr int kAfterAStopMs = 5000;

using pelmora::messages::say;
using pelmora::messages::Severity;

// Returns once the process that pidfd names has ended: its files closed and
// its locks let go, so that its instance counts as gone. A stop of the
// service reaches this process too: then it waits a while more, no longer.
void await_end(int pidfd) {
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    int stop_fd = signalfd(-1, &stops, SFD_CLOEXEC);
    pollfd watched[2] = {{pidfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int timeout = -1;
    while (true) {
        int ready = poll(watched, stop_fd >= 0 ? 2 : 1, timeout);
        if (ready == 0 || (ready > 0 && watched[0].revents)) return;
        if (ready > 0 && watched[1].revents) {
            signalfd_siginfo info;
            if (read(stop_fd, &info, sizeof info) <= 0) watched[1].fd = -1;
            timeout = kAfterAStopMs;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    pid_t lcdd = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    // Taken while LCDd is known to live (it waits for this process), so the
    // descriptor names LCDd and no process that gets its number later.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, lcdd, 0));
    if (pidfd < 0) return 1;
    pid_t away = fork();
    if (away < 0) return 1;
    if (away > 0) return 0;
    await_end(pidfd);
    HMODULE library = pelmora::port_client::load_varezede();
    auto lock = library ? pelmora::port_client::varezede_function<LONG(WINAPI*)()>(library, "Lock_") : nullptr;
    auto error = library ? pelmora::port_client::varezede_function<LONG(WINAPI*)()>(library, "Error") : nullptr;
    if (!lock || !error) {
        say(Severity::Error, "port access is not given back after LCDd: varezede.dll cannot be loaded: " +
                                 pelmora::port_client::system_text(GetLastError()));
        return 1;
    }
    if (lock() == -1) {
        DWORD cause = GetLastError();
        say(Severity::Error, "port access is not given back after LCDd: Lock_ gave error " + std::to_string(error()) +
                                 " (" + pelmora::port_client::system_text(cause) + "); the next client of the PC tidies it away");
        return 1;
    }
    return 0;
}
