#include "paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "pelmora/text.h"

namespace pelmora::paths {

std::string to_host(std::string_view windows_path_ansi) {
    std::string path = text::ansi_to_utf8(windows_path_ansi);
    if (path.size() >= 2 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0]))) path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string to_windows(std::string_view host_path) {
    std::string path = text::utf8_to_ansi(host_path);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

const std::string& program_dir() {
    static const std::string dir = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : exe.parent_path().string();
    }();
    return dir;
}

const std::string& platform_dir() {
    static const std::string dir = [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<const void*>(&to_host), &info) || !info.dli_fname) return std::string();
        std::error_code ec;
        auto path = std::filesystem::canonical(info.dli_fname, ec);
        return ec ? std::string() : path.parent_path().string();
    }();
    return dir;
}

}  // namespace pelmora::paths
