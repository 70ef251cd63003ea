#include "pelmora/devices.h"

#include <cctype>
#include <string>

#include "handles.h"
#include "kernel32.h"
#include "pelmora/pc_store.h"
#include "pelmora/ports.h"

namespace pelmora::kernel {
namespace {

// Device names are not case-sensitive.
std::string setting_name(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "device." + name;
}

// The device as this boot of the PC has it: false when there is none.
bool find_device(const std::string& name, bool* grants_port_io) {
    auto record = pc::setting(setting_name(name));
    std::string boot = pc::boot_id();
    if (!record || record->compare(0, boot.size() + 1, boot + "|") != 0) return false;
    *grants_port_io = record->substr(boot.size() + 1) == "1";
    return true;
}

NTSTATUS create_device(const char* name, BOOL grants_port_io) {
    bool grants;
    if (!name || !*name) return STATUS_UNSUCCESSFUL;
    if (find_device(name, &grants)) return STATUS_OBJECT_NAME_COLLISION;
    return pc::set_setting(setting_name(name), pc::boot_id() + "|" + (grants_port_io ? "1" : "0")) == ERROR_SUCCESS
               ? STATUS_SUCCESS
               : STATUS_UNSUCCESSFUL;
}

void delete_device(const char* name) {
    if (name) pc::erase_setting(setting_name(name));
}

const PelmoraDriverServices services = {create_device, delete_device};

// An open device; one that grants port I/O holds the grant while open.
class DeviceHandle : public HandleObject {
public:
    explicit DeviceHandle(bool grants) : grants_(grants) {
        if (grants_) ports::grant_port_io();
    }
    ~DeviceHandle() override {
        if (grants_) ports::revoke_port_io();
    }

private:
    bool grants_;
};

}  // namespace

const PelmoraDriverServices* driver_services() { return &services; }

}  // namespace pelmora::kernel

HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file) {
    (void)desired_access;
    (void)share_mode;
    (void)security_attributes;
    (void)flags_and_attributes;
    (void)template_file;
    if (!file_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The PC's files are not the system's to open; its devices are.
    std::string name = file_name;
    if (name.rfind("\\\\.\\", 0) != 0 || name.size() == 4) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    bool grants = false;
    if (creation_disposition != OPEN_EXISTING && creation_disposition != OPEN_ALWAYS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!pelmora::kernel::find_device(name.substr(4), &grants)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return pelmora::kernel::add_handle(std::make_unique<pelmora::kernel::DeviceHandle>(grants));
}
