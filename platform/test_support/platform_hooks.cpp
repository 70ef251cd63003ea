#include "platform_hooks.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "../advapi32/sqlite_db.h"
#include "../machine/pc_internal.h"

namespace pelmora::testing {
namespace {

// A test's configuration reaches the processes it starts too.
[[gnu::constructor]] void snapshot_from_environment() {
    const char* mode = std::getenv("PELMORA_TEST_SNAPSHOT");
    if (!mode) return;
    if (std::strcmp(mode, "always") == 0) set_reads_before_snapshot(1);
    if (std::strcmp(mode, "never") == 0) set_reads_before_snapshot(0);
}

}  // namespace

void reset_pc() { pc::reset_for_tests(); }

void close_store() { registry::close_store(); }

std::string integrity_check() {
    std::string result = "unavailable";
    registry::with_db([&](registry::Database& db) {
        registry::Statement st = db.prepare("PRAGMA integrity_check");
        result.clear();
        while (st.next()) {
            if (!result.empty()) result += '\n';
            result += st.column_text(0);
        }
        registry::Statement fk = db.prepare("PRAGMA foreign_key_check");
        while (fk.next()) result += "\nforeign key broken";
        return st.status();
    });
    return result;
}

void set_reads_before_snapshot(int reads) { registry::SnapshotCache::set_reads_before_snapshot(reads); }

}  // namespace pelmora::testing
