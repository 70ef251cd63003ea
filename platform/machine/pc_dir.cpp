// Where the emulated PC lives.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"
#include "pc_internal.h"

namespace pelmora::pc {
namespace {

std::mutex dir_mutex;
std::string cached_dir;
bool dir_ready = false;

std::string choose_dir() {
    if (const char* env = std::getenv("PELMORA_PC_DIR"); env && *env)
        return std::filesystem::absolute(env).lexically_normal().string();
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        state = std::string(home) + "/.local/state";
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
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace

const std::string& dir() {
    std::lock_guard<std::mutex> guard(dir_mutex);
    if (!dir_ready) {
        std::string chosen = choose_dir();
        if (!chosen.empty() && make_private_dir(chosen)) {
            cached_dir = chosen;
            dir_ready = true;
        } else {
            cached_dir.clear();
            if (chosen.empty()) errno = ENOENT;
        }
    }
    return cached_dir;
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
}

}  // namespace pelmora::pc
