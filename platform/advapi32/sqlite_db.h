// The process's connection to the PC's registry database, with its prepared
// statements kept for the life of the connection.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>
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

    sqlite3* handle() { return db_; }

    // What a read found, remembered while no process has written since.
    struct Cached {
        LONG status = 0;
        int64_t id = 0;
        DWORD type = 0;
        std::string data;
    };
    // Answers from the cache, or runs query and remembers its answer when no
    // write went on meanwhile.
    template <typename Query>
    LONG cached(const std::string& key, Cached* out, Query query) {
        uint64_t before = generation();
        if (before % 2 == 0) {
            if (before != cache_generation_) {
                cache_.clear();
                cache_generation_ = before;
            }
            auto it = cache_.find(key);
            if (it != cache_.end()) {
                *out = it->second;
                return out->status;
            }
        }
        out->status = query(out);
        if (before % 2 == 0 && generation() == before && cache_.size() < kCacheLimit)
            cache_.emplace(key, *out);
        return out->status;
    }

private:
    Database() = default;
    ~Database();
    LONG open(const std::string& dir);
    LONG map_generation(const std::string& path);
    // The PC's write generation: odd while a write transaction is under way
    // (or its writer died in it), bumped to the next even number after it.
    uint64_t generation() const {
        return generation_ ? generation_->load(std::memory_order_seq_cst) : 1;
    }

    static constexpr size_t kCacheLimit = 4096;

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    int write_depth_ = 0;
    std::atomic<uint64_t>* generation_ = nullptr;
    int generation_fd_ = -1;  // its flock orders the writers' marks
    uint64_t cache_generation_ = 1;
    std::unordered_map<std::string, Cached> cache_;
};

// Lays out a fresh PC's registry; runs inside the store's first transaction.
LONG provision_registry();
// The two root keys of a fresh store.
LONG provision_roots();

}  // namespace pelmora::registry
