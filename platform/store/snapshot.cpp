#include "snapshot.h"

#include <algorithm>

#include "sqlite_db.h"

namespace pelmora::registry {
namespace {

int reads_before_snapshot = 16;

void add_child(Snapshot::Key& parent, Statement& row, int64_t id) {
    Snapshot::Child child{row.column_text(1), row.column_text(2), id, row.column_int(3)};
    parent.child_ids.emplace(child.fold, id);
    parent.children.push_back(std::move(child));
}

void add_value(Snapshot::Key& key, Statement& row) {
    key.value_at.emplace(row.column_text(1), key.values.size());
    key.values.push_back(Snapshot::Value{row.column_text(0), static_cast<DWORD>(row.column_int(2)), row.column_blob(3)});
}

LONG read_settings(Database& db, Snapshot& snap) {
    snap.settings.clear();
    Statement st = db.prepare("SELECT name, value FROM machine");
    while (st.next()) snap.settings.emplace(st.column_text(0), st.column_text(1));
    return st.status();
}

// The registry and the settings in the present read transaction.
std::unique_ptr<Snapshot> load(Database& db) {
    auto snap = std::make_unique<Snapshot>();
    Statement keys = db.prepare("SELECT id, name, name_fold, last_write, parent FROM keys ORDER BY parent, name_fold");
    while (keys.next()) {
        int64_t id = keys.column_int(0);
        Snapshot::Key& key = snap->keys[id];
        if (keys.column_null(4)) continue;
        key.parent = keys.column_int(4);
        add_child(snap->keys[key.parent], keys, id);
    }
    Statement vals = db.prepare("SELECT name, name_fold, type, data, key FROM vals ORDER BY key, rowid");
    while (keys.status() == ERROR_SUCCESS && vals.next()) add_value(snap->keys[vals.column_int(4)], vals);
    if (keys.status() != ERROR_SUCCESS || vals.status() != ERROR_SUCCESS) return nullptr;
    if (read_settings(db, *snap) != ERROR_SUCCESS) return nullptr;
    return snap;
}

// A key and every key below it, gone.
void erase(Snapshot& snap, int64_t id) {
    std::vector<int64_t> pending{id};
    while (!pending.empty()) {
        auto it = snap.keys.find(pending.back());
        pending.pop_back();
        if (it == snap.keys.end()) continue;
        for (const Snapshot::Child& child : it->second.children) pending.push_back(child.id);
        snap.keys.erase(it);
    }
}

// The parent's entry for one of its subkeys, kept in enumeration order.
void place_child(Snapshot::Key& parent, Snapshot::Child child) {
    auto& children = parent.children;
    auto at = std::find_if(children.begin(), children.end(), [&](const Snapshot::Child& c) { return c.id == child.id; });
    if (at != children.end()) {
        *at = std::move(child);
        return;
    }
    parent.child_ids[child.fold] = child.id;
    at = std::lower_bound(children.begin(), children.end(), child.fold,
                          [](const Snapshot::Child& c, const std::string& fold) { return c.fold < fold; });
    children.insert(at, std::move(child));
}

void remove_child(Snapshot::Key& parent, int64_t id) {
    auto& children = parent.children;
    auto at = std::find_if(children.begin(), children.end(), [&](const Snapshot::Child& c) { return c.id == id; });
    if (at == children.end()) return;
    if (auto named = parent.child_ids.find(at->fold); named != parent.child_ids.end() && named->second == id)
        parent.child_ids.erase(named);
    children.erase(at);
}

// A key whose row or values a write changed, made, or deleted with all
// below it, read anew: its own entry, and its line in its parent's.
LONG refresh(Database& db, Snapshot& snap, int64_t id) {
    Statement row = db.prepare("SELECT id, name, name_fold, last_write, parent FROM keys WHERE id=?1");
    LONG status = row.bind(1, id).first(ERROR_FILE_NOT_FOUND);
    if (status == ERROR_FILE_NOT_FOUND) {
        if (const Snapshot::Key* gone = snap.key(id)) {
            auto parent = snap.keys.find(gone->parent);
            if (parent != snap.keys.end()) remove_child(parent->second, id);
            erase(snap, id);
        }
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) return status;
    Snapshot::Key& key = snap.keys[id];
    key.values.clear();
    key.value_at.clear();
    Statement vals = db.prepare("SELECT name, name_fold, type, data FROM vals WHERE key=?1 ORDER BY rowid");
    vals.bind(1, id);
    while (vals.next()) add_value(key, vals);
    if (vals.status() != ERROR_SUCCESS) return vals.status();
    if (row.column_null(4)) return ERROR_SUCCESS;
    key.parent = row.column_int(4);
    auto parent = snap.keys.find(key.parent);
    if (parent == snap.keys.end()) return ERROR_BADDB;  // a key without its parent
    place_child(parent->second, Snapshot::Child{row.column_text(1), row.column_text(2), id, row.column_int(3)});
    return ERROR_SUCCESS;
}

}  // namespace

void SnapshotCache::set_reads_before_snapshot(int reads) { reads_before_snapshot = reads; }

void SnapshotCache::drop() {
    snapshot_.reset();
    generation_ = 1;
}

const Snapshot* SnapshotCache::get(Database& db, uint64_t now, uint64_t begun) {
    if (now % 2 != 0) return nullptr;
    if (snapshot_ && generation_ == now) return snapshot_.get();
    drop();
    if (reads_before_snapshot <= 0 || ++misses_ < reads_before_snapshot) return nullptr;
    // A read transaction that began before a write saw less than now.
    if (begun != now) return nullptr;
    db.begin_read();
    auto fresh = load(db);
    db.end_read();
    // A write that went on meanwhile makes it stale before it is used.
    if (!fresh || db.generation() != now) return nullptr;
    snapshot_ = std::move(fresh);
    generation_ = now;
    misses_ = 0;
    return snapshot_.get();
}

void SnapshotCache::write_begins(uint64_t before) {
    writing_ = snapshot_ && generation_ == before;
    if (!writing_) drop();
    changed_.clear();
    settings_changed_ = false;
}

void SnapshotCache::changed(int64_t id) {
    if (writing_) changed_.insert(id);
}

bool SnapshotCache::bring_up_to_date(Database& db) {
    if (!writing_) return false;
    // By id: a key is read anew after the keys above it, which are older.
    for (int64_t id : changed_)
        if (refresh(db, *snapshot_, id) != ERROR_SUCCESS) return false;
    if (settings_changed_ && read_settings(db, *snapshot_) != ERROR_SUCCESS) return false;
    changed_.clear();
    settings_changed_ = false;
    return true;
}

const Snapshot* SnapshotCache::during_write(Database& db) {
    if (!writing_) return nullptr;
    if ((!changed_.empty() || settings_changed_) && !bring_up_to_date(db)) {
        write_undone();
        return nullptr;
    }
    return snapshot_.get();
}

void SnapshotCache::write_undone() {
    drop();
    writing_ = false;
}

void SnapshotCache::write_ends(bool committed, uint64_t after) {
    if (writing_ && committed)
        generation_ = after;
    else
        drop();
    writing_ = false;
    changed_.clear();
    settings_changed_ = false;
}

}  // namespace pelmora::registry
