/*
 * Works out each folder on its first call and keeps the answer for the process, even the empty
 * string that a failed lookup gives.
 */
#include "pelmora/program_folders.h"

#include <dlfcn.h>

#include <filesystem>

namespace pelmora::paths {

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
        // An address inside the library tells dladdr which loaded file to name; with links
        // resolved, /a/x.so pointing to /b/x.so gives /b.
        if (!dladdr(reinterpret_cast<const void*>(&program_dir), &info) || !info.dli_fname) return std::string();
        std::error_code ec;
        auto path = std::filesystem::canonical(info.dli_fname, ec);
        return ec ? std::string() : path.parent_path().string();
    }();
    return dir;
}

}  // namespace pelmora::paths
