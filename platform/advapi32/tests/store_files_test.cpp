// The store's files on the disk: opened through the PC folder as it was
// checked, whatever takes its path afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

class StoreFiles : public pelmora::testing::FreshPc {};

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
    pelmora::testing::Run other = pc({"reg", "query", "HKCU\\Software\\Cut", "/v", "v"});
    EXPECT_EQ(other.status, 0) << other.output;
    EXPECT_NE(other.output.find("0x7"), std::string::npos) << other.output;
}
