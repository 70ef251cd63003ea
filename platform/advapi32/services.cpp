// The service control manager. Services are kept as Windows keeps them,
// under HKLM\SYSTEM\CurrentControlSet\Services\<name>; which of them runs,
// and which is marked for deletion, lives with the PC's boot. Kernel
// drivers are the services it starts: it loads the driver's file and calls
// its entry, which creates the driver's devices.
#include "services.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "advapi32.h"
#include "kernel32.h"
#include "pelmora/devices.h"
#include "pelmora/host.h"
#include "pelmora/messages.h"
#include "pelmora/pc_folder.h"
#include "pelmora/pc_store.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"
#include "pelmora/windows_paths.h"

namespace pelmora::services {
namespace {

using registry::Key;

constexpr const char* kServicesPath = "SYSTEM\\CurrentControlSet\\Services";
constexpr DWORD kErrorGenFailure = 31;
// What a user who is not an administrator may ask of the manager and of a service.
constexpr DWORD kManagerReadAccess = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
constexpr DWORD kServiceReadAccess =
    SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE;

struct ScObject {
    bool manager;
    DWORD access;
    std::string name;  // a service's name as stored
};

std::mutex objects_mutex;
std::map<uintptr_t, ScObject>& objects() {
    static auto* map = new std::map<uintptr_t, ScObject>;
    return *map;
}
uintptr_t next_handle = 0x1000;

SC_HANDLE new_object(ScObject object) {
    std::lock_guard<std::mutex> guard(objects_mutex);
    uintptr_t value = next_handle;
    next_handle += 4;
    objects().emplace(value, std::move(object));
    return reinterpret_cast<SC_HANDLE>(value);
}

bool find_object(SC_HANDLE handle, bool manager, ScObject* out) {
    std::lock_guard<std::mutex> guard(objects_mutex);
    auto it = objects().find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects().end() || it->second.manager != manager) return false;
    *out = it->second;
    return true;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

SC_HANDLE fail_handle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

std::string folded(const std::string& name) { return text::fold_case(name); }
std::string running_setting(const std::string& name) { return "service.running." + folded(name); }
std::string deleting_setting(const std::string& name) { return "service.deleting." + folded(name); }

bool is_running(const std::string& name) { return pc::setting(running_setting(name)) == pc::boot_id(); }
bool is_marked(const std::string& name) { return pc::setting(deleting_setting(name)).has_value(); }

LONG services_key(Key* key) {
    Key machine;
    LONG status = registry::root_key(registry::Root::LocalMachine, &machine);
    return status == ERROR_SUCCESS ? registry::create_key(machine, kServicesPath, key) : status;
}

LONG service_key(const std::string& name, Key* key, std::string* stored_name = nullptr) {
    Key services;
    LONG status = services_key(&services);
    if (status == ERROR_SUCCESS) status = registry::open_key(services, name, key);
    if (status == ERROR_SUCCESS && stored_name) {
        std::string full;
        registry::key_full_name(*key, &full);
        *stored_name = full.substr(full.rfind('\\') + 1);
    }
    return status;
}

DWORD dword_value(const Key& key, const char* name, DWORD otherwise) {
    DWORD type = 0;
    std::string data;
    if (registry::query_value(key, name, &type, &data) != ERROR_SUCCESS || type != REG_DWORD || data.size() != 4)
        return otherwise;
    return static_cast<DWORD>(static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8 |
                              static_cast<uint8_t>(data[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24);
}

std::string string_value(const Key& key, const char* name) {
    DWORD type = 0;
    std::string data;
    if (registry::query_value(key, name, &type, &data) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    std::u16string s = text::from_utf16le_bytes(data);
    if (auto nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
    return text::from_utf16(s, CP_UTF8);
}

LONG set_dword(const Key& key, const char* name, DWORD value) {
    return registry::set_value(key, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4));
}

LONG set_string(const Key& key, const char* name, DWORD type, const std::string& utf8) {
    return registry::set_value(key, name, type, text::utf16le_bytes(text::to_utf16(utf8, CP_UTF8) + u'\0'));
}

// A driver's file as the host has it: "\??\" and a drive letter dropped.
std::string driver_host_path(const std::string& image_path_utf8) {
    std::string path = image_path_utf8;
    if (path.rfind("\\??\\", 0) == 0) path.erase(0, 4);
    return paths::to_host(text::utf8_to_ansi(path));
}

// Whether the folder held as fd, or one in it down to depth levels, holds
// the file st describes, by any name.
bool holds_file(int fd, const struct stat& st, int depth) {
    int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listed < 0 ? nullptr : fdopendir(listed);
    if (!folder) {
        if (listed >= 0) close(listed);
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat seen;
        if (fstatat(dirfd(folder), entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
        found = seen.st_dev == st.st_dev && seen.st_ino == st.st_ino;
        if (!found && S_ISDIR(seen.st_mode) && depth > 0) {
            int inner = openat(dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                found = holds_file(inner, st, depth - 1);
                close(inner);
            }
        }
        if (found) break;
    }
    closedir(folder);
    return found;
}

// The PC folder's files hold its state, which its programs write: none of
// them is ever a driver, by its name or by another way to the same file.
bool of_the_pc_folder(const std::string& real, const struct stat& st) {
    const std::string& folder = pc::dir();
    if (folder.empty()) return false;
    return real.rfind(folder + "/", 0) == 0 || holds_file(pc::dir_fd(), st, 1);
}

// A driver runs with the rights of whoever starts it: its file is loaded
// only when it is the user's or root's and no one else may change it, nor
// the folders it lies in, and when it is no file of the PC folder. The file
// checked is the file loaded, through its descriptor; *problem says why one
// is not to be trusted.
DWORD check_driver(const std::string& path, int* fd, struct stat* st, std::string* problem) {
    std::string real;
    *fd = path.empty() ? -1 : files::open_trusted_file(path, pc::driver_file_fix(path), &real, problem);
    if (*fd < 0) {
        if (path.empty() || errno == ENOENT || errno == ENOTDIR || errno == EINVAL) return ERROR_FILE_NOT_FOUND;
        if (errno != EACCES || problem->empty()) return ERROR_ACCESS_DENIED;
    } else if (fstat(*fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(*fd);
        return ERROR_BAD_EXE_FORMAT;
    } else {
        *problem = pc::driver_file_problem(path, *st);
        if (problem->empty() && of_the_pc_folder(real, *st))
            *problem = "it is a file of the PC folder " + pc::dir() + ", which holds the PC's state and never a driver";
    }
    if (problem->empty()) return ERROR_SUCCESS;
    if (*fd >= 0) close(*fd);
    *fd = -1;
    return ERROR_INVALID_IMAGE_HASH;
}

DWORD open_trusted_driver(const std::string& path, int* fd, struct stat* st) {
    std::string problem;
    DWORD checked = check_driver(path, fd, st, &problem);
    if (checked == ERROR_INVALID_IMAGE_HASH)
        messages::say(messages::Severity::Error, "the driver " + path + " is not loaded: " + problem);
    return checked;
}

// A driver started here stays loaded here until it stops, as Windows keeps
// a running driver in memory: its unload then runs in the image its entry
// ran in, and the file is not loaded a second time. A stop in another
// process loads the file afresh.
struct LoadedDriver {
    dev_t device;
    ino_t inode;
    void* image;
};
std::mutex drivers_mutex;
std::map<std::string, LoadedDriver>& loaded_drivers() {  // by folded service name
    static auto* map = new std::map<std::string, LoadedDriver>;
    return *map;
}

// The image a start or stop of the named service runs: the one kept for it,
// when the service's file is still the file it was loaded from, or the file
// loaded now. Null when the file cannot be trusted or loaded (*error why).
LoadedDriver load_driver(const Key& key, const std::string& name, DWORD* error) {
    int fd;
    struct stat st;
    *error = open_trusted_driver(driver_host_path(string_value(key, "ImagePath")), &fd, &st);
    if (*error != ERROR_SUCCESS) return {0, 0, nullptr};
    LoadedDriver driver{st.st_dev, st.st_ino, nullptr};
    {
        std::lock_guard<std::mutex> guard(drivers_mutex);
        auto kept = loaded_drivers().find(folded(name));
        if (kept != loaded_drivers().end() && kept->second.device == st.st_dev && kept->second.inode == st.st_ino)
            driver.image = kept->second.image;
    }
    if (!driver.image) driver.image = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    close(fd);
    if (!driver.image) *error = ERROR_BAD_EXE_FORMAT;
    return driver;
}

// The image no longer kept for the service, and unloaded unless it is `keep`.
void drop_driver(const std::string& name, void* keep = nullptr) {
    std::lock_guard<std::mutex> guard(drivers_mutex);
    auto kept = loaded_drivers().find(folded(name));
    if (kept == loaded_drivers().end()) return;
    if (kept->second.image != keep) dlclose(kept->second.image);
    loaded_drivers().erase(kept);
}

// Runs the driver's entry; gives a Win32 code. The image stays loaded, to
// be kept once the start is recorded, or unloaded by its caller.
DWORD start_driver(const Key& key, const std::string& name, LoadedDriver* driver) {
    // Not running, so what is kept for it is from an earlier boot or PC:
    // the entry runs in the file loaded now. The loader hands back an image
    // it already has for the same file, as Windows loads a driver once.
    drop_driver(name);
    DWORD result;
    *driver = load_driver(key, name, &result);
    if (!driver->image) return result;
    auto entry = reinterpret_cast<PelmoraDriverEntry>(dlsym(driver->image, "DriverEntry"));
    NTSTATUS status = entry ? entry(kernel::driver_services()) : STATUS_UNSUCCESSFUL;
    if (!entry) result = ERROR_BAD_EXE_FORMAT;
    else if (status == STATUS_OBJECT_NAME_COLLISION) result = ERROR_ALREADY_EXISTS;
    else if (status != STATUS_SUCCESS) result = kErrorGenFailure;
    if (result != ERROR_SUCCESS) dlclose(driver->image);
    return result;
}

// Runs the driver's unload, if its file can be had, and unloads its image.
void stop_driver(const Key& key, const std::string& name) {
    DWORD error;
    LoadedDriver driver = load_driver(key, name, &error);
    if (driver.image) {
        if (auto unload = reinterpret_cast<PelmoraDriverUnload>(dlsym(driver.image, "DriverUnload")))
            unload(kernel::driver_services());
    }
    drop_driver(name, driver.image);
    if (driver.image) dlclose(driver.image);
}

void fill_status(const Key& key, const std::string& name, LPSERVICE_STATUS status) {
    bool running = is_running(name);
    *status = SERVICE_STATUS{};
    status->dwServiceType = dword_value(key, "Type", SERVICE_KERNEL_DRIVER);
    status->dwCurrentState = running ? SERVICE_RUNNING : SERVICE_STOPPED;
    status->dwControlsAccepted = running ? SERVICE_ACCEPT_STOP : 0;
}

bool valid_name(const char* name) {
    if (!name || !*name || std::strlen(name) > 256) return false;
    return std::strchr(name, '\\') == nullptr && std::strchr(name, '/') == nullptr;
}

// Another service that has this name or display name.
bool name_taken(const std::string& display) {
    Key services;
    std::vector<std::string> names;
    if (services_key(&services) != ERROR_SUCCESS || registry::list_subkeys(services, &names) != ERROR_SUCCESS) return false;
    for (const auto& n : names) {
        Key k;
        if (folded(n) == folded(display)) return true;
        if (registry::open_key(services, n, &k) == ERROR_SUCCESS && folded(string_value(k, "DisplayName")) == folded(display))
            return true;
    }
    return false;
}

}  // namespace

std::string driver_refusal(const std::string& host_path) {
    int fd;
    struct stat st;
    std::string problem;
    DWORD checked = check_driver(host_path, &fd, &st, &problem);
    if (checked == ERROR_SUCCESS) close(fd);
    return checked == ERROR_INVALID_IMAGE_HASH ? problem : std::string();
}

LONG remove_marked_services() {
    for (const auto& [setting, name] : pc::settings_with_prefix("service.deleting.")) {
        Key key;
        if (service_key(name, &key) == ERROR_SUCCESS) registry::delete_tree(key);
        pc::erase_setting(setting);
    }
    for (const auto& [setting, boot] : pc::settings_with_prefix("service.running.")) pc::erase_setting(setting);
    for (const auto& [setting, device] : pc::settings_with_prefix("device.")) pc::erase_setting(setting);
    return ERROR_SUCCESS;
}

}  // namespace pelmora::services

using namespace pelmora::services;
using pelmora::registry::Key;

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machine_name, LPCSTR database_name, DWORD desired_access) {
    if (machine_name && *machine_name) return fail_handle(RPC_S_SERVER_UNAVAILABLE);
    if (database_name && strcasecmp(database_name, "ServicesActive") != 0)
        return fail_handle(strcasecmp(database_name, "ServicesFailed") == 0 ? ERROR_ACCESS_DENIED
                                                                              : ERROR_DATABASE_DOES_NOT_EXIST);
    if (pelmora::pc::rights_limited() && (desired_access & ~kManagerReadAccess & 0xFFFF))
        return fail_handle(ERROR_ACCESS_DENIED);
    DWORD access = desired_access == SC_MANAGER_ALL_ACCESS ? 0xFFFF : desired_access;
    return new_object(ScObject{true, access | SC_MANAGER_CONNECT, ""});
}

SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR service_name, LPCSTR display_name, DWORD desired_access,
                                DWORD service_type, DWORD start_type, DWORD error_control, LPCSTR binary_path_name,
                                LPCSTR load_order_group, LPDWORD tag_id, LPCSTR dependencies,
                                LPCSTR service_start_name, LPCSTR password) {
    (void)tag_id;
    (void)dependencies;
    (void)password;
    ScObject m;
    if (!find_object(manager, true, &m)) return fail_handle(ERROR_INVALID_HANDLE);
    if (!(m.access & SC_MANAGER_CREATE_SERVICE)) return fail_handle(ERROR_ACCESS_DENIED);
    if (!valid_name(service_name)) return fail_handle(ERROR_INVALID_NAME);
    bool driver = service_type == SERVICE_KERNEL_DRIVER || service_type == SERVICE_FILE_SYSTEM_DRIVER;
    bool win32 = service_type == SERVICE_WIN32_OWN_PROCESS || service_type == SERVICE_WIN32_SHARE_PROCESS;
    if (!binary_path_name || !*binary_path_name || (!driver && !win32) || start_type > SERVICE_DISABLED ||
        (!driver && start_type < SERVICE_AUTO_START) || error_control > 3 || (driver && service_start_name && *service_start_name))
        return fail_handle(ERROR_INVALID_PARAMETER);
    std::string name = pelmora::text::ansi_to_utf8(service_name);
    std::string display = display_name && *display_name ? pelmora::text::ansi_to_utf8(display_name) : name;
    Key key;
    if (service_key(name, &key) == ERROR_SUCCESS)
        return fail_handle(is_marked(name) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    if (name_taken(display)) return fail_handle(ERROR_DUPLICATE_SERVICE_NAME);

    pelmora::registry::Transaction transaction;
    Key services;
    LONG status = transaction.status();
    if (status == ERROR_SUCCESS) status = services_key(&services);
    if (status == ERROR_SUCCESS) status = pelmora::registry::create_key(services, name, &key);
    if (status == ERROR_SUCCESS) status = set_dword(key, "Type", service_type);
    if (status == ERROR_SUCCESS) status = set_dword(key, "Start", start_type);
    if (status == ERROR_SUCCESS) status = set_dword(key, "ErrorControl", error_control);
    if (status == ERROR_SUCCESS) status = set_string(key, "ImagePath", REG_EXPAND_SZ, pelmora::text::ansi_to_utf8(binary_path_name));
    if (status == ERROR_SUCCESS) status = set_string(key, "DisplayName", REG_SZ, display);
    if (status == ERROR_SUCCESS && load_order_group && *load_order_group)
        status = set_string(key, "Group", REG_SZ, pelmora::text::ansi_to_utf8(load_order_group));
    if (status == ERROR_SUCCESS) status = transaction.commit();
    if (status != ERROR_SUCCESS) return fail_handle(static_cast<DWORD>(status));
    return new_object(ScObject{false, desired_access, name});
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR service_name, DWORD desired_access) {
    ScObject m;
    if (!find_object(manager, true, &m)) return fail_handle(ERROR_INVALID_HANDLE);
    if (!service_name || !*service_name) return fail_handle(ERROR_INVALID_NAME);
    Key key;
    std::string stored;
    if (service_key(pelmora::text::ansi_to_utf8(service_name), &key, &stored) != ERROR_SUCCESS)
        return fail_handle(ERROR_SERVICE_DOES_NOT_EXIST);
    if (pelmora::pc::rights_limited() && (desired_access & ~kServiceReadAccess & 0xFFFF))
        return fail_handle(ERROR_ACCESS_DENIED);
    return new_object(ScObject{false, desired_access, stored});
}

BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
    (void)argc;
    (void)argv;
    ScObject s;
    if (!find_object(service, false, &s)) return fail(ERROR_INVALID_HANDLE);
    if (!(s.access & SERVICE_START)) return fail(ERROR_ACCESS_DENIED);
    Key key;
    if (service_key(s.name, &key) != ERROR_SUCCESS) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    if (is_marked(s.name)) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (is_running(s.name)) return fail(ERROR_SERVICE_ALREADY_RUNNING);
    if (dword_value(key, "Start", SERVICE_DEMAND_START) == SERVICE_DISABLED) return fail(ERROR_SERVICE_DISABLED);
    DWORD type = dword_value(key, "Type", 0);
    // Only drivers run here; a service process never answers the start.
    if (type != SERVICE_KERNEL_DRIVER && type != SERVICE_FILE_SYSTEM_DRIVER) return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    // The driver's device and the service's state, one write that others
    // see whole or not at all.
    pelmora::registry::Transaction transaction;
    if (transaction.status() != ERROR_SUCCESS) return fail(static_cast<DWORD>(transaction.status()));
    LoadedDriver driver;
    DWORD result = start_driver(key, s.name, &driver);
    if (result != ERROR_SUCCESS) return fail(result);
    LONG status = pelmora::pc::set_setting(running_setting(s.name), pelmora::pc::boot_id());
    if (status == ERROR_SUCCESS) status = transaction.commit();
    if (status != ERROR_SUCCESS) {
        dlclose(driver.image);
        return fail(static_cast<DWORD>(status));
    }
    std::lock_guard<std::mutex> guard(drivers_mutex);
    loaded_drivers()[folded(s.name)] = driver;
    return TRUE;
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    ScObject s;
    if (!find_object(service, false, &s)) return fail(ERROR_INVALID_HANDLE);
    if (!status) return fail(ERROR_INVALID_PARAMETER);
    Key key;
    if (service_key(s.name, &key) != ERROR_SUCCESS) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    if (control == SERVICE_CONTROL_INTERROGATE) {
        if (!(s.access & SERVICE_INTERROGATE)) return fail(ERROR_ACCESS_DENIED);
        if (!is_running(s.name)) return fail(ERROR_SERVICE_NOT_ACTIVE);
        fill_status(key, s.name, status);
        return TRUE;
    }
    if (control != SERVICE_CONTROL_STOP) return fail(ERROR_INVALID_SERVICE_CONTROL);
    if (!(s.access & SERVICE_STOP)) return fail(ERROR_ACCESS_DENIED);
    if (!is_running(s.name)) return fail(ERROR_SERVICE_NOT_ACTIVE);
    // The driver's device goes with the service's state, or neither does:
    // a stop that cannot be recorded leaves the driver running, and says so.
    pelmora::registry::Transaction transaction;
    if (transaction.status() != ERROR_SUCCESS) return fail(static_cast<DWORD>(transaction.status()));
    stop_driver(key, s.name);
    LONG result = pelmora::pc::erase_setting(running_setting(s.name));
    SERVICE_STATUS stopped;
    fill_status(key, s.name, &stopped);
    // A service marked for deletion goes once it has stopped.
    if (result == ERROR_SUCCESS && is_marked(s.name)) {
        result = pelmora::registry::delete_tree(key);
        if (result == ERROR_SUCCESS) result = pelmora::pc::erase_setting(deleting_setting(s.name));
    }
    if (result == ERROR_SUCCESS) result = transaction.commit();
    if (result != ERROR_SUCCESS) return fail(static_cast<DWORD>(result));
    *status = stopped;
    return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    ScObject s;
    if (!find_object(service, false, &s)) return fail(ERROR_INVALID_HANDLE);
    if (!status) return fail(ERROR_INVALID_PARAMETER);
    if (!(s.access & SERVICE_QUERY_STATUS)) return fail(ERROR_ACCESS_DENIED);
    Key key;
    if (service_key(s.name, &key) != ERROR_SUCCESS) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    fill_status(key, s.name, status);
    return TRUE;
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
    ScObject s;
    if (!find_object(service, false, &s)) return fail(ERROR_INVALID_HANDLE);
    if (!(s.access & DELETE)) return fail(ERROR_ACCESS_DENIED);
    Key key;
    if (service_key(s.name, &key) != ERROR_SUCCESS) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    if (is_marked(s.name)) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (is_running(s.name)) {
        LONG status = pelmora::pc::set_setting(deleting_setting(s.name), s.name);
        return status == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(status));
    }
    LONG status = pelmora::registry::delete_tree(key);
    return status == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(status));
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
    std::lock_guard<std::mutex> guard(objects_mutex);
    if (objects().erase(reinterpret_cast<uintptr_t>(handle)) == 0) return fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
