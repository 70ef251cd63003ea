#include "store_schema.h"

#include "sqlite_db.h"

namespace pelmora::registry {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER REFERENCES keys(id),
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    last_write INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS keys_children ON keys(parent, name_fold);
CREATE TABLE IF NOT EXISTS vals(
    key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, name_fold));
CREATE TABLE IF NOT EXISTS machine(
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL) WITHOUT ROWID;
)sql";

// Stores laid out by earlier versions kept each key's whole folded path,
// which grows with the square of the depth; keys are found by their parent
// and name instead. The table is rebuilt, its ids and their sequence kept.
constexpr const char* kDropStoredPaths = R"sql(
CREATE TABLE keys_new(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER REFERENCES keys(id),
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    last_write INTEGER NOT NULL);
INSERT INTO keys_new(id, parent, name, name_fold, last_write)
    SELECT id, parent, name, name_fold, last_write FROM keys;
UPDATE sqlite_sequence SET seq=(SELECT seq FROM sqlite_sequence WHERE name='keys')
    WHERE name='keys_new';
DROP TABLE keys;
ALTER TABLE keys_new RENAME TO keys;
CREATE UNIQUE INDEX keys_children ON keys(parent, name_fold);
)sql";

bool has_stored_paths(Database& db) {
    Statement st = db.prepare("SELECT 1 FROM pragma_table_info('keys') WHERE name='path_fold'");
    return st.first(ERROR_FILE_NOT_FOUND) == ERROR_SUCCESS;
}

}  // namespace

LONG create_schema(Database& db) { return db.exec(kSchema); }

LONG upgrade_schema(Database& db) {
    if (!has_stored_paths(db)) return ERROR_SUCCESS;
    // Dropping the old table must not cascade to the values.
    LONG status = db.exec("PRAGMA foreign_keys=OFF");
    if (status != ERROR_SUCCESS) return status;
    status = db.begin_write();
    // Another process may have rebuilt it meanwhile.
    if (status == ERROR_SUCCESS && has_stored_paths(db)) status = db.exec(kDropStoredPaths);
    status = db.end_write(status);
    LONG checks = db.exec("PRAGMA foreign_keys=ON");
    return status == ERROR_SUCCESS ? checks : status;
}

}  // namespace pelmora::registry
