#include "user_change.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pelmora/helper_process.h"
#include "pelmora/pc.h"
#include "pelmora/program_folders.h"

namespace pelmora::lcdd {
namespace {

constexpr const char* kTidy = "pelmora-lcdd-tidy";

}  // namespace

std::optional<uid_t> uid_lcdd_becomes(const std::string& user) {
    if (getuid() != 0 && geteuid() != 0) return std::nullopt;
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (found->pw_uid == geteuid()) return std::nullopt;
    return found->pw_uid;
}

bool start_tidy_after_this_process(std::string* why) {
    std::string folder = paths::platform_dir();
    std::string program = folder + "/" + kTidy;
    std::string pid = std::to_string(getpid());
    // It holds nothing of LCDd's: no socket, no client, no terminal. Its
    // messages go where LCDd's standard error goes.
    pid_t child = -1;
    int error = folder.empty() ? ENOENT : helpers::start_detached(program, {pid}, true, &child);
    if (error != 0) {
        *why = program + " cannot be started: " + std::strerror(error);
        return false;
    }
    // It forks away at once and its first process ends: reaped here.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *why = program + " did not start (status " + std::to_string(status) + ")";
    return false;
}

}  // namespace pelmora::lcdd
