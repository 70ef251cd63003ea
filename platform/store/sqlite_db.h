// The process's connection to the PC's registry database, with its prepared
// statements kept for the life of the connection.
#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

#include "log_keeper.h"
#include "snapshot.h"
#include "statement.h"
#include "win_types.h"
#include "write_generation.h"

namespace pelmora::registry {

class Database {
public:
    // The connection of this process, opened (and the PC provisioned) on
    // first use; nullptr with *error set when the store cannot be opened.
    static Database* get(LONG* error);
    // Held around every use: the store serves the threads of one process.
    static std::recursive_mutex& lock();

    // In the read transaction of the call, begun here at its first
    // statement: a read answered from memory takes no lock.
    Statement prepare(const char* sql);
    LONG exec(const char* sql);
    // The rowid of this connection's last insert.
    int64_t last_insert_id() { return sqlite3_last_insert_rowid(db_); }
    // How many rows this connection's last change touched.
    int changes() { return sqlite3_changes(db_); }

    // Write transactions nest: only the outermost begins and ends one.
    LONG begin_write();
    LONG end_write(LONG status);
    // So do read transactions, which a write takes the place of: the reads
    // of one call see one state of the store and take its locks once.
    void begin_read();
    void end_read();
    // A store that cannot be written or read (a full disk, a failing or
    // damaged file) is said on standard error, whatever the caller makes of
    // the code.
    void note_fault(LONG status) const;
    // The log copied into the database and begun afresh, for the helper
    // that the writers leave it to.
    LONG checkpoint();
    // The store as it stands copied into memory and its files let go of:
    // from here on the connection reads the copy, and refuses every write.
    LONG freeze(std::string* why);

    // nullptr while a write is under way anywhere, or has changed something
    // here; then read the database itself.
    const Snapshot* snapshot() {
        if (write_depth_ > 0) return snapshots_.during_write(*this);
        uint64_t now = generation_.value();
        return snapshots_.get(*this, now, read_depth_ > 0 && !read_pending_ ? read_generation_ : now);
    }
    uint64_t generation() const { return generation_.value(); }
    // What the write under way changes: a key (its values, subkeys, time),
    // or the settings. Noted just before or after the change, with no read
    // between: a read in the write reads what is noted anew.
    void changed(int64_t key) { snapshots_.changed(key); }
    void settings_changed() { snapshots_.settings_changed(); }

private:
    friend void close_store();
    Database() = default;
    ~Database();
    LONG open(const std::string& dir, std::string* why);
    std::string store_problem(int rc) const;
    Statement statement(const char* sql);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    int write_depth_ = 0;
    int read_depth_ = 0;
    bool read_pending_ = false;     // begun, and no statement run in it yet
    uint64_t read_generation_ = 1;  // when its first statement ran
    WriteGeneration generation_;
    SnapshotCache snapshots_;
    LogKeeper log_;
};

// Runs body against the process's connection with the store locked.
template <typename Body>
LONG with_db(Body body) {
    std::lock_guard<std::recursive_mutex> guard(Database::lock());
    LONG error = ERROR_SUCCESS;
    Database* db = Database::get(&error);
    if (!db) return error;
    return body(*db);
}

// The same in one read transaction; a store that cannot be read says so.
template <typename Body>
LONG with_read(Body body) {
    return with_db([&](Database& db) {
        db.begin_read();
        LONG status = body(db);
        db.end_read();
        db.note_fault(status);
        return status;
    });
}

// The same in a write transaction, which body's failure rolls back.
template <typename Body>
LONG with_write(Body body) {
    return with_db([&](Database& db) {
        LONG status = db.begin_write();
        if (status != ERROR_SUCCESS) return status;
        return db.end_write(body(db));
    });
}

// Closes this process's connection; the next use opens it again, unless
// the store was frozen: then none does.
void close_store();

// Lays out a fresh PC's store on its first use: the tables, the roots and
// the fresh PC's registry, in one transaction.
LONG provision_store(Database& db);

}  // namespace pelmora::registry
