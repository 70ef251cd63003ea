// A store laid out by an earlier version kept each key's whole folded path,
// which grows with the square of the depth. It is rebuilt on first use with
// nothing lost: keys, values, their ids, and the ids never to be given again.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "fresh_pc.h"
#include "pelmora/registry_store.h"
#include "windows.h"
#include "platform_hooks.h"

namespace {

// Writes a store of the earlier layout straight through SQLite, then lets the ordinary registry
// calls open it, which is what sets off the rebuild. The result is checked twice: through those
// calls while the store is open, and by plain SQL once it is closed. The order matters, as the
// handmade database has to be finished and closed before the first registry call.
class RegistryUpgrade : public pelmora::testing::FreshPc {};

// The ids leave a gap from 3 to 7 and the sequence stands at 40, far above the highest id, so
// renumbered rows or a lost sequence would show.
constexpr const char* kEarlierStore = R"sql(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER REFERENCES keys(id),
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    path_fold TEXT NOT NULL UNIQUE,
    last_write INTEGER NOT NULL);
CREATE INDEX keys_children ON keys(parent, name_fold);
CREATE TABLE vals(
    key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, name_fold));
CREATE TABLE machine(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
INSERT INTO keys VALUES
    (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 0),
    (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER', 0),
    (3, 2, 'Control Panel', 'CONTROL PANEL', 'HKEY_CURRENT_USER\CONTROL PANEL', 0),
    (7, 3, 'Velnorik', 'VELNORIK', 'HKEY_CURRENT_USER\CONTROL PANEL\VELNORIK', 0);
INSERT INTO vals VALUES(7, 'LPTx', 'LPTX', 4, X'78030000');
UPDATE sqlite_sequence SET seq=40 WHERE name='keys';
INSERT INTO machine VALUES('provisioned', '1');
)sql";

// Gives the first column of the first row, or -1 when the statement fails or has no row, which no
// expected count equals.
int count(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
}

}  // namespace

TEST_F(RegistryUpgrade, AStoreThatKeptWholePathsIsRebuiltWithNothingLost) {
    ASSERT_TRUE(std::filesystem::create_directories(pc_dir()));
    ASSERT_EQ(chmod(pc_dir().c_str(), 0700), 0);
    const std::string file = pc_dir() + "/registry.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kEarlierStore, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);

    HKEY key = nullptr;
    // The first use of the store. The path's case differs from the stored names, so the key is
    // found by its folded names in the rebuilt table.
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "CONTROL PANEL\\velnorik", &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "LPTx", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 0x378u);
    RegCloseKey(key);

    pelmora::registry::Key user, created;
    ASSERT_EQ(pelmora::registry::root_key(pelmora::registry::Root::CurrentUser, &user), ERROR_SUCCESS);
    ASSERT_EQ(pelmora::registry::create_key(user, "Control Panel\\Velnorik\\Tovelan", &created), ERROR_SUCCESS);
    // The sequence stood at 40, so the next id is 41. Had the rebuild lost it, the highest id
    // left, 7, would have led to 8.
    EXPECT_EQ(created.id, 41);
    EXPECT_EQ(created.depth, 3);
    EXPECT_EQ(pelmora::testing::integrity_check(), "ok");

    pelmora::testing::close_store();
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('keys') WHERE name='path_fold'"), 0);
    // The four keys of the earlier store and the one created above.
    EXPECT_EQ(count(db, "SELECT count(*) FROM keys"), 5);
    // The value hangs on its key by a cascading reference, so it would be gone if dropping the old
    // table had deleted the rows it refers to.
    EXPECT_EQ(count(db, "SELECT count(*) FROM vals"), 1);
    sqlite3_close(db);
}
