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

#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"
#include "../advapi32/sqlite_db.h"
#include "pc_internal.h"

namespace pelmora::pc {
namespace {

std::mutex dir_mutex;
std::string cached_dir;
bool dir_ready = false;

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

std::string choose_dir() {
    if (const char* env = std::getenv("PELMORA_PC_DIR"); env && *env)
        return std::filesystem::absolute(env).lexically_normal().string();
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && xdg[0] == '/') {
        state = xdg;
    } else if (std::string home = home_dir(); !home.empty()) {
        state = home + "/.local/state";
    } else {
        return {};
    }
    return state + "/pelmora-pc";
}

// mkdir -p, every folder it makes private to the user.
bool make_private_dir(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The folder by its real path, so that a link to it cannot be turned
// elsewhere once it has been checked; empty with *why set when it is not
// to be used.
std::string trusted_dir(std::string* why) {
    std::string chosen = choose_dir();
    if (chosen.empty()) {
        *why = "no folder for it: set PELMORA_PC_DIR, or HOME";
        errno = ENOENT;
        return {};
    }
    char* real = make_private_dir(chosen) ? realpath(chosen.c_str(), nullptr) : nullptr;
    if (!real) {
        int saved = errno;
        *why = chosen + ": " + std::strerror(saved);
        errno = saved;
        return {};
    }
    std::string path = real;
    std::free(real);
    *why = folder_problem(path);
    if (!why->empty()) {
        errno = EACCES;
        return {};
    }
    return path;
}

}  // namespace

const std::string& dir() {
    std::lock_guard<std::mutex> guard(dir_mutex);
    if (!dir_ready) {
        std::string why;
        cached_dir = trusted_dir(&why);
        dir_ready = !cached_dir.empty();
        if (!dir_ready) {
            int saved = errno;
            report_unusable(why);
            errno = saved;
        }
    }
    return cached_dir;
}

bool usable() {
    if (dir().empty()) return false;
    std::lock_guard<std::recursive_mutex> guard(registry::Database::lock());
    LONG error = ERROR_SUCCESS;
    return registry::Database::get(&error) != nullptr;
}

void reset_for_tests() {
    ports::reset_for_tests();
    registry::close_store();
    {
        std::lock_guard<std::mutex> guard(dir_mutex);
        dir_ready = false;
        cached_dir.clear();
    }
    text::reset_ansi_code_page();
    forget_cached_settings();
    forget_reports();
}

}  // namespace pelmora::pc
