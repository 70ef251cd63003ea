// Whether a path is a parallel port of the kernel's ppdev driver, and what
// keeps this user from it: each answer names the cause and the fix.
#include <fcntl.h>
#include <grp.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pelmora/ports.h"

namespace pelmora::ports {
namespace {

// The driver that holds a character major number now, from /proc/devices.
std::string character_driver(unsigned major) {
    std::ifstream devices("/proc/devices");
    std::string line;
    bool characters = false;
    while (std::getline(devices, line)) {
        if (line == "Character devices:") characters = true;
        else if (line.empty() || line.back() == ':') characters = false;
        else if (characters) {
            std::istringstream fields(line);
            unsigned number;
            std::string name;
            if (fields >> number >> name && number == major) return name;
        }
    }
    return "";
}

std::string group_name(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

// Why the file st describes, found at path, is no ppdev node; "" when it is one.
std::string node_refusal(const std::string& path, const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return path + " is no character device, so no parallel port (ppdev nodes are /dev/parportN)";
    if (major(st.st_rdev) != PP_MAJOR) {
        std::string driver = character_driver(major(st.st_rdev));
        return path + " is a device of another driver (major " + std::to_string(major(st.st_rdev)) +
               (driver.empty() ? "" : ", " + driver) + "), not a parallel port of ppdev (major " +
               std::to_string(PP_MAJOR) + ", /dev/parportN)";
    }
    return "";
}

}  // namespace

std::string ppdev_node_refusal(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return path + " does not exist (" + std::strerror(errno) +
               "); load the ppdev driver (modprobe ppdev) and see pelmora-pc ports detect";
    return node_refusal(path, st);
}

int open_ppdev_node(const std::string& path, int* error, std::string* why) {
    // What the path shows already is refused unopened: opening a terminal or
    // a tape drive does things of its own.
    if (std::string refusal = ppdev_node_refusal(path); !refusal.empty()) {
        *error = access(path.c_str(), F_OK) == 0 ? ENOTTY : ENOENT;
        *why = refusal;
        return -1;
    }
    // The path may have changed since: only the descriptor says what was
    // opened, and until it is checked nothing waits on it or takes it as a terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        std::string problem = ppdev_access_problem(path);
        *why = problem.empty() ? path + ": " + std::strerror(*error) : problem;
        return -1;
    }
    struct stat st;
    int flags = -1;
    if (fstat(fd, &st) != 0 || (flags = fcntl(fd, F_GETFL)) < 0) {
        *error = errno;
        *why = path + ": " + std::strerror(*error);
    } else if (std::string refusal = node_refusal(path, st); !refusal.empty()) {
        *error = ENOTTY;
        *why = refusal;
    } else if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = errno;
        *why = path + ": " + std::strerror(*error);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

std::string ppdev_access_problem(const std::string& path) {
    if (std::string refusal = ppdev_node_refusal(path); !refusal.empty()) return refusal;
    if (character_driver(PP_MAJOR) != "ppdev") return path + ": the ppdev driver is not loaded; load it with: modprobe ppdev";
    struct stat st;
    stat(path.c_str(), &st);
    std::string port = "/proc/sys/dev/parport/parport" + std::to_string(minor(st.st_rdev));
    if (access(port.c_str(), F_OK) != 0)
        return path + ": no parallel port sits behind it (the kernel knows no parport" +
               std::to_string(minor(st.st_rdev)) + "); see pelmora-pc ports detect";
    if (access(path.c_str(), R_OK | W_OK) != 0)
        return path + ": this user may not open it; add the user to its group " + group_name(st.st_gid) +
               " (usermod -aG " + group_name(st.st_gid) + " USER) and log in again";
    return "";
}

}  // namespace pelmora::ports
