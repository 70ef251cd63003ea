// The whole registry as one read saw it, kept while no process writes:
// reads are answered from memory, and a walk over many keys costs no query
// a key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "win_types.h"

namespace pelmora::registry {

class Database;
class WriteGeneration;

struct Snapshot {
    struct Child {
        std::string name;
        int64_t last_write;
    };
    std::unordered_set<int64_t> keys;
    std::unordered_map<std::string, int64_t> ids;                // by name_key(parent, folded name)
    std::unordered_map<int64_t, std::vector<Child>> children;    // in enumeration order
    std::unordered_map<std::string, std::pair<DWORD, std::string>> values;  // by name_key(key, folded name)

    // What a subkey or a value is found by: its key's id and its folded name.
    static std::string name_key(int64_t id, std::string_view name_fold) {
        return std::to_string(id).append("\\").append(name_fold);
    }
};

// A few reads between writes are cheaper one by one; a walk that reads on
// and on gets the whole registry at once.
class SnapshotCache {
public:
    // The snapshot of the present generation, nullptr while a write is
    // under way anywhere or before enough reads asked for one.
    const Snapshot* get(Database& db, const WriteGeneration& generation);
    void clear() { snapshot_.reset(); }

    // How many reads of one generation go to the database before the
    // snapshot is taken: 1 takes it at the first, 0 never.
    static void set_reads_before_snapshot(int reads);

private:
    uint64_t snapshot_generation_ = 1;
    uint64_t reads_generation_ = 1;
    int reads_ = 0;
    std::unique_ptr<Snapshot> snapshot_;
};

}  // namespace pelmora::registry
