// The claim is an open-file-description lock on a file of the PC folder of
// its own; its holder writes its process id and name into the file, for
// those it turns away.
#include "pelmora/display_claim.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "pelmora/host.h"
#include "pelmora/pc_folder.h"

namespace pelmora::pc {
namespace {

constexpr const char* kClaimFile = "display.lock";

std::mutex claim_mutex;
int claim_fd = -1;

// Written over what the file held and then cut to length, never emptied: a
// file emptied and written again has its block given back at each claim,
// which a disk mounted with discard waits for.
void write_over(int fd, const std::string& text) {
    if (pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)!ftruncate(fd, static_cast<off_t>(text.size()));
}

void name_this_process(int fd) {
    write_over(fd, std::to_string(getpid()) + " " + program_invocation_short_name + "\n");
}

// "PID NAME": the name printable and short, as a process names itself.
bool read_holder(int fd, DisplayHolder* holder) {
    char text[64] = {};
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return false;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    if (pid <= 0 || *end != ' ') return false;
    std::string name;
    for (const char* c = end + 1; *c && *c != '\n'; ++c) {
        if (!std::isprint(static_cast<unsigned char>(*c)) || name.size() >= 32) return false;
        name += *c;
    }
    // A name left by a holder that died is not the holder's.
    if (name.empty() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
    holder->pid = pid;
    holder->program = name;
    return true;
}

}  // namespace

DisplayClaim claim_display(DisplayHolder* holder, std::string* why) {
    std::lock_guard<std::mutex> guard(claim_mutex);
    if (claim_fd >= 0) return DisplayClaim::Claimed;
    const std::string& folder = dir();
    if (folder.empty()) {
        why->clear();  // the PC said why already
        return DisplayClaim::Failed;
    }
    int fd = files::open_private(dir_fd(), folder, kClaimFile, O_RDWR | O_CREAT, why);
    if (fd < 0) return DisplayClaim::Failed;
    if (files::lock_range(fd, F_WRLCK, 0, 0, false)) {  // the whole file
        name_this_process(fd);
        claim_fd = fd;
        return DisplayClaim::Claimed;
    }
    if (errno != EAGAIN && errno != EACCES) {
        *why = folder + "/" + kClaimFile + ": " + std::strerror(errno);
        close(fd);
        return DisplayClaim::Failed;
    }
    // A holder names itself right after it took the claim.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    *holder = DisplayHolder{0, "another program"};
    while (!read_holder(fd, holder) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    close(fd);
    return DisplayClaim::Held;
}

void release_display() {
    std::lock_guard<std::mutex> guard(claim_mutex);
    if (claim_fd < 0) return;
    write_over(claim_fd, "\n");  // names no holder
    close(claim_fd);
    claim_fd = -1;
}

}  // namespace pelmora::pc
