// One prepared statement of the store, stepped with its outcome as a Win32
// code: a statement that could not be prepared fails like one that could not
// run, so the callers check once.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "win_errors.h"
#include "win_types.h"

namespace pelmora::registry {

// SQLite result codes become Win32 codes here and nowhere else.
LONG win32_from_sqlite(int rc);

class Statement {
public:
    // stmt is kept by the connection; prepared is how preparing it went.
    Statement(sqlite3_stmt* stmt, int prepared) : stmt_(stmt), rc_(stmt ? SQLITE_OK : prepared) {}
    ~Statement() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, int64_t v) {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, std::string_view v) {
        if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        return *this;
    }
    Statement& bind_blob(int i, std::string_view v) {
        if (stmt_)
            sqlite3_bind_blob(stmt_, i, v.data() ? v.data() : "", static_cast<int>(v.size()), SQLITE_STATIC);
        return *this;
    }

    // Steps to the next row: false once there is none, or on a failure,
    // which status() then tells.
    bool next() {
        if (!stmt_ || (rc_ != SQLITE_OK && rc_ != SQLITE_ROW)) return false;
        rc_ = sqlite3_step(stmt_);
        return rc_ == SQLITE_ROW;
    }
    // ERROR_SUCCESS while rows come and once they have all come.
    LONG status() const {
        if (rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE) return ERROR_SUCCESS;
        return win32_from_sqlite(rc_);
    }
    // The first row: ERROR_SUCCESS with it, none when there is no row.
    LONG first(LONG none) {
        if (next()) return ERROR_SUCCESS;
        LONG failed = status();
        return failed == ERROR_SUCCESS ? none : failed;
    }
    // A statement that gives no rows.
    LONG run() {
        while (next()) {
        }
        return status();
    }
    // Restarts it with its bindings kept.
    void again() {
        if (stmt_) sqlite3_reset(stmt_);
        if (status() == ERROR_SUCCESS) rc_ = SQLITE_OK;
    }

    int64_t column_int(int i) { return sqlite3_column_int64(stmt_, i); }
    bool column_null(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    std::string column_text(int i) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
    }
    std::string column_blob(int i) {
        auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
    }

private:
    sqlite3_stmt* stmt_;
    int rc_;
};

}  // namespace pelmora::registry
