// The registry's roots by name, as the registry shows them and as users and
// .reg files write them.
#include <strings.h>

#include <string>

#include "pelmora/registry_store.h"

namespace pelmora::registry {
namespace {

struct RootName {
    const char* long_name;
    const char* short_name;
    Root root;
};
constexpr RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", Root::LocalMachine},
    {"HKEY_CURRENT_USER", "HKCU", Root::CurrentUser},
    {"HKEY_CLASSES_ROOT", "HKCR", Root::ClassesRoot},
};

}  // namespace

std::string root_name(Root root) {
    for (const auto& r : kRoots)
        if (r.root == root) return r.long_name;
    return {};
}

bool root_by_name(std::string_view name, Root* root) {
    std::string head(name);
    for (const auto& r : kRoots) {
        if (strcasecmp(head.c_str(), r.long_name) == 0 || strcasecmp(head.c_str(), r.short_name) == 0) {
            *root = r.root;
            return true;
        }
    }
    return false;
}

}  // namespace pelmora::registry
