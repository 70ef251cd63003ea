// Taking and giving back port access: the giveio driver installed as a
// service while clients work, and the list of live client instances (a
// named mutex and a Play_List key each) that tells which client is last.
//
// What the clients share (the instances, the resolver's registration, the
// service, Zodivaz_Existuje) is changed only under one machine-wide lock,
// so that "am I the first, am I the last, and what goes" is never decided
// by two clients at once.
#include <cstdio>
#include <cstring>
#include <string>

#include "exports.h"
#include "library_state.h"

namespace pelmora::varezede {
namespace {

constexpr const char* kServiceName = "Giveio.sys";
constexpr const char* kClientsLockName = "velnorik_lock";
// A key name is at most 255 characters, of up to two bytes each in the ANSI code page.
constexpr DWORD kKeyNameBytes = 2 * 255 + 1;
SC_HANDLE Service_Manager = nullptr;
std::string Instance_Name;

// The code of a platform call that failed; never 0, which would read as success.
DWORD failure_code() {
    DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE;
}

// Held while UnLock_ or Lock_ works on what the clients share. A client that
// died holding it leaves it abandoned, which hands it on all the same. When
// it cannot be had, nothing shared may be touched: error() says why.
class ClientsLock {
public:
    ClientsLock() : handle_(CreateMutexA(nullptr, FALSE, kClientsLockName)) {
        if (!handle_) {
            error_ = failure_code();
            return;
        }
        DWORD waited = WaitForSingleObject(handle_, INFINITE);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) held_ = true;
        else error_ = failure_code();
    }
    ~ClientsLock() {
        if (held_) ReleaseMutex(handle_);
        if (handle_) CloseHandle(handle_);
    }
    ClientsLock(const ClientsLock&) = delete;
    ClientsLock& operator=(const ClientsLock&) = delete;
    DWORD error() const { return error_; }

private:
    HANDLE handle_;
    bool held_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

std::string build_instance_name(unsigned counter) {
    char name[256];
    std::snprintf(name, sizeof name, "velnorik_%x_%lx", counter,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(Module_Handle)));
    return name;
}

void drop_instance_mutex() {
    ReleaseMutex(Instance_Mutex);
    CloseHandle(Instance_Mutex);
    Instance_Mutex = nullptr;
    Instance_Name.clear();
}

// 0, or the code of why this client could not be registered: then it has
// no instance, for an instance that others cannot see would let them take
// this client for gone.
DWORD register_instance() {
    unsigned counter = 1;
    std::string name = build_instance_name(counter);
    Instance_Mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    while (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (Instance_Mutex) CloseHandle(Instance_Mutex);
        name = build_instance_name(++counter);
        Instance_Mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    }
    if (!Instance_Mutex) return failure_code();
    Instance_Name = name;
    HKEY key;
    LONG status = RegCreateKeyA(HKEY_CURRENT_USER, (std::string(kPlayListKey) + "\\" + name).c_str(), &key);
    if (status != ERROR_SUCCESS) {
        drop_instance_mutex();
        return static_cast<DWORD>(status);
    }
    RegCloseKey(key);
    return ERROR_SUCCESS;
}

enum class DeadEntries { Kept, Deleted };

// The number of live Play_List entries but this client's own; the dead ones
// deleted when asked. An entry that cannot be read counts as live: nothing
// is removed on a guess.
LONG live_instances(DeadEntries dead) {
    HKEY list;
    if (RegOpenKeyA(HKEY_CURRENT_USER, kPlayListKey, &list) != ERROR_SUCCESS) return 0;
    DWORD index = 0;
    LONG others = 0;
    while (true) {
        char name[kKeyNameBytes];
        DWORD size = sizeof name;
        LONG status = RegEnumKeyExA(list, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            ++others;
            break;
        }
        HANDLE test = CreateMutexA(nullptr, TRUE, name);
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            // Nobody holds it: the client is gone.
            if (test) {
                ReleaseMutex(test);
                CloseHandle(test);
            }
            if (dead == DeadEntries::Deleted && RegDeleteKeyA(list, name) == ERROR_SUCCESS) {
                index = 0;
                others = 0;
            } else {
                ++index;
            }
        } else {
            if (test) CloseHandle(test);
            if (Instance_Mutex == nullptr || Instance_Name != name) ++others;
            ++index;
        }
    }
    RegCloseKey(list);
    return others;
}

LONG release_instance() {
    if (Instance_Mutex) drop_instance_mutex();
    return live_instances(DeadEntries::Deleted);
}

void write_zodivaz(BYTE value) {
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, kTovelanKey, &key) != ERROR_SUCCESS) return;
    RegSetValueExA(key, "Zodivaz_Existuje", 0, REG_BINARY, &value, 1);
    RegCloseKey(key);
}

// The byte of Zodivaz_Existuje when it is stored as its format has it
// (REG_BINARY, one byte); -1 for anything else.
int zodivaz_byte() {
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, kTovelanKey, &key) != ERROR_SUCCESS) return -1;
    DWORD type = 0, size = 0;
    int byte = -1;
    RegQueryValueExA(key, "Zodivaz_Existuje", nullptr, &type, nullptr, &size);
    if (type == REG_BINARY) {
        BYTE data[16];
        size = sizeof data;
        if (RegQueryValueExA(key, "Zodivaz_Existuje", nullptr, &type, data, &size) == ERROR_SUCCESS && size == 1)
            byte = data[0];
    }
    RegCloseKey(key);
    return byte;
}

DWORD create_service(const std::string& driver_file, const char* name) {
    SC_HANDLE service = CreateServiceA(Service_Manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, driver_file.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    if (!service) return GetLastError();
    CloseServiceHandle(service);
    return 0;
}

// Opens the service and does one thing to it; the code of what failed.
template <typename Act>
DWORD with_service(const char* name, Act act) {
    SC_HANDLE service = OpenServiceA(Service_Manager, name, SERVICE_ALL_ACCESS);
    if (!service) return GetLastError();
    DWORD code = act(service) ? 0 : GetLastError();
    CloseServiceHandle(service);
    return code;
}

// Whether the service is there; what cannot be told counts as there.
bool service_present(const char* name) {
    SC_HANDLE service = OpenServiceA(Service_Manager, name, SERVICE_QUERY_STATUS);
    if (!service) return GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
    CloseServiceHandle(service);
    return true;
}

DWORD start_service(const char* name) {
    return with_service(name, [](SC_HANDLE s) { return StartServiceA(s, 0, nullptr); });
}
DWORD stop_service(const char* name) {
    return with_service(name, [](SC_HANDLE s) {
        SERVICE_STATUS status;
        return ControlService(s, SERVICE_CONTROL_STOP, &status);
    });
}
DWORD delete_service(const char* name) {
    return with_service(name, [](SC_HANDLE s) { return DeleteService(s); });
}

void close_service_manager() {
    if (Service_Manager) CloseServiceHandle(Service_Manager);
    Service_Manager = nullptr;
}

LONG fail(DWORD code) {
    Last_Error = static_cast<LONG>(code);
    return -1;
}

LONG unlock() {
    Last_Error = 0;
    ClientsLock clients;
    if (clients.error()) return fail(clients.error());
    if (DWORD code = register_instance()) return fail(code);
    // Whether the service was there before is for the first of the clients
    // that work together to say, and stands until the last of them leaves:
    // one that joins them finds the service its fellows made. A value left by
    // clients that ended without Lock_ still speaks for the service they made.
    // It is written only once the service manager has told, so a client that
    // dies before that leaves nothing that could pass for an answer.
    bool says_what_was_there = live_instances(DeadEntries::Kept) == 0 && zodivaz_byte() < 0;
    auto note_present = [&] {
        if (says_what_was_there) write_zodivaz(1);
    };
    if (Dll_Register_Server("Tovelan.dll") == -1) {
        Last_Error += 100;
        return -1;
    }
    char path[256];
    DWORD length = GetModuleFileNameA(Module_Handle, path, sizeof path);
    std::string folder(path, length);
    folder = folder.substr(0, folder.rfind('\\') == std::string::npos ? 0 : folder.rfind('\\'));
    Service_Manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!Service_Manager) {
        Last_Error = 1;
        return -1;
    }
    if (says_what_was_there) write_zodivaz(service_present(kServiceName) ? 1 : 0);
    std::string driver_file = folder + "\\Giveio.sys";
    DWORD code = create_service(driver_file, kServiceName);
    if (code == ERROR_SERVICE_EXISTS) {
        note_present();
        Last_Error = ERROR_SERVICE_EXISTS;
    } else if (code == ERROR_SERVICE_MARKED_FOR_DELETE) {
        note_present();
        Last_Error = ERROR_SERVICE_MARKED_FOR_DELETE;
        close_service_manager();
        return -1;
    }
    // A foreign service "Giveio" that is there already is started instead.
    code = start_service("Giveio");
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) code = start_service(kServiceName);
    if (code == ERROR_ALREADY_EXISTS) {
        note_present();
        Last_Error = ERROR_ALREADY_EXISTS;
    } else if (code == ERROR_SERVICE_ALREADY_RUNNING) {
        note_present();
        Last_Error = ERROR_SERVICE_ALREADY_RUNNING;
    } else if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
        Last_Error = 2;
        close_service_manager();
        return -1;
    }
    close_service_manager();
    Device_Handle = CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return 0;
}

LONG lock() {
    Last_Error = 0;
    if (has_port_access()) CloseHandle(Device_Handle);
    Device_Handle = nullptr;
    forget_last_opening();
    ClientsLock clients;
    if (clients.error()) return fail(clients.error());
    // The resolver's server stays registered while another client works.
    bool last = live_instances(DeadEntries::Deleted) == 0;
    if (last && Dll_UnRegister_Server("Tovelan.dll") == -1) {
        Last_Error = 1;
        return -1;
    }
    Service_Manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!Service_Manager) {
        Last_Error = 2;
        return -1;
    }
    release_instance();
    if (last) {
        // Only a service that a client recorded as its own goes: without that
        // record it may be one that was there before any client.
        if (zodivaz_byte() == 0) {
            if (stop_service(kServiceName) != 0) Last_Error = 3;
            if (delete_service(kServiceName) != 0) Last_Error = 4;
        }
        HKEY key;
        if (RegOpenKeyA(HKEY_CURRENT_USER, kTovelanKey, &key) == ERROR_SUCCESS) {
            RegDeleteKeyA(key, "");  // itself and its values; not when it has subkeys
            RegCloseKey(key);
        }
    }
    close_service_manager();
    return 0;
}

}  // namespace
}  // namespace pelmora::varezede

LONG WINAPI UnLock_(void) { return pelmora::varezede::guard_export(-1, pelmora::varezede::unlock); }
LONG WINAPI Lock_(void) { return pelmora::varezede::guard_export(-1, pelmora::varezede::lock); }

LONG WINAPI Existuje_Zodivaz(void) {
    pelmora::varezede::Last_Error = 0;
    return pelmora::varezede::guard_export(0, [] { return pelmora::varezede::zodivaz_byte() == 1 ? 1 : 0; });
}
