#include "log_keeper.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "pelmora/program_folders.h"
#include "pelmora/helper_process.h"
#include "pelmora/registry_store.h"
#include "sqlite_db.h"
#include "statement.h"

namespace pelmora::registry {
namespace {

// Beside the platform library, as the other programs of the PC.
constexpr const char* kHelper = "pelmora-checkpoint";
// A helper is asked once the log holds this many pages, SQLite's own bound:
// some twenty runs of the tool. A long log costs a program that opens the
// store nothing, as the log's index is kept (log_index.h).
constexpr int kHelperFrames = 1000;
// For when helpers cannot keep up or be started.
constexpr int kSelfFrames = 4000;
// How long a helper waits for a moment between writers, and how often it
// looks for one.
constexpr auto kPatience = std::chrono::seconds(5);
constexpr useconds_t kPauseMicroseconds = 2000;

}  // namespace

void LogKeeper::watch(sqlite3* db) {
    db_ = db;
    sqlite3_wal_hook(db, committed, this);
}

int LogKeeper::committed(void* keeper, sqlite3*, const char*, int frames) {
    static_cast<LogKeeper*>(keeper)->frames_ = frames;
    return SQLITE_OK;
}

void LogKeeper::after_write(const WriteGeneration& generation) {
    if (frames_ >= kSelfFrames)
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (frames_ >= kHelperFrames && !generation.checkpointer_at_work())
        start_helper();
}

bool LogKeeper::start_helper() {
    // One at a time from a process; an ended one is reaped here.
    if (helper_ > 0 && waitpid(helper_, nullptr, WNOHANG) == 0) return true;
    helper_ = -1;
    std::string program = paths::platform_dir() + "/" + kHelper;
    // Detached from the caller's terminal and files: it holds no pipe of
    // the caller's open and says nothing.
    pid_t pid = -1;
    bool started = helpers::start_detached(program, {}, false, &pid) == 0;
    if (started) helper_ = pid;
    return started;
}

// The log begins again at its head only when a writer comes after a whole
// checkpoint and finds no reader in the log: this one writes the database's
// first page as it is. What the store holds does not change, so no reader's
// snapshot goes stale.
int LogKeeper::begin_afresh() {
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_stmt* read = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &read, nullptr);
    int version = rc == SQLITE_OK && sqlite3_step(read) == SQLITE_ROW ? sqlite3_column_int(read, 0) : -1;
    sqlite3_finalize(read);
    std::string same = "PRAGMA user_version=" + std::to_string(version);
    rc = version < 0 ? SQLITE_ERROR : sqlite3_exec(db_, same.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

LONG LogKeeper::checkpoint_and_restart() {
    auto until = std::chrono::steady_clock::now() + kPatience;
    for (bool first = true;; first = false) {
        if (!first) {
            if (std::chrono::steady_clock::now() >= until) return ERROR_BUSY;
            usleep(kPauseMicroseconds);
        }
        int logged = 0, copied = 0;
        int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
        // A writer came meanwhile, or a writer's own checkpoint is under way.
        if (rc == SQLITE_BUSY || (rc == SQLITE_OK && copied < logged)) continue;
        if (rc != SQLITE_OK) return win32_from_sqlite(rc);
        if (logged <= 1) return ERROR_SUCCESS;
        rc = begin_afresh();
        if (rc == SQLITE_OK && frames_ == 1) return ERROR_SUCCESS;
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) return win32_from_sqlite(rc);
    }
}

LONG checkpoint_log() {
    return with_db([](Database& db) { return db.checkpoint(); });
}

}  // namespace pelmora::registry
