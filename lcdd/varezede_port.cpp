#include "varezede_port.h"

namespace pelmora::lcdd {

std::string system_text(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = length && text ? std::string(text, length) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) result.pop_back();
    return result;
}

bool VarezedePort::bind(std::string* why) {
    if (library_) return true;
    HMODULE library = LoadLibraryExA("varezede.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        *why = "varezede.dll cannot be loaded: " + system_text(GetLastError());
        return false;
    }
    bool all = true;
    auto find = [&](const char* name, auto* entry) {
        FARPROC found = GetProcAddress(library, name);
        if (!found && all) *why = std::string("varezede.dll has no function ") + name;
        all = all && found;
        *entry = reinterpret_cast<std::remove_pointer_t<decltype(entry)>>(reinterpret_cast<void*>(found));
    };
    find("UnLock_", &unlock_);
    find("Lock_", &lock_);
    find("Error", &error_);
    find("HandleCreateFile", &handle_create_file_);
    find("OpenPort", &open_port_);
    find("Cteni_Control", &cteni_control_);
    find("Cteni_Status", &cteni_status_);
    find("Cteni_Data", &cteni_data_);
    find("Zapis_Control", &zapis_control_);
    find("Zapis_Data", &zapis_data_);
    if (!all) {
        FreeLibrary(library);
        return false;
    }
    library_ = library;
    return true;
}

bool VarezedePort::open(std::string* why) {
    if (!bind(why)) return false;
    LONG unlocked = unlock_();
    DWORD cause = GetLastError();
    access_taken_ = true;  // Lock_ follows every UnLock_, whatever it gave
    if (unlocked == -1) {
        *why = "port access was not taken (UnLock_ gave error " + std::to_string(error_()) + ": " + system_text(cause) + ")";
        close();
        return false;
    }
    LONG device = handle_create_file_();
    if (device == 0 || device == -1) {
        *why = "port access was not taken: the device \\\\.\\giveio did not open (" + system_text(cause) + ")";
        close();
        return false;
    }
    if (static_cast<int16_t>(open_port_("LPT1", 0)) == -1) {
        *why = "LPT1 cannot be opened (OpenPort gave -1)";
        close();
        return false;
    }
    fault_code_ = 0;
    return true;
}

std::string VarezedePort::close() {
    if (!access_taken_) return {};
    access_taken_ = false;
    if (lock_() != -1) return {};
    DWORD cause = GetLastError();
    return "Lock_ gave error " + std::to_string(error_()) + " (" + system_text(cause) + ")";
}

std::string VarezedePort::port_fault() {
    LONG code = fault_code_;
    fault_code_ = 0;
    switch (code) {
        case 0: return {};
        case 1: return "the port cannot be used: port access was not taken";
        case 2: return "the port cannot be used: its base address is missing from the registry store (LPTx)";
        case 3: return "the port cannot be used: it was not opened";
        case 4: return "the port cannot be used: " + system_text(fault_system_code_);
    }
    return "the port cannot be used: varezede.dll gave error " + std::to_string(code);
}

}  // namespace pelmora::lcdd
