// Taking and giving back port access: the giveio driver installed as a
// service while clients work, and the list of live client instances (a
// named mutex and a Play_List key each) that tells which client is last.
#include <cstdio>
#include <cstring>
#include <string>

#include "exports.h"
#include "library_state.h"

namespace varezede {
namespace {

constexpr const char* kServiceName = "Giveio.sys";
SC_HANDLE Service_Manager = nullptr;

std::string build_instance_name(unsigned counter) {
    char name[256];
    std::snprintf(name, sizeof name, "velnorik_%x_%lx", counter,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(Module_Handle)));
    return name;
}

void register_instance() {
    unsigned counter = 1;
    std::string name = build_instance_name(counter);
    Instance_Mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    while (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (Instance_Mutex) CloseHandle(Instance_Mutex);
        name = build_instance_name(++counter);
        Instance_Mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    }
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, (std::string(kPlayListKey) + "\\" + name).c_str(), &key) == ERROR_SUCCESS)
        RegCloseKey(key);
}

LONG prune_instances() {
    HKEY list;
    if (RegOpenKeyA(HKEY_CURRENT_USER, kPlayListKey, &list) != ERROR_SUCCESS) return 0;
    DWORD index = 0;
    while (true) {
        char name[256] = "";
        DWORD size = 255;
        RegEnumKeyExA(list, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (name[0] == '\0') break;
        HANDLE test = CreateMutexA(nullptr, TRUE, name);
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            // Nobody holds it: the client is gone.
            if (test) {
                ReleaseMutex(test);
                CloseHandle(test);
            }
            RegDeleteKeyA(list, name);
            index = 0;
        } else {
            if (test) CloseHandle(test);
            ++index;
        }
    }
    RegCloseKey(list);
    return static_cast<LONG>(index);
}

LONG release_instance() {
    if (Instance_Mutex) {
        ReleaseMutex(Instance_Mutex);
        CloseHandle(Instance_Mutex);
        Instance_Mutex = nullptr;
    }
    return prune_instances();
}

void write_zodivaz(BYTE value) {
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, kTovelanKey, &key) != ERROR_SUCCESS) return;
    RegSetValueExA(key, "Zodivaz_Existuje", 0, REG_BINARY, &value, 1);
    RegCloseKey(key);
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

LONG unlock() {
    Last_Error = 0;
    register_instance();
    write_zodivaz(0);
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
    std::string driver_file = folder + "\\Giveio.sys";
    DWORD code = create_service(driver_file, kServiceName);
    if (code == ERROR_SERVICE_EXISTS) {
        write_zodivaz(1);
        Last_Error = ERROR_SERVICE_EXISTS;
    } else if (code == ERROR_SERVICE_MARKED_FOR_DELETE) {
        write_zodivaz(1);
        Last_Error = ERROR_SERVICE_MARKED_FOR_DELETE;
        close_service_manager();
        return -1;
    }
    // A foreign service "Giveio" that is there already is started instead.
    code = start_service("Giveio");
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) code = start_service(kServiceName);
    if (code == ERROR_ALREADY_EXISTS) {
        write_zodivaz(1);
        Last_Error = ERROR_ALREADY_EXISTS;
    } else if (code == ERROR_SERVICE_ALREADY_RUNNING) {
        write_zodivaz(1);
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
    if (Dll_UnRegister_Server("Tovelan.dll") == -1) {
        Last_Error = 1;
        return -1;
    }
    Service_Manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!Service_Manager) {
        Last_Error = 2;
        return -1;
    }
    if (release_instance() == 0) {
        if (Existuje_Zodivaz() == 0) {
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
}  // namespace varezede

LONG WINAPI UnLock_(void) { return varezede::guarded(-1, varezede::unlock); }
LONG WINAPI Lock_(void) { return varezede::guarded(-1, varezede::lock); }

LONG WINAPI Existuje_Zodivaz(void) {
    using varezede::Last_Error;
    Last_Error = 0;
    return varezede::guarded(0, [] {
        HKEY key;
        if (RegOpenKeyA(HKEY_CURRENT_USER, varezede::kTovelanKey, &key) != ERROR_SUCCESS) return 0;
        DWORD type = 0, size = 0;
        LONG result = 0;
        RegQueryValueExA(key, "Zodivaz_Existuje", nullptr, &type, nullptr, &size);
        if (type == REG_BINARY) {
            BYTE data[16];
            size = sizeof data;
            if (RegQueryValueExA(key, "Zodivaz_Existuje", nullptr, &type, data, &size) == ERROR_SUCCESS)
                result = size == 1 && data[0] == 1 ? 1 : 0;
        }
        RegCloseKey(key);
        return static_cast<int>(result);
    });
}
