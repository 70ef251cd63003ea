#include "snapshot.h"

#include "sqlite_db.h"
#include "write_generation.h"

namespace pelmora::registry {
namespace {

int reads_before_snapshot = 16;

// The registry in one read transaction; nullptr when a read fails.
std::unique_ptr<Snapshot> load(Database& db) {
    if (db.exec("BEGIN") != ERROR_SUCCESS) return nullptr;
    auto fresh = std::make_unique<Snapshot>();
    LONG status;
    {
        Statement keys = db.prepare("SELECT id, parent, name, name_fold, last_write FROM keys ORDER BY parent, name_fold");
        while (keys.next()) {
            int64_t id = keys.column_int(0);
            fresh->keys.insert(id);
            if (keys.column_null(1)) continue;
            int64_t parent = keys.column_int(1);
            fresh->ids.emplace(Snapshot::name_key(parent, keys.column_text(3)), id);
            fresh->children[parent].push_back(Snapshot::Child{keys.column_text(2), keys.column_int(4)});
        }
        status = keys.status();
        Statement vals = db.prepare("SELECT key, name_fold, type, data FROM vals");
        while (status == ERROR_SUCCESS && vals.next())
            fresh->values.emplace(Snapshot::name_key(vals.column_int(0), vals.column_text(1)),
                                  std::make_pair(static_cast<DWORD>(vals.column_int(2)), vals.column_blob(3)));
        if (status == ERROR_SUCCESS) status = vals.status();
    }
    db.exec("COMMIT");
    if (status != ERROR_SUCCESS) return nullptr;
    return fresh;
}

}  // namespace

void SnapshotCache::set_reads_before_snapshot(int reads) { reads_before_snapshot = reads; }

const Snapshot* SnapshotCache::get(Database& db, const WriteGeneration& generation) {
    uint64_t before = generation.value();
    if (before % 2 != 0) return nullptr;
    if (snapshot_ && snapshot_generation_ == before) return snapshot_.get();
    snapshot_.reset();
    if (reads_generation_ != before) {
        reads_generation_ = before;
        reads_ = 0;
    }
    if (reads_before_snapshot <= 0 || ++reads_ < reads_before_snapshot) return nullptr;
    auto fresh = load(db);
    // A write that went on meanwhile makes it stale before it is used.
    if (!fresh || generation.value() != before) return nullptr;
    snapshot_ = std::move(fresh);
    snapshot_generation_ = before;
    return snapshot_.get();
}

}  // namespace pelmora::registry
