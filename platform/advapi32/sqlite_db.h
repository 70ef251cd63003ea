// The process's connection to the PC's registry database, with its prepared
// statements kept for the life of the connection.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#include <mutex>
#include <string>
#include <string_view>

#include "win_types.h"

namespace pelmora::registry {

// SQLite result codes become Win32 codes here and nowhere else.
LONG win32_from_sqlite(int rc);

class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Statement() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return stmt_ != nullptr; }
    Statement& bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); return *this; }
    Statement& bind(int i, std::string_view v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        return *this;
    }
    Statement& bind_blob(int i, std::string_view v) {
        sqlite3_bind_blob(stmt_, i, v.data() ? v.data() : "", static_cast<int>(v.size()),
                          SQLITE_STATIC);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(stmt_); }
    int64_t column_int(int i) { return sqlite3_column_int64(stmt_, i); }
    std::string column_text(int i) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
    }
    std::string column_blob(int i) {
        auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
    }
    sqlite3_stmt* raw() { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

class Database {
public:
    // The connection of this process, opened (and the PC provisioned) on
    // first use; nullptr with *error set when the store cannot be opened.
    static Database* get(LONG* error);
    static void close_current();
    // Held around every use: the store serves the threads of one process.
    static std::recursive_mutex& lock();

    Statement prepare(const char* sql);
    LONG exec(const char* sql);

    // Write transactions nest: only the outermost begins and ends one.
    LONG begin_write();
    LONG end_write(LONG status);
    // A store that cannot be written (a full disk, a failing or damaged
    // file) is said on standard error, whatever the caller makes of the code.
    void note_fault(LONG status) const;

    sqlite3* handle() { return db_; }

    // The whole registry as one read saw it, kept while no process writes:
    // reads are answered from memory, and a walk over many keys costs no
    // query a key.
    struct Snapshot {
        struct Child {
            std::string name;
            int64_t last_write;
        };
        std::unordered_set<int64_t> keys;
        std::unordered_map<std::string, int64_t> ids;                // by "parent id\\folded name"
        std::unordered_map<int64_t, std::vector<Child>> children;    // in enumeration order
        std::unordered_map<std::string, std::pair<DWORD, std::string>> values;  // by "key id\\folded name"
    };
    // nullptr while a write is under way here or anywhere; then read the
    // database itself.
    const Snapshot* snapshot();
    // What a subkey or a value is found by: its key's id and its folded name.
    static std::string name_key(int64_t id, std::string_view name_fold) {
        return std::to_string(id).append("\\").append(name_fold);
    }

private:
    Database() = default;
    ~Database();
    LONG open(const std::string& dir, std::string* why);
    LONG map_generation(const std::string& dir, std::string* why);
    std::string store_problem(const std::string& path, int rc) const;
    LONG drop_stored_paths();
    // The PC's write generation: odd while a write transaction is under way
    // (or its writer died in it), bumped to the next even number after it.
    uint64_t generation() const {
        return generation_ ? generation_->load(std::memory_order_seq_cst) : 1;
    }

    sqlite3* db_ = nullptr;
    std::string path_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    int write_depth_ = 0;
    std::atomic<uint64_t>* generation_ = nullptr;
    int generation_fd_ = -1;  // its flock orders the writers' marks
    static constexpr int kReadsBeforeSnapshot = 16;
    uint64_t snapshot_generation_ = 1;
    uint64_t reads_generation_ = 1;
    int reads_ = 0;
    std::unique_ptr<Snapshot> snapshot_;
};

// Lays out a fresh PC's registry; runs inside the store's first transaction.
LONG provision_registry();
// The two root keys of a fresh store.
LONG provision_roots();

}  // namespace pelmora::registry
