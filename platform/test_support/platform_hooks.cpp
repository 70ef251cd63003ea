#include "platform_hooks.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pc_files.h"
#include "pelmora/clock.h"
#include "pelmora/ports.h"
#include "pelmora/text.h"
#include "sqlite_db.h"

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

void reset_pc() {
    ports::reset_for_tests();
    registry::close_store();
    pc::forget_dir();
    text::reset_ansi_code_page();
    pc::forget_clock();
    pc::forget_reports();
}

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
