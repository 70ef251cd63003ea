// A fresh PC: its folder, and the registry laid out as Windows XP lays it out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "child.h"
#include "fresh_pc.h"
#include "pelmora/registry_store.h"
#include "windows.h"
#include "platform_hooks.h"

class FreshPcLayout : public pelmora::testing::FreshPc {
protected:
    std::string read(HKEY root, const char* path, const char* name, DWORD* type) {
        HKEY key;
        if (RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) return "<no key>";
        BYTE data[512];
        DWORD size = sizeof data;
        LONG status = RegQueryValueExA(key, name, nullptr, type, data, &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "<no value>";
    }
};

constexpr const char* kLpt = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0";

TEST_F(FreshPcLayout, HoldsThePrinterPortAndItsResources) {
    DWORD type = 0;
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, (std::string(kLpt) + "\\Device Parameters").c_str(), "PortName", &type),
              std::string("LPT1", 5));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    std::string alloc = read(HKEY_LOCAL_MACHINE, (std::string(kLpt) + "\\LogConf").c_str(), "AllocConfig", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_RESOURCE_LIST));
    ASSERT_EQ(alloc.size(), 84u);
    auto byte = [&](int i) { return static_cast<uint8_t>(alloc[i]); };
    EXPECT_EQ(byte(16), 4);                       // four partial descriptors
    EXPECT_EQ(byte(24) + 256 * byte(25), 0x378);  // first I/O range
    EXPECT_EQ(byte(40) + 256 * byte(41), 0x778);  // second I/O range
    EXPECT_EQ(byte(56), 7);                       // interrupt
    EXPECT_EQ(byte(72), 3);                       // DMA channel

    struct Serial {
        const char* key;
        const char* name;
        int base, irq;
    } serial[] = {{"PNP0501\\1", "COM1", 0x3F8, 4}, {"PNP0501\\2", "COM2", 0x2F8, 3}};
    for (const auto& s : serial) {
        std::string key = std::string("SYSTEM\\CurrentControlSet\\Enum\\ACPI\\") + s.key;
        EXPECT_EQ(read(HKEY_LOCAL_MACHINE, (key + "\\Device Parameters").c_str(), "PortName", &type),
                  std::string(s.name) + '\0');
        std::string res = read(HKEY_LOCAL_MACHINE, (key + "\\LogConf").c_str(), "AllocConfig", &type);
        ASSERT_EQ(res.size(), 52u);
        EXPECT_EQ(static_cast<uint8_t>(res[24]) + 256 * static_cast<uint8_t>(res[25]), s.base);
        EXPECT_EQ(res[44], s.irq);
    }
}

TEST_F(FreshPcLayout, CodePageTimeSeparatorClassesAndAPrivateFolder) {
    DWORD type;
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", &type),
              std::string("1250", 5));
    EXPECT_EQ(read(HKEY_CURRENT_USER, "Control Panel\\International", "sTime", &type), std::string(":", 2));
    HKEY classes;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", &classes), ERROR_SUCCESS);
    RegCloseKey(classes);
    struct stat st;
    ASSERT_EQ(stat(pc_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FreshPcLayout, ManyProcessesStartingOnOneFreshPcProvisionItOnce) {
    std::vector<std::unique_ptr<pelmora::testing::Child>> children;
    for (int i = 0; i < 6; ++i)
        children.push_back(std::make_unique<pelmora::testing::Child>(
            pelmora::testing::test_program("platform_probe"),
            std::vector<std::string>{"write", "Control Panel\\Velnorik\\Start", "5", "p" + std::to_string(i) + "_"}));
    for (auto& c : children) {
        EXPECT_EQ(c->read_line(), "done 5");
        EXPECT_EQ(c->wait(), 0);
    }
    // One set of devices, not six.
    HKEY acpi;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501", &acpi), ERROR_SUCCESS);
    char name[256];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(acpi, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(acpi);
    EXPECT_EQ(pelmora::testing::integrity_check(), "ok");
}
