// Where LPT1 sits, as the PC's Plug-and-Play data says: the device whose
// "Device Parameters" name it LPT1, and the first I/O range of its
// AllocConfig.
#include <functional>

#include "advapi32.h"
#include "pelmora/ports.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"

namespace pelmora::ports {
namespace {

using registry::Key;

bool names_lpt1(const Key& key) {
    DWORD type = 0;
    std::string data;
    if (registry::query_value(key, "PortName", &type, &data) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::u16string name = text::from_utf16le_bytes(data);
    if (auto nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
    return name == u"LPT1";
}

// Depth first below key; body returns true to stop.
bool walk(const Key& key, const std::function<bool(const Key&, const Key*)>& body, const Key* parent) {
    if (body(key, parent)) return true;
    std::vector<std::string> names;
    if (registry::list_subkeys(key, &names) != ERROR_SUCCESS) return false;
    for (const auto& name : names) {
        Key sub;
        if (registry::open_key(key, name, &sub) == ERROR_SUCCESS && walk(sub, body, &key)) return true;
    }
    return false;
}

}  // namespace

uint16_t lpt1_base_from_pnp() {
    Key machine, acpi;
    if (registry::root_key(registry::Root::LocalMachine, &machine) != ERROR_SUCCESS ||
        registry::open_key(machine, "SYSTEM\\CurrentControlSet\\Enum\\ACPI", &acpi) != ERROR_SUCCESS)
        return 0;
    uint16_t base = 0;
    walk(acpi, [&](const Key& key, const Key* parent) {
        if (!parent || !names_lpt1(key)) return false;
        // The device is the key above its parameters; its resources are below it.
        walk(*parent, [&](const Key& candidate, const Key*) {
            DWORD type = 0;
            std::string data;
            if (registry::query_value(candidate, "AllocConfig", &type, &data) != ERROR_SUCCESS ||
                type != REG_RESOURCE_LIST || data.size() < 26)
                return false;
            base = static_cast<uint16_t>(static_cast<uint8_t>(data[24]) | static_cast<uint8_t>(data[25]) << 8);
            return true;
        }, nullptr);
        return true;
    }, nullptr);
    return base;
}

}  // namespace pelmora::ports
