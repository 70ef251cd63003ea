// The PC's Plug-and-Play data, read for the search the way the port address
// resolver reads it: through the registry's ANSI functions.
#include "advapi32.h"
#include "pelmora/alloc_config.h"
#include "pelmora/ports.h"

namespace pelmora::ports {
namespace {

class MachineTree : public pnp::Tree {
public:
    bool subkeys(const std::string& path, std::vector<std::string>* names) override {
        HKEY key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) return false;
        char name[256];  // the longest key name and its NUL
        for (DWORD index = 0;; ++index) {
            DWORD size = sizeof name;
            LONG status = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_SUCCESS) names->emplace_back(name, size);
            // Anything else but a name too long for the buffer ends the list:
            // a key deleted meanwhile answers so at every index.
            else if (status != ERROR_MORE_DATA) break;
        }
        RegCloseKey(key);
        return true;
    }

    bool value(const std::string& path, const char* name, uint32_t* type, std::string* data) override {
        HKEY key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) return false;
        DWORD stored_type = 0, size = 0;
        LONG status = RegQueryValueExA(key, name, nullptr, &stored_type, nullptr, &size);
        if (status == ERROR_SUCCESS) {
            data->resize(size);
            status = RegQueryValueExA(key, name, nullptr, &stored_type, reinterpret_cast<BYTE*>(data->data()), &size);
            data->resize(size);
        }
        RegCloseKey(key);
        *type = stored_type;
        return status == ERROR_SUCCESS;
    }
};

}  // namespace

pnp::Found find_pnp_port(std::string_view port_name, const std::function<void()>& unterminated_path) {
    MachineTree tree;
    return pnp::find_port(tree, port_name, unterminated_path);
}

uint16_t lpt1_base_from_pnp() {
    pnp::Found found = find_pnp_port("LPT1");
    return pnp::answered_base(found.alloc_config, 0).value_or(0);
}

}  // namespace pelmora::ports
