// The search for a named port (LPT1 ... COM4) in the Plug-and-Play data
// under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\ACPI, as the port
// address resolver walks it. Whatever else needs the port's device or its
// resources asks this search, so that it finds what the resolver finds.
//
// The walk is depth first, each key's subkeys before its values. The first
// key whose PortName names the port makes the key above it the device; the
// walk then begins again at the device's first subkey and asks the device's
// keys alone for AllocConfig, the device key itself last. A key's path is
// kept as the resolver keeps it, in 255 characters: a longer path is cut
// and so normally names no key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::pnp {

constexpr const char* kAcpiPath = "SYSTEM\\CurrentControlSet\\Enum\\ACPI";

// The registry types the search reads.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegResourceList = 8;

// The registry below HKEY_LOCAL_MACHINE, as the search reads it. Paths
// are full paths below HKEY_LOCAL_MACHINE.
class Tree {
public:
    virtual ~Tree() = default;
    // The key's subkey names in the registry's order; false when the key
    // cannot be opened.
    virtual bool subkeys(const std::string& path, std::vector<std::string>* names) = 0;
    // A value's type and data (string data as the ANSI functions give it);
    // false when the key cannot be opened or the value cannot be read.
    virtual bool value(const std::string& path, const char* name, uint32_t* type, std::string* data) = 0;
};

struct Found {
    std::string port_name_key;     // the key whose PortName named the port; "" when none did
    std::string device;            // the key above it
    std::string alloc_config_key;  // the device's key whose AllocConfig was read; "" when none has one
    std::string alloc_config;      // that AllocConfig's data
};

// port_name is the name as the resolver keeps it, 4 characters.
// unterminated_path is told each time a parent path fills all 255
// characters: its subkeys' paths then lose it.
Found find_port(Tree& tree, std::string_view port_name, const std::function<void()>& unterminated_path = {});

}  // namespace pelmora::pnp
