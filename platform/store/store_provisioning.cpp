// A fresh PC's store laid out once, by the first process that opens it:
// its tables, its roots and the registry of fresh_pc.reg.
#include <ctime>

#include "pelmora/reg_file.h"
#include "sqlite_db.h"
#include "store_schema.h"

namespace pelmora::registry {

extern const char kFreshPcReg[];  // generated from fresh_pc.reg

namespace {

// ERROR_SUCCESS when laid out, ERROR_FILE_NOT_FOUND when not yet.
LONG provisioned(Database& db) {
    Statement st = db.prepare("SELECT value FROM machine WHERE name='provisioned'");
    return st.first(ERROR_FILE_NOT_FOUND);
}

LONG make_roots(Database& db) {
    Statement st = db.prepare(
        "INSERT OR IGNORE INTO keys(id, parent, name, name_fold, last_write) VALUES(?1, NULL, ?2, ?2, ?3)");
    auto now = static_cast<int64_t>(std::time(nullptr));
    LONG status = st.bind(1, kLocalMachineId).bind(2, root_name(Root::LocalMachine)).bind(3, now).run();
    if (status != ERROR_SUCCESS) return status;
    st.again();
    return st.bind(1, kCurrentUserId).bind(2, root_name(Root::CurrentUser)).run();
}

// The fresh PC's registry; inside provision_store's transaction.
LONG provision_registry() {
    std::vector<regfile::Entry> entries;
    std::string error;
    if (!regfile::parse(kFreshPcReg, &entries, &error)) return ERROR_BADDB;
    return regfile::apply(entries, &error);
}

}  // namespace

LONG provision_store(Database& db) {
    // A PC laid out already needs no write to start with.
    if (provisioned(db) == ERROR_SUCCESS) return ERROR_SUCCESS;
    // The first process on a fresh PC lays it out; the others wait for it.
    LONG status = db.begin_write();
    if (status != ERROR_SUCCESS) return status;
    status = create_schema(db);
    if (status == ERROR_SUCCESS) status = provisioned(db);
    if (status == ERROR_FILE_NOT_FOUND) {
        status = make_roots(db);
        if (status == ERROR_SUCCESS) status = provision_registry();
        if (status == ERROR_SUCCESS) status = db.exec("INSERT INTO machine(name, value) VALUES('provisioned', '1')");
    }
    return db.end_write(status);
}

}  // namespace pelmora::registry
