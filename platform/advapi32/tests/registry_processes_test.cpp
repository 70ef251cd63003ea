// The store under several processes at once, a writer killed in the middle
// of a transaction, and I/O errors injected below SQLite; each followed by an
// integrity check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "child.h"
#include "fresh_pc.h"
#include "pelmora/reg_file.h"
#include "pelmora/registry_store.h"
#include "windows.h"
#include "platform_hooks.h"

using pelmora::testing::Child;
using pelmora::testing::test_program;

class RegistryProcesses : public pelmora::testing::FreshPc {
protected:
    int count_values(const char* key_name) {
        HKEY key;
        if (RegOpenKeyA(HKEY_CURRENT_USER, key_name, &key) != ERROR_SUCCESS) return -1;
        pelmora::registry::Key base, k;
        pelmora::registry::root_key(pelmora::registry::Root::CurrentUser, &base);
        pelmora::registry::open_key(base, key_name, &k);
        std::vector<pelmora::registry::Value> values;
        pelmora::registry::list_values(k, &values);
        RegCloseKey(key);
        return static_cast<int>(values.size());
    }
};

TEST_F(RegistryProcesses, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 4, kValues = 200;
    std::vector<std::unique_ptr<Child>> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.push_back(std::make_unique<Child>(
            test_program("platform_probe"),
            std::vector<std::string>{"write", "Control Panel\\Velnorik\\Shared", std::to_string(kValues),
                                     "w" + std::to_string(i) + "_"}));
    for (auto& w : writers) {
        EXPECT_EQ(w->read_line(), "done " + std::to_string(kValues));
        EXPECT_EQ(w->wait(), 0);
    }
    EXPECT_EQ(count_values("Control Panel\\Velnorik\\Shared"), kWriters * kValues);
    EXPECT_EQ(pelmora::testing::integrity_check(), "ok");
}

// They all lay out the store and switch it to its journal together; none of
// them may find it busy.
TEST_F(RegistryProcesses, ManyProcessesStartOnAFreshPcAtOnce) {
    constexpr int kProcesses = 16;
    std::vector<std::unique_ptr<Child>> writers;
    for (int i = 0; i < kProcesses; ++i) {
        writers.push_back(std::make_unique<Child>(
            test_program("platform_probe"),
            std::vector<std::string>{"write-on-go", "Control Panel\\Velnorik\\Fresh", "1", "p" + std::to_string(i) + "_"},
            true, "", true));
        ASSERT_EQ(writers.back()->read_line(), "ready");
    }
    for (auto& w : writers) w->send("\n");
    for (auto& w : writers) {
        EXPECT_EQ(w->read_line(), "done 1");
        EXPECT_EQ(w->wait(), 0);
    }
    EXPECT_EQ(count_values("Control Panel\\Velnorik\\Fresh"), kProcesses);
}

TEST_F(RegistryProcesses, AReaderSeesAnotherProcesssWriteAtOnce) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", &key), ERROR_SUCCESS);
    DWORD type, size;
    // Asked twice, so a remembered answer would be served the second time.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(RegQueryValueExA(key, "LPTx0", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    Child writer(test_program("platform_probe"), {"write", "Control Panel\\Velnorik\\Tovelan", "1", "LPTx"});
    ASSERT_EQ(writer.read_line(), "done 1");
    EXPECT_EQ(writer.wait(), 0);  // ended on its own, not killed on its way out
    EXPECT_EQ(RegQueryValueExA(key, "LPTx0", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, AWriterKilledInATransactionLeavesNothingBehind) {
    {
        Child writer(test_program("platform_probe"), {"hang-in-transaction", "Control Panel\\Half", "50"});
        ASSERT_EQ(writer.read_line(), "in transaction 50");
        writer.kill(SIGKILL);
        EXPECT_EQ(writer.wait(), 128 + SIGKILL);
    }
    HKEY key;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Half", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(pelmora::testing::integrity_check(), "ok");
    // And the store takes writes again at once.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Control Panel\\Half", &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A VFS over the default one whose writes fail from the Nth on.
namespace faulty {

sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs;
std::atomic<int> writes_left{-1};  // -1: no faults

struct File {
    sqlite3_file base;
    sqlite3_file* real;
};
sqlite3_io_methods methods;

int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    if (writes_left >= 0 && writes_left-- == 0) {
        writes_left = 0;  // and every write after it
        return SQLITE_IOERR_WRITE;
    }
    auto* file = reinterpret_cast<File*>(f);
    return file->real->pMethods->xWrite(file->real, data, amount, offset);
}

#define FORWARD(name, ...) \
    [](sqlite3_file* f, auto... args) { auto* r = reinterpret_cast<File*>(f)->real; return r->pMethods->name(r, args...); }

int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = static_cast<sqlite3_file*>(sqlite3_malloc(real->szOsFile));
    std::memset(file->real, 0, real->szOsFile);
    int rc = real->xOpen(real, name, file->real, flags, out_flags);
    if (rc != SQLITE_OK || !file->real->pMethods) {
        sqlite3_free(file->real);
        file->base.pMethods = nullptr;
        return rc;
    }
    methods = *file->real->pMethods;
    methods.xClose = [](sqlite3_file* f) {
        auto* r = reinterpret_cast<File*>(f)->real;
        int rc = r->pMethods->xClose(r);
        sqlite3_free(r);
        return rc;
    };
    methods.xRead = FORWARD(xRead);
    methods.xWrite = write;
    methods.xTruncate = FORWARD(xTruncate);
    methods.xSync = FORWARD(xSync);
    methods.xFileSize = FORWARD(xFileSize);
    methods.xLock = FORWARD(xLock);
    methods.xUnlock = FORWARD(xUnlock);
    methods.xCheckReservedLock = FORWARD(xCheckReservedLock);
    methods.xFileControl = FORWARD(xFileControl);
    methods.xSectorSize = FORWARD(xSectorSize);
    methods.xDeviceCharacteristics = FORWARD(xDeviceCharacteristics);
    methods.xShmMap = FORWARD(xShmMap);
    methods.xShmLock = FORWARD(xShmLock);
    methods.xShmBarrier = FORWARD(xShmBarrier);
    methods.xShmUnmap = FORWARD(xShmUnmap);
    methods.xFetch = FORWARD(xFetch);
    methods.xUnfetch = FORWARD(xUnfetch);
    file->base.pMethods = &methods;
    return rc;
}

void install() {
    if (real) return;
    real = sqlite3_vfs_find(nullptr);
    vfs = *real;
    vfs.zName = "faulty";
    vfs.szOsFile = sizeof(File);
    vfs.xOpen = open;
    sqlite3_vfs_register(&vfs, 1);
}

}  // namespace faulty

TEST_F(RegistryProcesses, InjectedIoErrorsAreReportedAndAnImportIsAllOrNothing) {
    faulty::install();
    const char* reg_text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan]\r\n"
        "\"LPTx\"=dword:00000378\r\n"
        "\"Zodivaz_Existuje\"=hex:00\r\n"
        "[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Play_List\\velnorik_1_10000000]\r\n";
    std::vector<pelmora::regfile::Entry> entries;
    std::string error;
    ASSERT_TRUE(pelmora::regfile::parse(reg_text, &entries, &error)) << error;

    int failures = 0;
    for (int fault_at = 0; fault_at < 40; ++fault_at) {
        pelmora::testing::close_store();
        HKEY probe;
        ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel", &probe), ERROR_SUCCESS);  // opened unfaulted
        faulty::writes_left = fault_at;
        LONG status = pelmora::regfile::apply(entries, &error);
        faulty::writes_left = -1;
        if (status != ERROR_SUCCESS) {
            ++failures;
            EXPECT_EQ(status, ERROR_REGISTRY_IO_FAILED) << "fault at write " << fault_at;
        }
        // Reopened, the store is sound and holds all of the import or none.
        pelmora::testing::close_store();
        EXPECT_EQ(pelmora::testing::integrity_check(), "ok") << "fault at write " << fault_at;
        HKEY tovelan, instance;
        LONG has_values = RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", &tovelan);
        LONG has_instance =
            RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Play_List\\velnorik_1_10000000", &instance);
        EXPECT_EQ(has_values == ERROR_SUCCESS, status == ERROR_SUCCESS) << "fault at write " << fault_at;
        EXPECT_EQ(has_instance == ERROR_SUCCESS, status == ERROR_SUCCESS) << "fault at write " << fault_at;
        if (has_values == ERROR_SUCCESS) RegCloseKey(tovelan);
        if (has_instance == ERROR_SUCCESS) RegCloseKey(instance);
        HKEY velnorik;
        if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik", &velnorik) == ERROR_SUCCESS) {
            pelmora::registry::Key base, k;
            pelmora::registry::root_key(pelmora::registry::Root::CurrentUser, &base);
            pelmora::registry::open_key(base, "Control Panel\\Velnorik", &k);
            pelmora::registry::delete_tree(k);
            RegCloseKey(velnorik);
        }
        if (status == ERROR_SUCCESS) break;
    }
    EXPECT_GT(failures, 0);
}
