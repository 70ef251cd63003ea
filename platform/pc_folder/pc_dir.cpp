// Where the emulated PC lives.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "pc_files.h"
#include "pelmora/host.h"
#include "pelmora/pc_folder.h"

namespace pelmora::pc {
namespace {

std::mutex dir_mutex;
std::string cached_dir;
int cached_fd = -1;
bool dir_ready = false;
std::string named_by;  // the setting of the program that named the folder; "": the environment
bool let_go = false;   // the folder is closed to this process

// $HOME, or the user's home as the password database has it when a program
// starts with no environment at all.
std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// The folder named for the PC; empty with *why set when none can be.
std::string choose_dir(std::string* why) {
    if (const char* env = std::getenv("PELMORA_PC_DIR"); env && *env) {
        if (env[0] == '/') return std::filesystem::path(env).lexically_normal().string();
        // Taken from the current folder, it would be another PC in each folder.
        std::error_code ec;
        std::string meant = std::filesystem::absolute(env, ec).lexically_normal().string();
        *why = "PELMORA_PC_DIR is '" + std::string(env) + "', a relative path, which would name another PC in each "
               "folder you stand in: name it from the root" + (ec ? "" : ", as PELMORA_PC_DIR=" + meant);
        return {};
    }
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && xdg[0] == '/') {
        state = xdg;
    } else if (std::string home = home_dir(); !home.empty()) {
        state = home + "/.local/state";
    } else {
        *why = "no folder for it: set " + files::folder_setting() + ", or HOME";
        return {};
    }
    return state + "/pelmora-pc";
}

// The folder held open once it is found safe, and its path with no link
// in it; -1 with *why set when it is not to be used.
int trusted_dir(std::string* path, std::string* why) {
    std::string chosen = choose_dir(why);
    if (chosen.empty()) {
        errno = ENOENT;
        return -1;
    }
    int fd = files::open_trusted_folder(chosen, path, why);
    if (fd >= 0) {
        *why = folder_problem(fd, *path, 1);
        if (why->empty()) return fd;
        close(fd);
        errno = EACCES;
    }
    if (!named_by.empty()) *why = named_by + " " + chosen + " is refused: " + *why;
    return -1;
}

void find_dir() {
    if (dir_ready) return;
    std::string why;
    cached_fd = trusted_dir(&cached_dir, &why);
    dir_ready = cached_fd >= 0;
    if (!dir_ready) {
        int saved = errno;
        cached_dir.clear();
        report_unusable(why);
        errno = saved;
    }
}

}  // namespace

const std::string& dir() {
    std::lock_guard<std::mutex> guard(dir_mutex);
    find_dir();
    return cached_dir;
}

int dir_fd() {
    std::lock_guard<std::mutex> guard(dir_mutex);
    if (let_go) {
        errno = EACCES;
        return -1;
    }
    find_dir();
    return cached_fd;
}

bool folder_let_go() {
    std::lock_guard<std::mutex> guard(dir_mutex);
    return let_go;
}

void let_go_of_folder() {
    std::lock_guard<std::mutex> guard(dir_mutex);
    find_dir();
    if (cached_fd >= 0) close(cached_fd);
    cached_fd = -1;
    let_go = true;
}

void forget_dir() {
    std::lock_guard<std::mutex> guard(dir_mutex);
    if (cached_fd >= 0) close(cached_fd);
    cached_fd = -1;
    dir_ready = false;
    cached_dir.clear();
}

void use_dir(const std::string& path, const std::string& setting) {
    forget_dir();
    std::lock_guard<std::mutex> guard(dir_mutex);
    named_by = setting;
    files::set_folder_setting(setting);
    setenv("PELMORA_PC_DIR", path.c_str(), 1);
}

}  // namespace pelmora::pc
