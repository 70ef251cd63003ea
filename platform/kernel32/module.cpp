// Modules: libraries loaded by file name, their entry points and file names.
// A bare name is looked for in the program's folder, then in the platform
// library's folder, and never in the current directory.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kernel32.h"
#include "pelmora/program_folders.h"
#include "pelmora/windows_paths.h"
#include "pelmora/text.h"

namespace {

constexpr DWORD kDllProcessDetach = 0;
constexpr DWORD kDllProcessAttach = 1;
constexpr DWORD kErrorDllInitFailed = 1114;

using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

struct Module {
    void* dl = nullptr;
    std::string host_path;
    unsigned references = 0;
};

std::recursive_mutex modules_mutex;
std::map<uintptr_t, Module>& modules() {
    static auto* map = new std::map<uintptr_t, Module>;
    return *map;
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string find_library(const std::string& name) {
    if (!name.empty() && name[0] == '/') return is_file(name) ? name : std::string();
    for (const std::string* dir : {&pelmora::paths::program_dir(), &pelmora::paths::platform_dir()}) {
        if (dir->empty()) continue;
        std::string candidate = *dir + "/" + name;
        if (is_file(candidate)) return candidate;
    }
    return {};
}

uintptr_t base_of(void* dl) {
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
    return static_cast<uintptr_t>(map->l_addr);
}

DWORD error_from_dlerror(const char* message) {
    std::string text = message ? message : "";
    if (text.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
    if (text.find("cannot open shared object") != std::string::npos) return ERROR_MOD_NOT_FOUND;
    return ERROR_BAD_EXE_FORMAT;
}

}  // namespace

HMODULE WINAPI LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags) {
    if (!file_name || file || (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = find_library(pelmora::paths::to_host(file_name));
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(modules_mutex);
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        SetLastError(error_from_dlerror(dlerror()));
        return nullptr;
    }
    uintptr_t base = base_of(dl);
    Module& module = modules()[base];
    module.dl = dl;
    module.host_path = path;
    if (++module.references == 1) {
        auto dll_main = reinterpret_cast<DllMainProc>(dlsym(dl, "DllMain"));
        if (dll_main && !dll_main(reinterpret_cast<HINSTANCE>(base), kDllProcessAttach, nullptr)) {
            modules().erase(base);
            dlclose(dl);
            SetLastError(kErrorDllInitFailed);
            return nullptr;
        }
    } else {
        dlclose(dl);  // one dlopen reference a module is enough
    }
    return reinterpret_cast<HMODULE>(base);
}

HMODULE WINAPI LoadLibraryA(LPCSTR file_name) { return LoadLibraryExA(file_name, nullptr, 0); }

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name) {
    std::lock_guard<std::recursive_mutex> guard(modules_mutex);
    auto it = modules().find(reinterpret_cast<uintptr_t>(module));
    if (it == modules().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Entries are found by name; an ordinal (a value below 0x10000) has none.
    if (!proc_name || reinterpret_cast<uintptr_t>(proc_name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(it->second.dl, proc_name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    std::lock_guard<std::recursive_mutex> guard(modules_mutex);
    auto it = modules().find(reinterpret_cast<uintptr_t>(module));
    if (it == modules().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--it->second.references == 0) {
        void* dl = it->second.dl;
        auto dll_main = reinterpret_cast<DllMainProc>(dlsym(dl, "DllMain"));
        if (dll_main) dll_main(reinterpret_cast<HINSTANCE>(module), kDllProcessDetach, nullptr);
        modules().erase(it);
        dlclose(dl);
    }
    return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
    std::string host_path;
    if (!module) {
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) host_path.assign(buffer, n);
    } else {
        std::lock_guard<std::recursive_mutex> guard(modules_mutex);
        auto it = modules().find(reinterpret_cast<uintptr_t>(module));
        if (it != modules().end()) {
            host_path = it->second.host_path;
        } else {
            // A module the program was linked with, or one that loaded itself.
            Dl_info info{};
            link_map* map = nullptr;
            if (dladdr1(reinterpret_cast<void*>(module), &info, reinterpret_cast<void**>(&map),
                        RTLD_DL_LINKMAP) && map && map->l_addr == reinterpret_cast<uintptr_t>(module))
                host_path = map->l_name;
        }
    }
    if (host_path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path = pelmora::paths::to_windows(host_path);
    if (size == 0 || !file_name) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(file_name, path.data(), size - 1);
        file_name[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(file_name, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

HMODULE WINAPI GetModuleHandleA(LPCSTR module_name) {
    if (!module_name) {
        void* self = dlopen(nullptr, RTLD_NOW);
        uintptr_t base = self ? base_of(self) : 0;
        if (self) dlclose(self);
        return reinterpret_cast<HMODULE>(base);
    }
    std::string wanted = pelmora::text::fold_case(pelmora::paths::to_host(module_name));
    std::lock_guard<std::recursive_mutex> guard(modules_mutex);
    for (const auto& [base, module] : modules()) {
        std::string leaf = module.host_path.substr(module.host_path.rfind('/') + 1);
        if (pelmora::text::fold_case(leaf) == wanted ||
            pelmora::text::fold_case(module.host_path) == wanted)
            return reinterpret_cast<HMODULE>(base);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
