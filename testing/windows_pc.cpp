/*
 * Reads and changes the PC's registry and services through the Win32 calls. Each function opens
 * the handles it needs and closes them before it returns, so nothing is kept between calls.
 * Starting, stopping, deleting and querying a service share with_service, which carries the error
 * out of the body; read_string is built on read_value in the same way.
 */
#include "windows_pc.h"

#include "pelmora/reg_file.h"

namespace pelmora::testing {
namespace {

// Runs body on the named service opened with access: the error of the
// opening, or what body gives.
template <typename Body>
DWORD with_service(const std::string& name, DWORD manager_access, DWORD access, Body body) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, manager_access);
    if (!manager) return GetLastError();
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), access);
    // The error is taken before the handles are closed, since a later call may overwrite the
    // thread's last error.
    DWORD error = service ? body(service) : GetLastError();
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return error;
}

// Wrap the call itself in done(): its argument is evaluated first, so GetLastError still speaks of
// that call.
DWORD done(BOOL succeeded) { return succeeded ? ERROR_SUCCESS : GetLastError(); }

}  // namespace

bool key_exists(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::vector<std::string> subkey_names(HKEY root, const std::string& path) {
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) return names;
    char name[256];
    // Any error ends the list, the usual one being ERROR_NO_MORE_ITEMS after the last subkey.
    for (DWORD index = 0;; ++index) {
        // Set anew each round: the call replaces the buffer's size with the name's length, so
        // after "LPT" a leftover 3 would be too small for the next name. Key names have at most
        // 255 characters, so 256 leaves room for the NUL.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

RegistryValue read_value(HKEY root, const std::string& path, const std::string& name) {
    RegistryValue value;
    HKEY key;
    value.status = RegOpenKeyA(root, path.c_str(), &key);
    if (value.status != ERROR_SUCCESS) return value;
    DWORD size = 0;
    // With no buffer the call gives only the type and the size in bytes; the second call then
    // fills data of that size.
    value.status = RegQueryValueExA(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    value.data.resize(size);
    if (value.status == ERROR_SUCCESS)
        value.status = RegQueryValueExA(key, name.c_str(), nullptr, &value.type,
                                        reinterpret_cast<BYTE*>(value.data.data()), &size);
    // Keeps what the last call reported, should the value have become shorter between the two.
    value.data.resize(size);
    RegCloseKey(key);
    return value;
}

std::string read_string(HKEY root, const std::string& path, const std::string& name) {
    RegistryValue value = read_value(root, path, name);
    if (value.status != ERROR_SUCCESS || value.type != REG_SZ) return "";
    // The stored bytes usually include the NUL: "LPT1" is five bytes and comes back as four
    // characters. Without a NUL, find gives npos and the whole data is returned.
    return value.data.substr(0, value.data.find('\0'));
}

::testing::AssertionResult import_reg(const std::string& lines) {
    std::string error;
    LONG status = regfile::import_file("Windows Registry Editor Version 5.00\r\n\r\n" + lines, &error);
    if (status == ERROR_SUCCESS) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "error " << status << ": " << error;
}

std::string service_state(const std::string& name) {
    SERVICE_STATUS status{};
    DWORD error = with_service(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS,
                               [&](SC_HANDLE s) { return done(QueryServiceStatus(s, &status)); });
    // Any failure reads as "none", a refused access as well as a missing service.
    if (error != ERROR_SUCCESS) return "none";
    // Every state but SERVICE_RUNNING reads as "stopped", even SERVICE_START_PENDING.
    return status.dwCurrentState == SERVICE_RUNNING ? "running" : "stopped";
}

DWORD create_driver_service(const std::string& name, const std::string& driver_path) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return GetLastError();
    // There is no service to open yet, so with_service does not fit here. Demand start means that
    // the driver is not loaded until start_service asks for it.
    SC_HANDLE service = CreateServiceA(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, driver_path.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    DWORD error = service ? ERROR_SUCCESS : GetLastError();
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return error;
}

DWORD start_service(const std::string& name) {
    return with_service(name, SC_MANAGER_ALL_ACCESS, SERVICE_START,
                        [](SC_HANDLE s) { return done(StartServiceA(s, 0, nullptr)); });
}

DWORD stop_service(const std::string& name) {
    return with_service(name, SC_MANAGER_ALL_ACCESS, SERVICE_STOP, [](SC_HANDLE s) {
        SERVICE_STATUS status;
        // ControlService requires a status to write to, but only its success is passed on.
        return done(ControlService(s, SERVICE_CONTROL_STOP, &status));
    });
}

DWORD delete_service(const std::string& name) {
    // DeleteService only marks the service; it goes once it has stopped and its last handle is
    // closed, so with_service closing its own matters here.
    return with_service(name, SC_MANAGER_ALL_ACCESS, DELETE, [](SC_HANDLE s) { return done(DeleteService(s)); });
}

}  // namespace pelmora::testing
