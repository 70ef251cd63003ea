#include "pelmora/mapping_guard.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace pelmora::files::guard_detail {
namespace {

// Initial-exec: the handler reads it without the dynamic TLS allocator,
// which may not run in a signal handler.
__attribute__((tls_model("initial-exec"))) thread_local Frame* innermost = nullptr;

struct sigaction previous;

void on_bus(int signal_number, siginfo_t* info, void* context) {
    auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Frame* frame = innermost; frame; frame = frame->outer) {
        if (at < frame->begin || at >= frame->end) continue;
        innermost = frame->outer;  // the guards inside it are left too
        siglongjmp(frame->jump, 1);
    }
    // Not a guarded access: as if this handler were not there.
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal_number, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
    } else {
        // The access runs again on return and ends the process as it would have.
        signal(SIGBUS, SIG_DFL);
    }
}

void install() {
    struct sigaction action {};
    action.sa_sigaction = on_bus;
    // Not blocked in the handler: it is left by a jump that keeps the mask.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous);
}

}  // namespace

Frame* enter(Frame* frame) {
    static std::once_flag installed;
    std::call_once(installed, install);
    Frame* outer = innermost;
    innermost = frame;
    return outer;
}

void leave(Frame* outer) { innermost = outer; }

}  // namespace pelmora::files::guard_detail

namespace pelmora::files {

std::string mapping_fault(int fd, const std::string& path, uint64_t size) {
    struct stat st;
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < size)
        return path + " was cut to " + std::to_string(st.st_size) + " bytes from outside while it was in use";
    return path + ": the disk has no room for a page of it (" + std::strerror(ENOSPC) + ")";
}

}  // namespace pelmora::files
