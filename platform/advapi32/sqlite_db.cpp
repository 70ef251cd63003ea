#include "sqlite_db.h"

#include <unistd.h>

#include <cerrno>

#include "pelmora/pc.h"
#include "win_errors.h"

namespace pelmora::registry {
namespace {

// A writer waits this long for another process's transaction to end.
constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER REFERENCES keys(id),
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    path_fold TEXT NOT NULL UNIQUE,
    last_write INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS keys_children ON keys(parent, name_fold);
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

Database* current = nullptr;
pid_t current_pid = 0;

}  // namespace

LONG win32_from_sqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_IOERR:
            return ERROR_REGISTRY_IO_FAILED;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        default:
            return ERROR_BADDB;
    }
}

std::recursive_mutex& Database::lock() {
    static std::recursive_mutex mutex;
    return mutex;
}

Database* Database::get(LONG* error) {
    // A connection must not be used across fork: the child opens its own and
    // leaves the parent's alone.
    if (current && current_pid == getpid()) return current;
    current = nullptr;
    const std::string& dir = pc::dir();
    if (dir.empty()) {
        *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    auto* db = new Database;
    current = db;
    current_pid = getpid();
    LONG status = db->open(dir + "/registry.db");
    if (status != ERROR_SUCCESS) {
        current = nullptr;
        delete db;
        *error = status;
        return nullptr;
    }
    return db;
}

void Database::close_current() {
    if (current && current_pid == getpid()) delete current;
    current = nullptr;
}

Database::~Database() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    if (db_) sqlite3_close(db_);
}

LONG Database::open(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return win32_from_sqlite(rc);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    LONG status = exec("PRAGMA journal_mode=WAL");
    if (status == ERROR_SUCCESS) status = exec("PRAGMA synchronous=NORMAL");
    if (status == ERROR_SUCCESS) status = exec("PRAGMA foreign_keys=ON");
    if (status != ERROR_SUCCESS) return status;

    // The first process on a fresh PC lays it out; the others wait for it.
    status = begin_write();
    if (status != ERROR_SUCCESS) return status;
    status = exec(kSchema);
    if (status == ERROR_SUCCESS) {
        Statement check = prepare("SELECT value FROM machine WHERE name='provisioned'");
        bool provisioned = check.valid() && check.step() == SQLITE_ROW;
        if (!check.valid()) status = ERROR_BADDB;
        if (status == ERROR_SUCCESS && !provisioned) {
            status = provision_registry();
            if (status == ERROR_SUCCESS)
                status = exec("INSERT INTO machine(name, value) VALUES('provisioned', '1')");
        }
    }
    return end_write(status);
}

Statement Database::prepare(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return Statement(it->second);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        return Statement(nullptr);
    statements_.emplace(sql, stmt);
    return Statement(stmt);
}

LONG Database::exec(const char* sql) {
    return win32_from_sqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

LONG Database::begin_write() {
    // Nested writes are savepoints, so a failed inner change leaves nothing
    // behind and the outer transaction decides for itself.
    LONG status = exec(write_depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT nested");
    if (status == ERROR_SUCCESS) ++write_depth_;
    return status;
}

LONG Database::end_write(LONG status) {
    if (write_depth_ == 0) return status;
    if (--write_depth_ > 0) {
        if (status != ERROR_SUCCESS) exec("ROLLBACK TO nested");
        exec("RELEASE nested");
        return status;
    }
    if (status != ERROR_SUCCESS) {
        exec("ROLLBACK");
        return status;
    }
    LONG commit = exec("COMMIT");
    if (commit != ERROR_SUCCESS) exec("ROLLBACK");
    return commit;
}

}  // namespace pelmora::registry
