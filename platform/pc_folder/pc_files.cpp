// What the PC trusts in its folder: only what belongs to the user and that
// no one else may change. Everything else is refused with the reason and
// the way out, before anything in it is used.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>

#include "pc_files.h"
#include "pelmora/host.h"
#include "pelmora/messages.h"
#include "win_errors.h"

namespace pelmora::pc {
namespace {

std::mutex reported_mutex;
std::set<std::string>& reported() {
    static auto* said = new std::set<std::string>;
    return *said;
}

}  // namespace

std::string folder_problem(int fd, const std::string& path, int depth) {
    int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listed < 0 ? nullptr : fdopendir(listed);
    if (!folder) {
        if (listed >= 0) close(listed);
        return path + ": " + std::strerror(errno);
    }
    std::string problem;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        bool mounted = false;
        if (!files::entry_status(dirfd(folder), name, &st, &mounted)) {
            if (errno == ENOENT) continue;  // gone meanwhile
            problem = path + "/" + name + ": " + std::strerror(errno);
        } else {
            // The innermost folder (objects) holds files alone: a folder at
            // an object's name would refuse every opening of the object.
            problem = files::entry_problem(path + "/" + name, st, S_ISDIR(st.st_mode) && depth > 0);
            if (problem.empty() && mounted) problem = files::mounted_problem(path + "/" + name);
        }
        // A folder in it (objects) is checked as the PC folder is.
        if (problem.empty() && S_ISDIR(st.st_mode) && depth > 0) {
            std::string why;
            int inner = files::open_private_folder(dirfd(folder), path, name, &why);
            problem = inner < 0 ? why : folder_problem(inner, path + "/" + name, depth - 1);
            if (inner >= 0) close(inner);
        }
        if (!problem.empty()) break;
    }
    closedir(folder);
    return problem;
}

LONG win32_from_errno(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_PATH_NOT_FOUND;
        default:
            return ERROR_CANTOPEN;
    }
}

void report_unusable(const std::string& why) {
    std::lock_guard<std::mutex> guard(reported_mutex);
    if (!reported().insert(why).second) return;
    messages::say(messages::Severity::Error, "the emulated PC cannot be used: " + why);
}

void forget_reports() {
    std::lock_guard<std::mutex> guard(reported_mutex);
    reported().clear();
}

}  // namespace pelmora::pc
