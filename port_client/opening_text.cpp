#include "port_client/opening_text.h"

#include <errno.h>
#include <sys/stat.h>

#include "pelmora/pc.h"
#include "pelmora/program_folders.h"
#include "pelmora/text.h"
#include "pelmora/windows_paths.h"
#include "port_client/system_text.h"

namespace pelmora::port_client {
namespace {

std::string text_or_code(DWORD code) {
    std::string text = system_text(code);
    return text.empty() ? "error " + std::to_string(code) : text::ansi_to_utf8(text);
}

// The host's folder of module.
std::string folder_of(HMODULE module) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    std::string host = paths::to_host(std::string(path, length < sizeof path ? length : 0));
    return host.substr(0, host.rfind('/') == std::string::npos ? 0 : host.rfind('/'));
}

}  // namespace

std::string search_folders() {
    const std::string &program = paths::program_dir(), &platform = paths::platform_dir();
    return platform.empty() || platform == program ? program : program + " and " + platform;
}

std::string library_not_loaded(DWORD code, const std::string& folders) {
    return "varezede.dll, the port access library, cannot be loaded from " + folders + " (" + text_or_code(code) +
           "); port access was not taken: install the programs again";
}

std::string access_not_taken(LONG code, DWORD system_code, const std::string& system_text, bool limited,
                             const std::string& folders) {
    const std::string limited_fix = limited ? ": the PC's user is limited, and may not; pelmora-pc user admin" : "";
    std::string what;
    switch (code) {
        case 101:
            what = system_code == ERROR_MOD_NOT_FOUND
                       ? "the port address resolver Tovelan.dll is missing: it is looked for in " + folders +
                             ", and is not there; install the programs again"
                       : "the port address resolver Tovelan.dll cannot be loaded: " + system_text + " (from " + folders +
                             "); install the programs again";
            break;
        case 102: what = "Tovelan.dll has no DllRegisterServer"; break;
        case 103: what = "the port address resolver Tovelan.dll cannot be registered" + limited_fix; break;
        case 1: what = "the service control manager cannot be opened: " + system_text + limited_fix; break;
        case 1072:
            what = "the service Giveio.sys is marked for deletion, and goes when it stops: pelmora-pc reboot, or run "
                   "again when its last client has ended";
            break;
        case 2: what = "the Giveio service is not installed" + limited_fix; break;
        case ERROR_REGISTRY_CORRUPT:
            what = "the PC's registry, " + pc::dir() + "/registry.db, cannot be read: it is left as it is; to start "
                   "afresh, move it away (with any -wal and -shm files beside it), or name another PC folder with "
                   "PELMORA_PC_DIR";
            break;
        default: what = "UnLock_ failed with error " + std::to_string(code) + limited_fix; break;
    }
    return "port access was not taken: " + what + " (UnLock_, error " + std::to_string(code) + ")";
}

std::string driver_trouble(const std::string& folder) {
    if (folder.empty()) return {};
    const std::string path = folder + "/Giveio.sys";
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "the driver Giveio.sys is missing from " + folder +
                                     ", where it must lie beside varezede.dll; install the programs again"
                               : std::string();
    std::string problem = pc::driver_refusal(path);
    return problem.empty() ? std::string() : "the driver " + path + " is not loaded: " + problem;
}

std::string device_not_opened(const std::string& system_text, const std::string& driver_trouble) {
    if (!driver_trouble.empty())
        return "port access was not taken: the device \\\\.\\giveio cannot be opened, since " + driver_trouble;
    return "port access was not taken: the device \\\\.\\giveio cannot be opened: " + system_text;
}

std::string opening_failed(const Lpt1Opening& opening, HMODULE library) {
    const std::string cause = text_or_code(opening.system_code);
    if (opening.outcome == Lpt1Opening::Outcome::DeviceNotOpened)
        return device_not_opened(cause, driver_trouble(library ? folder_of(library) : std::string()));
    return access_not_taken(opening.library_code, opening.system_code, cause,
                            pc::user_kind() == pc::UserKind::Limited, search_folders());
}

}  // namespace pelmora::port_client
