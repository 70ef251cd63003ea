// The whole registry and the PC's settings as one read saw them, kept while
// no other process writes: reads are answered from memory, and a walk over
// many keys costs no query a key. This process's own writes bring it up to
// date as they commit, so it outlives them.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "win_types.h"

namespace pelmora::registry {

class Database;

struct Snapshot {
    struct Child {
        std::string name;
        std::string fold;
        int64_t id;
        int64_t last_write;
    };
    struct Value {
        std::string name;
        DWORD type;
        std::string data;
    };
    struct Key {
        int64_t parent = 0;  // 0 for a root
        std::vector<Child> children;                          // in enumeration order
        std::unordered_map<std::string, int64_t> child_ids;   // by folded name
        std::vector<Value> values;                            // in the order first written
        std::unordered_map<std::string, size_t> value_at;     // by folded name
    };
    std::unordered_map<int64_t, Key> keys;
    std::unordered_map<std::string, std::string> settings;

    // nullptr when the key is not there.
    const Key* key(int64_t id) const {
        auto it = keys.find(id);
        return it == keys.end() ? nullptr : &it->second;
    }
};

class SnapshotCache {
public:
    // The snapshot of the store at generation now (even), nullptr before
    // enough reads asked for one; then read the database itself. Taken in
    // the connection's read transaction, which began at generation begun.
    const Snapshot* get(Database& db, uint64_t now, uint64_t begun);

    // A write of this process begins at generation before: what it changes
    // is noted from here on, when the snapshot is that generation's.
    void write_begins(uint64_t before);
    // The snapshot in a write, with what the write has changed so far read
    // anew first: the many reads of a long write (a server's registration)
    // are answered from memory too.
    const Snapshot* during_write(Database& db);
    // Key id changed in the write under way: made, deleted with all below
    // it, its values or its time of last write. Or the settings.
    void changed(int64_t id);
    void settings_changed() { settings_changed_ = writing_; }
    // Brings the snapshot up to date with what the write changed, inside
    // the write's transaction; false when it cannot be.
    bool bring_up_to_date(Database& db);
    // A part of the write was undone, which the snapshot may hold: it is
    // given up.
    void write_undone();
    // The write ended at generation after, its changes committed or not.
    void write_ends(bool committed, uint64_t after);

    // How many reads go to the database before the snapshot is taken: 1
    // takes it at the first, 0 never.
    static void set_reads_before_snapshot(int reads);

private:
    void drop();

    std::unique_ptr<Snapshot> snapshot_;
    uint64_t generation_ = 1;
    int misses_ = 0;
    bool writing_ = false;  // a write under way on a current snapshot
    std::set<int64_t> changed_;
    bool settings_changed_ = false;
};

}  // namespace pelmora::registry
