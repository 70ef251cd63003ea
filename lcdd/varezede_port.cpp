#include "varezede_port.h"

#include "port_client/opening_text.h"
#include "port_client/system_text.h"

namespace pelmora::lcdd {

std::string system_text(DWORD code) {
    std::string text = port_client::system_text(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

bool VarezedePort::bind(std::string* why) {
    if (library_) return true;
    HMODULE library = port_client::load_varezede();
    if (!library) {
        *why = port_client::library_not_loaded(GetLastError(), port_client::search_folders());
        return false;
    }
    const char* missing = nullptr;
    if (!port_client::bind_varezede(library, &calls_, &missing)) {
        *why = std::string("varezede.dll has no function ") + missing;
        FreeLibrary(library);
        return false;
    }
    library_ = library;
    return true;
}

bool VarezedePort::open(std::string* why) {
    if (!bind(why)) return false;
    using Outcome = port_client::Lpt1Opening::Outcome;
    port_client::Lpt1Opening opening = port_client::open_lpt1(calls_);
    access_taken_ = true;  // Lock_ follows every UnLock_, whatever it gave
    switch (opening.outcome) {
        case Outcome::Opened: fault_code_ = 0; return true;
        case Outcome::AccessNotTaken:
        case Outcome::DeviceNotOpened: *why = port_client::opening_failed(opening, library_); break;
        case Outcome::PortNotOpened: *why = "LPT1 cannot be opened (OpenPort gave -1)"; break;
    }
    close();
    return false;
}

std::string VarezedePort::close() {
    if (!access_taken_) return {};
    access_taken_ = false;
    if (calls_.Lock_() != -1) return {};
    DWORD cause = GetLastError();
    return "Lock_ gave error " + std::to_string(calls_.Error()) + " (" + system_text(cause) + ")";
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
