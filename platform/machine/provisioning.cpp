// A fresh PC's registry: the layout of fresh_pc.reg.
#include "../advapi32/sqlite_db.h"
#include "pelmora/reg_file.h"
#include "win_errors.h"

namespace pelmora::registry {

extern const char kFreshPcReg[];  // generated from fresh_pc.reg

LONG provision_registry() {
    std::vector<regfile::Entry> entries;
    std::string error;
    if (!regfile::parse(kFreshPcReg, &entries, &error)) return ERROR_BADDB;
    return regfile::apply(entries, &error);
}

}  // namespace pelmora::registry
