#include "port_client/varezede.h"

#include <cstdint>
#include <type_traits>

namespace pelmora::port_client {

HMODULE load_varezede() { return LoadLibraryExA("varezede.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH); }

bool bind_varezede(HMODULE library, VarezedeCalls* calls, const char** missing) {
    bool all = true;
    auto find = [&](const char* name, auto* call) {
        *call = varezede_function<std::remove_pointer_t<decltype(call)>>(library, name);
        if (!*call && all) *missing = name;
        all = all && *call;
    };
    find("UnLock_", &calls->UnLock_);
    find("Lock_", &calls->Lock_);
    find("Error", &calls->Error);
    find("HandleCreateFile", &calls->HandleCreateFile);
    find("OpenPort", &calls->OpenPort);
    find("Cteni_Control", &calls->Cteni_Control);
    find("Cteni_Status", &calls->Cteni_Status);
    find("Cteni_Data", &calls->Cteni_Data);
    find("Zapis_Control", &calls->Zapis_Control);
    find("Zapis_Data", &calls->Zapis_Data);
    return all;
}

Lpt1Opening open_lpt1(const VarezedeCalls& calls) {
    using Outcome = Lpt1Opening::Outcome;
    LONG unlocked = calls.UnLock_();
    DWORD cause = GetLastError();
    if (unlocked == -1) return {Outcome::AccessNotTaken, calls.Error(), cause};
    LONG device = calls.HandleCreateFile();
    // The device's failure is told by UnLock_'s cause: it opened the device.
    if (device == 0 || device == -1) return {Outcome::DeviceNotOpened, 0, cause};
    if (static_cast<int16_t>(calls.OpenPort("LPT1", 0)) == -1) return {Outcome::PortNotOpened, 0, 0};
    return {};
}

}  // namespace pelmora::port_client
