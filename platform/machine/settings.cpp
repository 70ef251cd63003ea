// The PC's own settings, in the store beside the registry.
#include <mutex>
#include <optional>

#include "../advapi32/sqlite_db.h"
#include "pc_internal.h"
#include "pelmora/pc.h"
#include "win_errors.h"

namespace pelmora::pc {

namespace {

template <typename Body>
auto with_settings(Body body, decltype(body(std::declval<registry::Database&>())) otherwise) {
    std::lock_guard<std::recursive_mutex> guard(registry::Database::lock());
    LONG error = ERROR_SUCCESS;
    registry::Database* db = registry::Database::get(&error);
    return db ? body(*db) : otherwise;
}

LONG change(const char* sql, std::string_view name, std::string_view value) {
    LONG status = with_settings(
        [&](registry::Database& db) -> LONG {
            registry::Statement st = db.prepare(sql);
            if (!st.valid()) return ERROR_BADDB;
            st.bind(1, name).bind(2, value);
            LONG status = registry::win32_from_sqlite(st.step());
            db.note_fault(status);
            return status;
        },
        ERROR_CANTOPEN);
    forget_cached_settings();
    return status;
}

}  // namespace

std::optional<std::string> setting(std::string_view name) {
    return with_settings(
        [&](registry::Database& db) -> std::optional<std::string> {
            registry::Statement st = db.prepare("SELECT value FROM machine WHERE name=?1");
            if (!st.valid()) return std::nullopt;
            st.bind(1, name);
            if (st.step() != SQLITE_ROW) return std::nullopt;
            return st.column_text(0);
        },
        std::nullopt);
}

std::vector<std::pair<std::string, std::string>> settings_with_prefix(std::string_view prefix) {
    std::vector<std::pair<std::string, std::string>> found;
    with_settings(
        [&](registry::Database& db) -> LONG {
            registry::Statement st = db.prepare("SELECT name, value FROM machine WHERE substr(name, 1, length(?1)) = ?1");
            if (!st.valid()) return ERROR_BADDB;
            st.bind(1, prefix);
            while (st.step() == SQLITE_ROW) found.emplace_back(st.column_text(0), st.column_text(1));
            return ERROR_SUCCESS;
        },
        ERROR_CANTOPEN);
    return found;
}

LONG set_setting(std::string_view name, std::string_view value) {
    return change(
        "INSERT INTO machine(name, value) VALUES(?1, ?2) "
        "ON CONFLICT(name) DO UPDATE SET value=excluded.value",
        name, value);
}

LONG erase_setting(std::string_view name) {
    return change("DELETE FROM machine WHERE name=?1 AND ?2=?2", name, "");
}

UserKind user_kind() {
    auto value = setting("user");
    return value && *value == "limited" ? UserKind::Limited : UserKind::Administrator;
}

}  // namespace pelmora::pc
