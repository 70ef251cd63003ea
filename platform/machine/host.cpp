#include "pelmora/host.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace pelmora::files {

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string entry_problem(const std::string& path, const struct stat& st, bool folder) {
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, which the PC never follows: remove it";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
            return path + (folder ? " is not a folder" : " is a folder where a file belongs") + ": remove it";
        return path + " is a device, pipe or socket, which the PC never opens: remove it";
    }
    if (st.st_uid != geteuid())
        return path + " belongs to user " + std::to_string(st.st_uid) + ", not to you (user " +
               std::to_string(geteuid()) + "): use a PC folder of your own (PELMORA_PC_DIR)";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path + " can be written by others (mode " + mode_text(st.st_mode) + "): chmod go-w " + path;
    return {};
}

int open_private(const std::string& folder, const std::string& name, int flags, std::string* why) {
    std::string path = folder + "/" + name;
    // No link is followed, and a device or pipe planted under the name does
    // not block the open; fstat refuses it straight after.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        int saved = errno;
        *why = path + ": " + (saved == ELOOP ? "a symbolic link, which the PC never follows" : std::strerror(saved));
        errno = saved;
        return -1;
    }
    struct stat st;
    std::string problem = fstat(fd, &st) != 0 ? path + ": " + std::strerror(errno) : entry_problem(path, st, false);
    if (!problem.empty()) {
        close(fd);
        *why = problem;
        errno = EACCES;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool reserve(int fd, const std::string& path, uint64_t size, std::string* why) {
    int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == 0) return true;
    *why = path + ": " + std::strerror(error);
    errno = error;
    return false;
}

std::string host_boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

}  // namespace pelmora::files
