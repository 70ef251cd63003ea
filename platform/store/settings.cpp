// The PC's own settings, in the store beside the registry.
#include <atomic>
#include <optional>

#include "pelmora/host.h"
#include "pelmora/pc_store.h"
#include "sqlite_db.h"
#include "win_errors.h"

namespace pelmora::pc {

namespace {

std::atomic<uint64_t> changes{0};

// A change of the settings, in a write that other processes see; what this
// process remembers of them is read again after it.
template <typename Run>
LONG change(Run run) {
    LONG status = registry::with_write([&](registry::Database& db) {
        db.settings_changed();
        return run(db);
    });
    changes.fetch_add(1);
    return status;
}

}  // namespace

std::optional<std::string> setting(std::string_view name) {
    std::optional<std::string> value;
    registry::with_read([&](registry::Database& db) {
        if (const registry::Snapshot* snap = db.snapshot()) {
            auto it = snap->settings.find(std::string(name));
            if (it != snap->settings.end()) value = it->second;
            return ERROR_SUCCESS;
        }
        registry::Statement st = db.prepare("SELECT value FROM machine WHERE name=?1");
        LONG status = st.bind(1, name).first(ERROR_FILE_NOT_FOUND);
        if (status == ERROR_SUCCESS) value = st.column_text(0);
        return status;
    });
    return value;
}

std::vector<std::pair<std::string, std::string>> settings_with_prefix(std::string_view prefix) {
    std::vector<std::pair<std::string, std::string>> found;
    registry::with_read([&](registry::Database& db) {
        registry::Statement st = db.prepare("SELECT name, value FROM machine WHERE substr(name, 1, length(?1)) = ?1");
        st.bind(1, prefix);
        while (st.next()) found.emplace_back(st.column_text(0), st.column_text(1));
        return st.status();
    });
    return found;
}

LONG set_setting(std::string_view name, std::string_view value) {
    return change([&](registry::Database& db) {
        return db.prepare("INSERT INTO machine(name, value) VALUES(?1, ?2) "
                          "ON CONFLICT(name) DO UPDATE SET value=excluded.value")
            .bind(1, name).bind(2, value).run();
    });
}

LONG erase_setting(std::string_view name) {
    return change([&](registry::Database& db) {
        return db.prepare("DELETE FROM machine WHERE name=?1").bind(1, name).run();
    });
}

uint64_t settings_changes() { return changes.load(); }

// The reboots are counted by machine/boot.cpp.
std::string boot_id() {
    return files::host_boot_id() + "/" + setting("pc.reboots").value_or("0");
}

UserKind user_kind() {
    auto value = setting("user");
    return value && *value == "limited" ? UserKind::Limited : UserKind::Administrator;
}

namespace {
bool owner = false;
}

void work_as_owner() { owner = true; }

bool rights_limited() { return !owner && user_kind() == UserKind::Limited; }

}  // namespace pelmora::pc
