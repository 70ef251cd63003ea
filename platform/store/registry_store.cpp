// Keys and values on the SQLite store, with Windows' registry semantics.
#include "pelmora/registry_store.h"

#include <ctime>
#include <optional>

#include "advapi32.h"
#include "pelmora/pc_store.h"
#include "pelmora/text.h"
#include "sqlite_db.h"
#include "store_schema.h"
#include "win_errors.h"

namespace pelmora::registry {
namespace {

// Windows' limit on value names.
constexpr size_t kMaxValueNameChars = 16383;

// A name measured as Windows measures it, in UTF-16 units. Bytes that are
// not UTF-8 are refused: folded, two such names would be one key.
LONG check_name(std::string_view name, size_t max_units, LONG too_long) {
    std::optional<size_t> units = text::utf16_length(name);
    if (!units) return ERROR_INVALID_PARAMETER;
    return *units > max_units ? too_long : ERROR_SUCCESS;
}

LONG check_path(const std::vector<std::string_view>& parts, LONG too_long) {
    for (std::string_view part : parts)
        if (LONG status = check_name(part, kMaxKeyNameChars, too_long); status != ERROR_SUCCESS) return status;
    return ERROR_SUCCESS;
}

// Splits a relative key path into its components. A single trailing
// backslash is allowed; a leading one or an empty component is not.
LONG split_path(std::string_view path, std::vector<std::string_view>* parts) {
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (path.empty()) return ERROR_SUCCESS;
    size_t start = 0;
    while (true) {
        size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        parts->push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Ids are never given again, so a key deleted and made anew is another key.
// A read answered from a snapshot asks that same snapshot: asking for another
// would free the first when a write came between.
LONG key_exists(const Snapshot& snap, const Key& key) {
    return snap.key(key.id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG key_exists(Database& db, const Key& key) {
    if (const Snapshot* snap = db.snapshot()) return key_exists(*snap, key);
    return db.prepare("SELECT 1 FROM keys WHERE id=?1").bind(1, key.id).first(ERROR_KEY_DELETED);
}

LONG find_subkey(Database& db, int64_t parent, const std::string& name_fold, int64_t* id) {
    if (const Snapshot* snap = db.snapshot()) {
        const Snapshot::Key* key = snap->key(parent);
        if (!key) return ERROR_FILE_NOT_FOUND;
        auto it = key->child_ids.find(name_fold);
        if (it == key->child_ids.end()) return ERROR_FILE_NOT_FOUND;
        *id = it->second;
        return ERROR_SUCCESS;
    }
    Statement st = db.prepare("SELECT id FROM keys WHERE parent=?1 AND name_fold=?2");
    LONG status = st.bind(1, parent).bind(2, name_fold).first(ERROR_FILE_NOT_FOUND);
    if (status == ERROR_SUCCESS) *id = st.column_int(0);
    return status;
}

LONG touch_key(Database& db, int64_t id) {
    return db.prepare("UPDATE keys SET last_write=?2 WHERE id=?1").bind(1, id).bind(2, now_seconds()).run();
}

LONG create_in(Database& db, const Key& parent, std::string_view path, Key* out) {
    std::vector<std::string_view> parts;
    LONG status = split_path(path, &parts);
    if (status != ERROR_SUCCESS) return status;
    status = check_path(parts, ERROR_INVALID_PARAMETER);
    if (status != ERROR_SUCCESS) return status;
    if (parts.size() > static_cast<size_t>(kMaxKeyDepth - parent.depth)) return ERROR_INVALID_PARAMETER;
    status = key_exists(db, parent);
    if (status != ERROR_SUCCESS) return status;
    Key current = parent;
    for (std::string_view part : parts) {
        std::string fold = text::fold_case(part);
        int64_t id = 0;
        status = find_subkey(db, current.id, fold, &id);
        if (status == ERROR_FILE_NOT_FOUND) {
            status = db.prepare("INSERT INTO keys(parent, name, name_fold, last_write) VALUES(?1, ?2, ?3, ?4)")
                         .bind(1, current.id).bind(2, part).bind(3, fold).bind(4, now_seconds()).run();
            id = db.last_insert_id();
            db.changed(id);
        }
        if (status != ERROR_SUCCESS) return status;
        current = Key{id, current.depth + 1, current.machine};
    }
    *out = current;
    return ERROR_SUCCESS;
}

}  // namespace

LONG root_key(Root root, Key* key) {
    switch (root) {
        case Root::LocalMachine:
            *key = Key{kLocalMachineId, 0, true};
            return ERROR_SUCCESS;
        case Root::CurrentUser:
            *key = Key{kCurrentUserId, 0, false};
            return ERROR_SUCCESS;
        case Root::ClassesRoot:
        {
            // A view of the machine's classes, which a fresh PC already has.
            Key machine{kLocalMachineId, 0, true};
            LONG status = open_key(machine, "SOFTWARE\\Classes", key);
            return status == ERROR_FILE_NOT_FOUND ? create_key(machine, "SOFTWARE\\Classes", key) : status;
        }
    }
    return ERROR_INVALID_PARAMETER;
}

LONG open_key(const Key& parent, std::string_view path, Key* key) {
    std::vector<std::string_view> parts;
    LONG status = split_path(path, &parts);
    if (status != ERROR_SUCCESS) return status;
    status = check_path(parts, ERROR_FILE_NOT_FOUND);
    if (status != ERROR_SUCCESS) return status;
    return with_read([&](Database& db) -> LONG {
        if (parts.empty()) {
            LONG exists = key_exists(db, parent);
            if (exists == ERROR_SUCCESS) *key = parent;
            return exists;
        }
        Key current = parent;
        for (std::string_view part : parts) {
            int64_t id = 0;
            LONG found = find_subkey(db, current.id, text::fold_case(part), &id);
            // A deleted key has no subkeys: only then is it asked whether it lives.
            if (found == ERROR_FILE_NOT_FOUND && key_exists(db, parent) == ERROR_KEY_DELETED) return ERROR_KEY_DELETED;
            if (found != ERROR_SUCCESS) return found;
            current = Key{id, current.depth + 1, current.machine};
        }
        *key = current;
        return ERROR_SUCCESS;
    });
}

LONG create_key(const Key& parent, std::string_view path, Key* key) {
    // A key that is there already is opened, without a write.
    if (open_key(parent, path, key) == ERROR_SUCCESS) return ERROR_SUCCESS;
    return with_write([&](Database& db) { return create_in(db, parent, path, key); });
}

LONG delete_key(const Key& key) {
    if (key.id == kLocalMachineId || key.id == kCurrentUserId) return ERROR_ACCESS_DENIED;
    return with_write([&](Database& db) {
        LONG status = key_exists(db, key);
        if (status != ERROR_SUCCESS) return status == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : status;
        status = db.prepare("SELECT 1 FROM keys WHERE parent=?1 LIMIT 1").bind(1, key.id).first(ERROR_FILE_NOT_FOUND);
        if (status == ERROR_SUCCESS) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        if (status != ERROR_FILE_NOT_FOUND) return status;
        db.changed(key.id);
        return db.prepare("DELETE FROM keys WHERE id=?1").bind(1, key.id).run();
    });
}

LONG delete_tree(const Key& key) {
    if (key.id == kLocalMachineId || key.id == kCurrentUserId) return ERROR_ACCESS_DENIED;
    return with_write([&](Database& db) {
        LONG status = key_exists(db, key);
        if (status != ERROR_SUCCESS) return status == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : status;
        // Every key whose path lies below this one, each after its parent:
        // a level at a time through the children's index, which a recursive
        // query would copy into a table of its own first.
        std::vector<int64_t> ids{key.id};
        Statement children = db.prepare("SELECT id FROM keys WHERE parent=?1");
        for (size_t next = 0; next < ids.size(); ++next) {
            children.bind(1, ids[next]);
            while (children.next()) ids.push_back(children.column_int(0));
            if (children.status() != ERROR_SUCCESS) return children.status();
            children.again();
        }
        db.changed(key.id);
        // Children before their parents, a row a statement: one statement
        // that deletes many keys checks their references to each other at
        // many times the cost.
        Statement remove = db.prepare("DELETE FROM keys WHERE id=?1");
        for (auto id = ids.rbegin(); id != ids.rend() && status == ERROR_SUCCESS; ++id) {
            status = remove.bind(1, *id).run();
            remove.again();
        }
        return status;
    });
}

LONG walk_tree(const Key& start, const std::function<bool(const WalkStep&)>& visit) {
    struct Level {
        Key key;
        std::vector<std::string> subkeys;
        size_t next = 0;
        size_t path_length = 0;  // of the walk's path above this key
    };
    std::string path;
    if (!visit(WalkStep{start, path, nullptr})) return ERROR_SUCCESS;
    std::vector<Level> levels(1, Level{start, {}, 0, 0});
    LONG status = list_subkeys(start, &levels.back().subkeys);
    while (status == ERROR_SUCCESS && !levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.subkeys.size()) {
            path.resize(level.path_length);
            levels.pop_back();
            continue;
        }
        const std::string& name = level.subkeys[level.next++];
        Key sub;
        status = open_key(level.key, name, &sub);
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED) {
            status = ERROR_SUCCESS;
            continue;
        }
        if (status != ERROR_SUCCESS) break;
        size_t above = path.size();
        if (!path.empty()) path += '\\';
        path += name;
        if (!visit(WalkStep{sub, path, &level.key})) break;
        std::vector<std::string> subkeys;
        status = list_subkeys(sub, &subkeys);
        if (status == ERROR_KEY_DELETED) status = ERROR_SUCCESS;
        levels.push_back(Level{sub, std::move(subkeys), 0, above});
    }
    return status;
}

LONG enum_subkey(const Key& key, DWORD index, std::string* name, int64_t* last_write_seconds) {
    return with_read([&](Database& db) {
        if (const Snapshot* snap = db.snapshot()) {
            const Snapshot::Key* entry = snap->key(key.id);
            if (!entry) return static_cast<LONG>(ERROR_KEY_DELETED);
            if (index >= entry->children.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
            *name = entry->children[index].name;
            if (last_write_seconds) *last_write_seconds = entry->children[index].last_write;
            return static_cast<LONG>(ERROR_SUCCESS);
        }
        Statement st = db.prepare(
            "SELECT name, last_write FROM keys WHERE parent=?1 ORDER BY name_fold LIMIT 1 OFFSET ?2");
        LONG status = st.bind(1, key.id).bind(2, static_cast<int64_t>(index)).first(ERROR_NO_MORE_ITEMS);
        if (status == ERROR_SUCCESS) {
            *name = st.column_text(0);
            if (last_write_seconds) *last_write_seconds = st.column_int(1);
        }
        if (status != ERROR_NO_MORE_ITEMS) return status;
        LONG exists = key_exists(db, key);
        return exists == ERROR_SUCCESS ? status : exists;
    });
}

LONG list_subkeys(const Key& key, std::vector<std::string>* names) {
    for (DWORD index = 0;; ++index) {
        std::string name;
        LONG status = enum_subkey(key, index, &name);
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        names->push_back(std::move(name));
    }
}

LONG list_values(const Key& key, std::vector<Value>* values) {
    return with_read([&](Database& db) {
        LONG status = key_exists(db, key);
        if (status != ERROR_SUCCESS) return status;
        // Windows keeps values in the order they were first written.
        Statement st = db.prepare("SELECT name, type, data FROM vals WHERE key=?1 ORDER BY rowid");
        st.bind(1, key.id);
        while (st.next())
            values->push_back(Value{st.column_text(0), static_cast<DWORD>(st.column_int(1)), st.column_blob(2)});
        return st.status();
    });
}

LONG query_value(const Key& key, std::string_view name, DWORD* type, std::string* data) {
    if (LONG status = check_name(name, kMaxValueNameChars, ERROR_FILE_NOT_FOUND); status != ERROR_SUCCESS)
        return status;
    std::string fold = text::fold_case(name);
    return with_read([&](Database& db) {
        if (const Snapshot* snap = db.snapshot()) {
            const Snapshot::Key* entry = snap->key(key.id);
            if (!entry) return static_cast<LONG>(ERROR_KEY_DELETED);
            auto it = entry->value_at.find(fold);
            if (it == entry->value_at.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
            const Snapshot::Value& value = entry->values[it->second];
            if (type) *type = value.type;
            if (data) *data = value.data;
            return static_cast<LONG>(ERROR_SUCCESS);
        }
        Statement st = db.prepare("SELECT type, data FROM vals WHERE key=?1 AND name_fold=?2");
        LONG status = st.bind(1, key.id).bind(2, fold).first(ERROR_FILE_NOT_FOUND);
        if (status == ERROR_SUCCESS) {
            if (type) *type = static_cast<DWORD>(st.column_int(0));
            if (data) *data = st.column_blob(1);
        }
        if (status != ERROR_FILE_NOT_FOUND) return status;
        LONG exists = key_exists(db, key);
        return exists == ERROR_SUCCESS ? status : exists;
    });
}

LONG set_value(const Key& key, std::string_view name, DWORD type, std::string_view data) {
    if (LONG status = check_name(name, kMaxValueNameChars, ERROR_INVALID_PARAMETER); status != ERROR_SUCCESS)
        return status;
    std::string fold = text::fold_case(name);
    return with_write([&](Database& db) {
        LONG status = key_exists(db, key);
        if (status != ERROR_SUCCESS) return status;
        // An existing value keeps its place and the case of its name.
        db.changed(key.id);
        status = db.prepare(
                       "INSERT INTO vals(key, name, name_fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                       "ON CONFLICT(key, name_fold) DO UPDATE SET type=excluded.type, data=excluded.data")
                     .bind(1, key.id).bind(2, name).bind(3, fold).bind(4, static_cast<int64_t>(type)).bind_blob(5, data)
                     .run();
        return status == ERROR_SUCCESS ? touch_key(db, key.id) : status;
    });
}

LONG delete_value(const Key& key, std::string_view name) {
    if (LONG status = check_name(name, kMaxValueNameChars, ERROR_FILE_NOT_FOUND); status != ERROR_SUCCESS)
        return status;
    std::string fold = text::fold_case(name);
    return with_write([&](Database& db) {
        LONG status = key_exists(db, key);
        if (status != ERROR_SUCCESS) return status;
        db.changed(key.id);
        status = db.prepare("DELETE FROM vals WHERE key=?1 AND name_fold=?2").bind(1, key.id).bind(2, fold).run();
        if (status != ERROR_SUCCESS) return status;
        if (db.changes() == 0) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        return touch_key(db, key.id);
    });
}

LONG key_full_name(const Key& key, std::string* name) {
    return with_read([&](Database& db) {
        Statement st = db.prepare("SELECT name, parent FROM keys WHERE id=?1");
        std::vector<std::string> parts;  // the key's name first, its root's last
        for (int64_t id = key.id;; st.again()) {
            // A key without its parent's row is a damaged store.
            LONG status = st.bind(1, id).first(parts.empty() ? ERROR_KEY_DELETED : ERROR_BADDB);
            if (status != ERROR_SUCCESS) return status;
            parts.push_back(st.column_text(0));
            if (st.column_null(1)) break;
            id = st.column_int(1);
        }
        name->clear();
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            if (!name->empty()) *name += '\\';
            *name += *part;
        }
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

// A user who is not an administrator reads the machine's keys but changes
// none of them, as on Windows.
bool user_may_change(const Key& key) {
    return !key.machine || !pc::rights_limited();
}

LONG read_string_value(Root root, std::string_view path, std::string_view name, std::string* value) {
    Key base, key;
    LONG status = root_key(root, &base);
    if (status == ERROR_SUCCESS) status = open_key(base, path, &key);
    DWORD type = 0;
    std::string data;
    if (status == ERROR_SUCCESS) status = query_value(key, name, &type, &data);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
    std::u16string text16 = text::from_utf16le_bytes(data);
    if (auto nul = text16.find(u'\0'); nul != std::u16string::npos) text16.resize(nul);
    *value = text::from_utf16(text16, CP_UTF8);
    return ERROR_SUCCESS;
}

Transaction::Transaction() {
    Database::lock().lock();
    status_ = with_db([&](Database& db) { return db.begin_write(); });
    open_ = status_ == ERROR_SUCCESS;
}

Transaction::~Transaction() {
    if (open_) with_db([&](Database& db) { return db.end_write(ERROR_INVALID_FUNCTION); });
    Database::lock().unlock();
}

LONG Transaction::commit() {
    if (!open_) return status_;
    open_ = false;
    return with_db([&](Database& db) { return db.end_write(ERROR_SUCCESS); });
}

}  // namespace pelmora::registry
