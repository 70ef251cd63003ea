// The store's files on the disk: opened through the PC folder as it was
// checked, whatever takes its path afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "fresh_pc.h"
#include "platform_hooks.h"
#include "pelmora/pc.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

class StoreFiles : public pelmora::testing::FreshPc {
protected:
    // Another process of the PC, alone with the store.
    static pelmora::testing::Run probe(const std::vector<std::string>& args) {
        return pelmora::testing::run(pelmora::testing::test_program("platform_probe"), args);
    }
};

}  // namespace

TEST_F(StoreFiles, AreOpenedInTheFolderThatWasCheckedNotByItsPath) {
    ASSERT_FALSE(pelmora::pc::dir().empty());  // checked, and held open
    const fs::path checked = fs::path(pc_dir()).parent_path() / "checked";
    fs::rename(pc_dir(), checked);
    ASSERT_TRUE(fs::create_directory(pc_dir()));
    ASSERT_EQ(chmod(pc_dir().c_str(), 0700), 0);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Held", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm", "registry.generation"}) {
        EXPECT_TRUE(fs::exists(checked / file)) << file;
        EXPECT_FALSE(fs::exists(fs::path(pc_dir()) / file)) << file;
    }
}

TEST_F(StoreFiles, AWriteGenerationCutShortFromOutsideIsNoFault) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Cut", &key), ERROR_SUCCESS);
    ASSERT_EQ(truncate((fs::path(pc_dir()) / "registry.generation").c_str(), 0), 0);
    DWORD value = 7;
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value), ERROR_SUCCESS);
    DWORD read = 0, size = sizeof read;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(read, 7u);
    RegCloseKey(key);
    EXPECT_EQ(probe({"read", "Software\\Cut", "v"}).output, "dword 7\n");
}

namespace {

// Pages in the store's log as another connection finds them, once it has
// read the store and so knows the log.
int pages_in_log(const std::string& pc_dir) {
    sqlite3* db = nullptr;
    int logged = -1, copied = -1;
    if (sqlite3_open_v2((pc_dir + "/registry.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) == SQLITE_OK)
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    sqlite3_close(db);
    return logged;
}

}  // namespace

// Writes that grow the log leave its checkpoint to a helper in the
// background, which begins the log afresh: the next program to open the
// store has little of it to read, and what was written stays.
TEST_F(StoreFiles, ALongLogIsCheckpointedAndBegunAfreshInTheBackground) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Logged", &key), ERROR_SUCCESS);
    const std::string data(3000, 'x');  // a page of the log or more a write
    constexpr int kWrites = 1200;
    for (int i = 0; i < kWrites; ++i) {
        std::string name = "v" + std::to_string(i);
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
    int pages = pages_in_log(pc_dir());
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         pages >= kWrites && std::chrono::steady_clock::now() < until; pages = pages_in_log(pc_dir()))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(pages, kWrites);
    EXPECT_EQ(pelmora::testing::integrity_check(), "ok");
    EXPECT_EQ(probe({"read", "Software\\Logged", "v199"}).output, "type 3, 3000 bytes\n");
}

namespace {

// The change counter of the log's index: each commit counts one, and an
// index rebuilt from the log starts again from none.
uint32_t index_changes(const std::string& pc_dir) {
    uint32_t header[3] = {};
    std::FILE* index = std::fopen((pc_dir + "/registry.db-shm").c_str(), "rb");
    if (index) {
        if (std::fread(header, sizeof header, 1, index) != 1) header[2] = 0;
        std::fclose(index);
    }
    return header[2];
}

}  // namespace

// Each program that opens the store alone finds the index of its log as the
// last one left it, and keeps it while it describes the log; a log that was
// removed, or put back as it was earlier, has it rebuilt, and the store
// reads what the log it finds holds.
TEST_F(StoreFiles, TheLogsIndexIsKeptWhileItDescribesTheLog) {
    const fs::path dir = pc_dir();
    const fs::path log = dir / "registry.db-wal", earlier = dir.parent_path() / "earlier-wal";
    // Values "first0", "second0", ...: the probe names a value by its prefix and number.
    auto write = [&](const char* value) {
        pelmora::testing::Run run = probe({"write", "Software\\Kept", "1", value});
        ASSERT_EQ(run.output, "done 1\n") << run.output;
    };
    auto has = [&](const char* value) {
        return probe({"read", "Software\\Kept", std::string(value) + "0"}).output == "dword 0\n";
    };
    pelmora::testing::close_store();  // each step below is a program alone with the store
    write("first");
    ASSERT_GT(index_changes(dir), 0u);
    fs::copy_file(log, earlier);

    write("second");
    uint32_t changes = index_changes(dir);
    EXPECT_TRUE(has("first"));
    EXPECT_TRUE(has("second"));
    EXPECT_EQ(index_changes(dir), changes) << "the index was rebuilt though it described the log";

    // Put back, the log ends before the frame the index last knew of: the
    // index is rebuilt from it (reads write nothing, so no change counts).
    fs::copy_file(earlier, log, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(has("first"));
    EXPECT_FALSE(has("second"));
    EXPECT_EQ(index_changes(dir), 0u);

    // Removed, the log takes what was not yet copied into the store with
    // it; the index is rebuilt and the store is written to and read as
    // before.
    fs::remove(log);
    EXPECT_FALSE(has("first"));
    write("third");
    EXPECT_TRUE(has("third"));
    EXPECT_EQ(pelmora::testing::integrity_check(), "ok");
    fs::remove(earlier);
}
