#include "sqlite_db.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../kernel32/error_texts.h"
#include "../machine/pc_internal.h"
#include "pelmora/pc.h"
#include "pelmora/host.h"
#include "win_errors.h"

namespace pelmora::registry {
namespace {

constexpr const char* kDatabaseFile = "registry.db";
constexpr const char* kGenerationFile = "registry.generation";

// A writer waits this long for another process's transaction to end.
constexpr int kBusyTimeoutMs = 10000;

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

Database* current = nullptr;

// A connection must not be used across fork: the child leaves the parent's
// alone and opens its own.
void forget_in_child() { current = nullptr; }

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
    if (current) return current;
    static bool fork_handler = pthread_atfork(nullptr, nullptr, forget_in_child) == 0;
    (void)fork_handler;
    const std::string& dir = pc::dir();
    if (dir.empty()) {
        *error = pc::win32_from_errno(errno);
        return nullptr;
    }
    auto* db = new Database;
    current = db;
    std::string why;
    LONG status = db->open(dir, &why);
    if (status != ERROR_SUCCESS) {
        current = nullptr;
        delete db;
        *error = status;
        pc::report_unusable(why);
        return nullptr;
    }
    return db;
}

void Database::close_current() {
    delete current;
    current = nullptr;
}

Database::~Database() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    if (db_) sqlite3_close(db_);
    if (generation_) munmap(generation_, sizeof *generation_);
    if (generation_fd_ >= 0) close(generation_fd_);
}

LONG Database::map_generation(const std::string& dir, std::string* why) {
    std::string path = dir + "/" + kGenerationFile;
    int fd = files::open_private(dir, kGenerationFile, O_RDWR | O_CREAT, why);
    if (fd < 0) return pc::win32_from_errno(errno);
    struct stat st;
    // Growing a new file to its size is the same act in every process.
    if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(sizeof(uint64_t)) &&
                                !files::reserve(fd, path, sizeof(uint64_t), why))) {
        LONG status = pc::win32_from_errno(errno);
        if (why->empty()) *why = path + ": " + std::strerror(errno);
        close(fd);
        return status;
    }
    void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        *why = path + ": " + std::strerror(errno);
        close(fd);
        return ERROR_CANTOPEN;
    }
    generation_ = static_cast<std::atomic<uint64_t>*>(p);
    generation_fd_ = fd;
    return ERROR_SUCCESS;
}

// Why the store could not be opened, in the user's terms.
std::string Database::store_problem(const std::string& path, int rc) const {
    int primary = rc & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        return path + " is not a registry database (" + sqlite3_errstr(rc) +
               "). It is left as it is: to start afresh, move it away (with any -wal and -shm files beside it), "
               "or name another PC folder with PELMORA_PC_DIR";
    std::string text = path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    if (int system = db_ ? sqlite3_system_errno(db_) : 0) text += std::string(" (") + std::strerror(system) + ")";
    return text;
}

LONG Database::open(const std::string& dir, std::string* why) {
    LONG mapped = map_generation(dir, why);
    if (mapped != ERROR_SUCCESS) return mapped;
    // Made here so that it is private; SQLite gives its -wal and -shm files
    // the database's own mode.
    int fd = files::open_private(dir, kDatabaseFile, O_RDWR | O_CREAT, why);
    if (fd < 0) return pc::win32_from_errno(errno);
    close(fd);
    path_ = dir + "/" + kDatabaseFile;
    const std::string& path = path_;
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        *why = store_problem(path, rc);
        return win32_from_sqlite(rc);
    }
    LONG upgraded = drop_stored_paths();
    if (upgraded != ERROR_SUCCESS) {
        *why = path + ": the registry's keys cannot be brought to the present layout (error " +
               std::to_string(upgraded) + ")";
        return upgraded;
    }

    // A PC laid out already needs no write to start with.
    {
        Statement check = prepare("SELECT value FROM machine WHERE name='provisioned'");
        if (check.valid() && check.step() == SQLITE_ROW) return ERROR_SUCCESS;
    }
    // The first process on a fresh PC lays it out; the others wait for it.
    LONG status = begin_write();
    if (status == ERROR_SUCCESS) {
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
        status = end_write(status);
    }
    if (status != ERROR_SUCCESS) {
        int rc = sqlite3_extended_errcode(db_);
        *why = rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW
                   ? store_problem(path, rc)
                   : path + ": the registry cannot be laid out (error " + std::to_string(status) + ")";
    }
    return status;
}

// Stores laid out by earlier versions kept each key's whole folded path,
// which grows with the square of the depth; keys are found by their parent
// and name instead. The table is rebuilt, its ids and their sequence kept.
LONG Database::drop_stored_paths() {
    auto has_paths = [&] {
        Statement st = prepare("SELECT 1 FROM pragma_table_info('keys') WHERE name='path_fold'");
        return st.valid() && st.step() == SQLITE_ROW;
    };
    if (!has_paths()) return ERROR_SUCCESS;
    // Dropping the old table must not cascade to the values.
    LONG status = exec("PRAGMA foreign_keys=OFF");
    if (status != ERROR_SUCCESS) return status;
    status = begin_write();
    if (status == ERROR_SUCCESS && has_paths())
        status = exec(R"sql(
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
)sql");
    status = end_write(status);
    LONG checks = exec("PRAGMA foreign_keys=ON");
    return status == ERROR_SUCCESS ? checks : status;
}

const Database::Snapshot* Database::snapshot() {
    uint64_t before = generation();
    if (write_depth_ > 0 || before % 2 != 0) return nullptr;
    if (snapshot_ && snapshot_generation_ == before) return snapshot_.get();
    snapshot_.reset();
    // A few reads between writes are cheaper one by one; a walk that reads
    // on and on gets the whole registry at once.
    if (reads_generation_ != before) {
        reads_generation_ = before;
        reads_ = 0;
    }
    if (++reads_ < kReadsBeforeSnapshot) return nullptr;
    auto fresh = std::make_unique<Snapshot>();
    if (exec("BEGIN") != ERROR_SUCCESS) return nullptr;
    bool ok = true;
    {
        Statement keys = prepare("SELECT id, parent, name, name_fold, last_write FROM keys ORDER BY parent, name_fold");
        int rc;
        while (keys.valid() && (rc = keys.step()) == SQLITE_ROW) {
            int64_t id = keys.column_int(0);
            fresh->keys.insert(id);
            if (sqlite3_column_type(keys.raw(), 1) == SQLITE_NULL) continue;
            int64_t parent = keys.column_int(1);
            fresh->ids.emplace(name_key(parent, keys.column_text(3)), id);
            fresh->children[parent].push_back(Snapshot::Child{keys.column_text(2), keys.column_int(4)});
        }
        ok = keys.valid() && rc == SQLITE_DONE;
        Statement vals = prepare("SELECT key, name_fold, type, data FROM vals");
        while (ok && vals.valid() && (rc = vals.step()) == SQLITE_ROW)
            fresh->values.emplace(name_key(vals.column_int(0), vals.column_text(1)),
                                  std::make_pair(static_cast<DWORD>(vals.column_int(2)), vals.column_blob(3)));
        ok = ok && vals.valid() && rc == SQLITE_DONE;
    }
    exec("COMMIT");
    // A write that went on meanwhile makes it stale before it is used.
    if (!ok || generation() != before) return nullptr;
    snapshot_ = std::move(fresh);
    snapshot_generation_ = before;
    return snapshot_.get();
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

void Database::note_fault(LONG status) const {
    if (status != ERROR_DISK_FULL && status != ERROR_REGISTRY_IO_FAILED && status != ERROR_REGISTRY_CORRUPT) return;
    pc::report_unusable(path_ + ": " + kernel::system_message_text(static_cast<DWORD>(status)) + " (error " +
                        std::to_string(status) + ")");
}

LONG Database::begin_write() {
    if (write_depth_ > 0) {
        // Nested writes are savepoints, so a failed inner change leaves
        // nothing behind and the outer transaction decides for itself.
        LONG status = exec("SAVEPOINT nested");
        if (status == ERROR_SUCCESS) ++write_depth_;
        return status;
    }
    // One writer at a time marks the generation; a writer that dies lets go
    // of the lock and leaves the mark odd, which only turns caching off.
    for (int waited = 0; flock(generation_fd_, LOCK_EX | LOCK_NB) != 0; ++waited) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kBusyTimeoutMs) return ERROR_BUSY;
        usleep(1000);
    }
    LONG status = exec("BEGIN IMMEDIATE");
    if (status != ERROR_SUCCESS) {
        flock(generation_fd_, LOCK_UN);
        note_fault(status);
        return status;
    }
    generation_->fetch_or(1);
    write_depth_ = 1;
    return status;
}

LONG Database::end_write(LONG status) {
    if (write_depth_ == 0) return status;
    if (--write_depth_ > 0) {
        if (status != ERROR_SUCCESS) exec("ROLLBACK TO nested");
        exec("RELEASE nested");
        return status;
    }
    LONG commit = status;
    if (status == ERROR_SUCCESS) commit = exec("COMMIT");
    if (status != ERROR_SUCCESS || commit != ERROR_SUCCESS) exec("ROLLBACK");
    // Odd to the next even number: what readers remember is stale.
    generation_->store((generation_->load() | 1) + 1);
    flock(generation_fd_, LOCK_UN);
    note_fault(commit);
    return commit;
}

}  // namespace pelmora::registry
