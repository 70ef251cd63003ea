// The process's connection to the PC's registry database, with its prepared
// statements kept for the life of the connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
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

private:
    Database() = default;
    ~Database();
    LONG open(const std::string& path);

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    int write_depth_ = 0;
};

// Lays out a fresh PC's registry; runs inside the store's first transaction.
LONG provision_registry();
// The two root keys of a fresh store.
LONG provision_roots();

}  // namespace pelmora::registry
