#include "sqlite_db.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "busy_wait.h"
#include "error_texts.h"
#include "folder_vfs.h"
#include "pc_files.h"
#include "pelmora/host.h"
#include "pelmora/pc_folder.h"
#include "pelmora/pc_store.h"
#include "store_schema.h"
#include "win_errors.h"

namespace pelmora::registry {
namespace {

constexpr const char* kDatabaseFile = "registry.db";
constexpr const char* kIndexFile = "registry.db-shm";
// The first region SQLite maps of its -shm.
constexpr uint64_t kIndexRegion = 32768;

// What a user can do with a store that SQLite cannot read.
std::string start_afresh() {
    return ". It is left as it is: to start afresh, move it away (with any -wal and -shm files beside it), "
           "or name another PC folder with " + files::folder_setting();
}

Database* current = nullptr;
// The store was copied into memory and its files let go of: they are never
// opened again by this process.
bool frozen = false;

// A connection must not be used across fork: the child leaves the parent's
// alone and opens its own.
void forget_in_child() { current = nullptr; }

// Processes that open a fresh store at once each switch it to WAL; SQLite
// answers all but one busy at once, without waiting, so they try again.
int set_journal_mode(sqlite3* db) {
    int rc;
    for (int waited = 0; (rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) == SQLITE_BUSY &&
                         wait_a_step(waited);
         ++waited) {
    }
    return rc;
}

int wait_briefly(void*, int waited_steps) { return wait_a_step(waited_steps) ? 1 : 0; }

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
    if (frozen) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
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

void close_store() {
    std::lock_guard<std::recursive_mutex> guard(Database::lock());
    delete current;
    current = nullptr;
}

Database::~Database() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    if (db_) sqlite3_close(db_);
}

// Why the store could not be opened, in the user's terms.
std::string Database::store_problem(int rc) const {
    int primary = rc & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        return path_ + " is not a registry database (" + sqlite3_errstr(rc) + ")" + start_afresh();
    std::string text = path_ + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    if (int system = db_ ? sqlite3_system_errno(db_) : 0) text += std::string(" (") + std::strerror(system) + ")";
    return text;
}

LONG Database::open(const std::string& dir, std::string* why) {
    int folder = pc::dir_fd();
    LONG mapped = generation_.open(folder, dir, why);
    if (mapped != ERROR_SUCCESS) return mapped;
    // Made here so that they are private: SQLite gives its -wal file the
    // database's own mode. Its -shm is mapped; made here it is one that a
    // copy-on-write disk overwrites in place, so a full disk is an error
    // where SQLite grows it, never a fault where SQLite writes to it.
    for (const char* name : {kDatabaseFile, kIndexFile}) {
        int fd = files::open_private(folder, dir, name, O_RDWR | O_CREAT, why);
        if (fd < 0) return pc::win32_from_errno(errno);
        bool reserved = name != kIndexFile || files::reserve(fd, dir + "/" + name, kIndexRegion, why);
        close(fd);
        if (!reserved) return pc::win32_from_errno(errno);
    }
    path_ = dir + "/" + kDatabaseFile;
    // Never by the path again: through the folder held open.
    std::string held = "/proc/self/fd/" + std::to_string(folder) + "/" + kDatabaseFile;
    int rc = sqlite3_open_v2(held.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                             folder_vfs());
    if (rc == SQLITE_OK) rc = sqlite3_busy_handler(db_, wait_briefly, nullptr);
    if (rc == SQLITE_OK) rc = set_journal_mode(db_);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        *why = store_problem(rc);
        return win32_from_sqlite(rc);
    }
    log_.watch(db_);
    LONG status = upgrade_schema(*this);
    if (status != ERROR_SUCCESS) {
        *why = path_ + ": the registry's keys cannot be brought to the present layout (error " +
               std::to_string(status) + ")";
        return status;
    }
    status = provision_store(*this);
    if (status != ERROR_SUCCESS) {
        int rc = sqlite3_extended_errcode(db_);
        *why = rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW
                   ? store_problem(rc)
                   : path_ + ": the registry cannot be laid out (error " + std::to_string(status) + ")";
    }
    return status;
}

Statement Database::prepare(const char* sql) {
    if (read_pending_) {
        // What fails here fails again at the read, which says so.
        read_pending_ = false;
        read_generation_ = generation_.value();
        statement("BEGIN").run();
    }
    return statement(sql);
}

Statement Database::statement(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return Statement(it->second, SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return Statement(nullptr, rc);
    statements_.emplace(sql, stmt);
    return Statement(stmt, rc);
}

LONG Database::exec(const char* sql) {
    return win32_from_sqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

void Database::note_fault(LONG status) const {
    if (status != ERROR_DISK_FULL && status != ERROR_REGISTRY_IO_FAILED && status != ERROR_REGISTRY_CORRUPT) return;
    pc::report_unusable(path_ + ": " + kernel::system_message_text(static_cast<DWORD>(status)) + " (error " +
                        std::to_string(status) + ")" + (status == ERROR_REGISTRY_CORRUPT ? start_afresh() : ""));
}

void Database::begin_read() {
    if (write_depth_ > 0 || read_depth_++ > 0) return;
    read_pending_ = true;
}

void Database::end_read() {
    if (write_depth_ > 0 || --read_depth_ > 0) return;
    if (!read_pending_ && !sqlite3_get_autocommit(db_)) statement("COMMIT").run();
    read_pending_ = false;
}

LONG Database::begin_write() {
    if (write_depth_ > 0) {
        // Nested writes are savepoints, so a failed inner change leaves
        // nothing behind and the outer transaction decides for itself.
        LONG status = statement("SAVEPOINT nested").run();
        if (status == ERROR_SUCCESS) ++write_depth_;
        return status;
    }
    uint64_t before = 0;
    LONG status = generation_.begin(kBusyTimeoutMs, &before);
    if (status != ERROR_SUCCESS) {
        note_fault(status);
        return status;
    }
    status = statement("BEGIN IMMEDIATE").run();
    if (status != ERROR_SUCCESS) {
        snapshots_.write_ends(false, generation_.end());
        note_fault(status);
        return status;
    }
    snapshots_.write_begins(before);
    write_depth_ = 1;
    return status;
}

LONG Database::end_write(LONG status) {
    if (write_depth_ == 0) return status;
    if (--write_depth_ > 0) {
        if (status != ERROR_SUCCESS) {
            statement("ROLLBACK TO nested").run();
            snapshots_.write_undone();
        }
        statement("RELEASE nested").run();
        return status;
    }
    LONG commit = status;
    bool kept = status == ERROR_SUCCESS && snapshots_.bring_up_to_date(*this);
    if (status == ERROR_SUCCESS) commit = statement("COMMIT").run();
    // SQLite ends the transaction itself on some failures (a full disk);
    // rolling back what is no longer there would put its own error in the
    // place of the cause.
    if (commit != ERROR_SUCCESS && !sqlite3_get_autocommit(db_)) statement("ROLLBACK").run();
    snapshots_.write_ends(kept && commit == ERROR_SUCCESS, generation_.end());
    note_fault(commit);
    log_.after_write(generation_);
    return commit;
}

LONG Database::freeze(std::string* why) {
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_backup* backup = rc == SQLITE_OK ? sqlite3_backup_init(copy, "main", db_, "main") : nullptr;
    if (backup) {
        rc = sqlite3_backup_step(backup, -1);
        rc = sqlite3_backup_finish(backup) == SQLITE_OK && rc == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(copy);
    } else if (rc == SQLITE_OK) {
        rc = sqlite3_errcode(copy);
    }
    // A change of the copy would be one that no other process sees.
    if (rc == SQLITE_OK) rc = sqlite3_exec(copy, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        *why = path_ + ": the registry cannot be copied into memory (" + sqlite3_errstr(rc) + ")";
        sqlite3_close(copy);
        return win32_from_sqlite(rc);
    }
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    sqlite3_close(db_);
    db_ = copy;
    log_.watch(db_);
    generation_.freeze();
    snapshots_.write_undone();
    frozen = true;
    return ERROR_SUCCESS;
}

LONG Database::checkpoint() {
    // Another helper at work does the work.
    if (!generation_.take_checkpointer_mark()) return ERROR_SUCCESS;
    // It waits for nobody: a moment when no one writes comes soon enough.
    sqlite3_busy_handler(db_, nullptr, nullptr);
    LONG status = log_.checkpoint_and_restart();
    sqlite3_busy_handler(db_, wait_briefly, nullptr);
    return status;
}

LONG freeze_store(std::string* why) {
    std::lock_guard<std::recursive_mutex> guard(Database::lock());
    LONG error = ERROR_SUCCESS;
    Database* db = Database::get(&error);
    if (!db) {
        *why = "the registry cannot be opened (error " + std::to_string(error) + ")";
        return error;
    }
    return frozen ? ERROR_SUCCESS : db->freeze(why);
}

}  // namespace pelmora::registry

namespace pelmora::pc {

bool usable() {
    if (dir().empty()) return false;
    std::lock_guard<std::recursive_mutex> guard(registry::Database::lock());
    LONG error = ERROR_SUCCESS;
    return registry::Database::get(&error) != nullptr;
}

}  // namespace pelmora::pc
