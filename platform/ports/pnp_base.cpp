// Where LPT1 sits, as the PC's Plug-and-Play data says, found the way the
// port address resolver finds it, so that the simulated port is where the
// programs look for it: depth first, a key's subtree before the key itself;
// the first key whose PortName names LPT1 makes the key above it the device;
// then the device's keys alone are asked for AllocConfig, its subkeys from
// the first and the device key last, and the first one found is decoded.
#include "advapi32.h"
#include "pelmora/alloc_config.h"
#include "pelmora/ports.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"

namespace pelmora::ports {
namespace {

using registry::Key;

constexpr const char* kStartPath = "SYSTEM\\CurrentControlSet\\Enum\\ACPI";
// The resolver keeps a key's path in 255 characters with its terminating
// NUL; a longer one names no key, and its subtree is never seen.
constexpr size_t kLongestPath = 254;

// The PortName text, cut or blank-filled to four characters, is "LPT1".
bool names_lpt1(const Key& key) {
    DWORD type = 0;
    std::string data;
    if (registry::query_value(key, "PortName", &type, &data) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::u16string name = text::from_utf16le_bytes(data);
    if (auto nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
    name.resize(4, u' ');
    return name == u"LPT1";
}

class Walk {
  public:
    // True once the walk is over, with base set when the device had an I/O base.
    bool scan(const Key& key, const std::string& path) {
        std::vector<std::string> names;
        if (registry::list_subkeys(key, &names) != ERROR_SUCCESS) return false;
        for (size_t index = 0; index < names.size();) {
            const std::string& name = names[index++];
            std::string child_path = path + "\\" + text::utf8_to_ansi(name);
            Key child;
            if (child_path.size() > kLongestPath ||
                registry::open_key(key, name, &child) != ERROR_SUCCESS)
                continue;
            if (scan(child, child_path)) return true;
            if (!in_device_ && names_lpt1(child)) {
                in_device_ = true;
                device_ = key.id;
                index = 0;
            }
            if (in_device_ && read_alloc_config(child)) return true;
            if (in_device_ && child.id == device_) return true;  // the device had none
        }
        return false;
    }
    uint16_t base() const { return base_; }

  private:
    bool read_alloc_config(const Key& key) {
        DWORD type = 0;
        std::string data;
        if (registry::query_value(key, "AllocConfig", &type, &data) != ERROR_SUCCESS ||
            type != REG_RESOURCE_LIST)
            return false;
        pnp::PortRange range = pnp::port_range(data, 0);
        // Data the resolver cannot read to the end gives it no port either.
        if (range.complete && range.is_io && pnp::getters(data).complete) base_ = range.start;
        return true;
    }

    bool in_device_ = false;
    int64_t device_ = 0;
    uint16_t base_ = 0;
};

}  // namespace

uint16_t lpt1_base_from_pnp() {
    Key machine, acpi;
    if (registry::root_key(registry::Root::LocalMachine, &machine) != ERROR_SUCCESS ||
        registry::open_key(machine, kStartPath, &acpi) != ERROR_SUCCESS)
        return 0;
    Walk walk;
    walk.scan(acpi, kStartPath);
    return walk.base();
}

}  // namespace pelmora::ports
