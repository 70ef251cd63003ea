// The registry's ANSI functions, pinned to the Windows behaviour the system
// relies on: exact codes, outputs untouched on failure, buffers respected.
#include <gtest/gtest.h>

#include <cstring>

#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "windows.h"

namespace {

constexpr const char* kTovelan = "Control Panel\\Velnorik\\Tovelan";

class Registry : public pelmora::testing::FreshPc {
protected:
    HKEY create(HKEY parent, const char* path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyA(parent, path, &key), ERROR_SUCCESS) << path;
        return key;
    }
    void set_dword(HKEY key, const char* name, DWORD value) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
    }
};

}  // namespace

TEST_F(Registry, ReadsADwordTheWayTheRegisterFunctionsDo) {
    HKEY key = create(HKEY_CURRENT_USER, kTovelan);
    set_dword(key, "LPTx", 0x12340378);
    RegCloseKey(key);

    HKEY opened = reinterpret_cast<HKEY>(0xdeadbeef);
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "control panel\\VELNORIK\\tovelan", &opened), ERROR_SUCCESS);
    DWORD type = 0xdeadbeef, size = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExA(opened, "lptx", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    BYTE data[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0x5A};
    size = 4;
    EXPECT_EQ(RegQueryValueExA(opened, "LPTx", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(data[0] + 256 * data[1], 0x378);
    EXPECT_EQ(data[4], 0x5A);
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(opened), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, FailuresLeaveOutputsAlone) {
    HKEY key = create(HKEY_CURRENT_USER, kTovelan);
    set_dword(key, "LPTx", 0x378);

    HKEY missing = reinterpret_cast<HKEY>(0xdeadbeef);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Nothing", &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);

    DWORD type = 0xdeadbeef, size = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExA(key, "Zodivaz_Existuje", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(type, 0xdeadbeefu);
    EXPECT_EQ(size, 0xdeadbeefu);

    // A buffer too small: the size needed, the data untouched.
    BYTE small[3] = {0xEE, 0xEE, 0x5A};
    size = 2;
    EXPECT_EQ(RegQueryValueExA(key, "LPTx", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(small[0], 0xEE);
    EXPECT_EQ(small[2], 0x5A);

    EXPECT_EQ(RegQueryValueExA(key, "LPTx", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(reinterpret_cast<HKEY>(0x1234), "LPTx", nullptr, &type, nullptr, &size),
              ERROR_INVALID_HANDLE);
    RegCloseKey(key);
}

TEST_F(Registry, StringsTravelInTheAnsiCodePage) {
    HKEY key = create(HKEY_CURRENT_USER, "Control Panel\\Velnorik");
    const char text[] = "b\xEC\x9E\xED";  // "běží" in 1250
    ASSERT_EQ(RegSetValueExA(key, "Czech", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    DWORD type, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Czech", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    char back[16] = {};
    size = sizeof back;
    EXPECT_EQ(RegQueryValueExA(key, "Czech", nullptr, &type, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // The default value is the one without a name.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("d"), 2), ERROR_SUCCESS);
    size = sizeof back;
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
    EXPECT_STREQ(back, "d");
    RegCloseKey(key);
}

TEST_F(Registry, EnumeratesInCaseInsensitiveOrderAndStopsWith259) {
    HKEY list = create(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Play_List");
    for (const char* name : {"velnorik_2_10000000", "Velnorik_10_10000000", "velnorik_1_10000000"})
        RegCloseKey(create(list, name));
    const char* expected[] = {"velnorik_10_10000000", "velnorik_1_10000000", "velnorik_2_10000000"};
    for (DWORD i = 0; i < 3; ++i) {
        char name[256];
        DWORD size = 255;
        ASSERT_EQ(RegEnumKeyExA(list, i, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(strcasecmp(name, expected[i]), 0) << name;
        EXPECT_EQ(size, std::strlen(name));
    }
    char name[256] = "untouched";
    DWORD size = 255;
    EXPECT_EQ(RegEnumKeyExA(list, 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(size, 255u);

    // The name and its NUL must fit; a buffer of exactly the name's length does not.
    char tight[20];
    std::memset(tight, 0x5A, sizeof tight);
    size = 19;
    EXPECT_EQ(RegEnumKeyExA(list, 1, tight, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(size, 19u);
    EXPECT_EQ(tight[0], 0x5A);
    size = 20;
    EXPECT_EQ(RegEnumKeyExA(list, 1, tight, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(size, 19u);
    RegCloseKey(list);
}

TEST_F(Registry, DeletesKeysAsWindowsDoes) {
    HKEY velnorik = create(HKEY_CURRENT_USER, "Control Panel\\Velnorik");
    HKEY tovelan = create(velnorik, "Tovelan");
    set_dword(tovelan, "LPTx", 0x378);
    RegCloseKey(create(velnorik, "Play_List\\velnorik_1_10000000"));

    EXPECT_EQ(RegDeleteKeyA(velnorik, "Play_List"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKeyA(velnorik, "Play_List\\velnorik_1_10000000"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(velnorik, "Play_List\\velnorik_1_10000000"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(velnorik, nullptr), ERROR_INVALID_PARAMETER);

    // An empty name deletes the key itself, values and all; its handle then
    // refers to a deleted key.
    EXPECT_EQ(RegDeleteKeyA(tovelan, ""), ERROR_SUCCESS);
    DWORD type, size;
    EXPECT_EQ(RegQueryValueExA(tovelan, "LPTx", nullptr, &type, nullptr, &size), ERROR_KEY_DELETED);
    DWORD value = 1;
    EXPECT_EQ(RegSetValueExA(tovelan, "LPTx", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_KEY_DELETED);
    HKEY gone;
    EXPECT_EQ(RegOpenKeyA(velnorik, "Tovelan", &gone), ERROR_FILE_NOT_FOUND);
    // Creating it again makes a new key with no values.
    HKEY again = create(velnorik, "Tovelan");
    EXPECT_EQ(RegQueryValueExA(again, "LPTx", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegDeleteValueA(again, "LPTx"), ERROR_FILE_NOT_FOUND);
    set_dword(again, "LPTx", 1);
    EXPECT_EQ(RegDeleteValueA(again, "lptx"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // a root stays
    for (HKEY k : {velnorik, tovelan, again}) RegCloseKey(k);
}

TEST_F(Registry, PathsAndRoots) {
    HKEY key;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "\\Control Panel", &key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\\\International", &key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), &key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "x", nullptr), ERROR_INVALID_PARAMETER);

    // A predefined key with no subkey name gives itself.
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &key), ERROR_SUCCESS);
    EXPECT_EQ(key, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    // HKCR is the machine's classes.
    HKEY clsid = create(HKEY_CLASSES_ROOT, "CLSID\\{D5FF7EB6-E14A-4210-AF47-CE55444FEDD3}");
    RegCloseKey(clsid);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{d5ff7eb6-e14a-4210-af47-ce55444fedd3}", &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, ALimitedUserReadsTheMachineButChangesNothingThere) {
    HKEY machine_key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velnorik");
    set_dword(machine_key, "Kept", 1);
    HKEY classes_key = create(HKEY_CLASSES_ROOT, "Tovelan.Class1");
    set_dword(classes_key, "Kept", 1);
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velnorik\\Child"));
    ASSERT_EQ(pelmora::pc::set_setting("user", "limited"), ERROR_SUCCESS);

    struct Root {
        HKEY root;
        HKEY key;
        const char* existing;
    } roots[] = {{HKEY_LOCAL_MACHINE, machine_key, "SOFTWARE\\Velnorik"}, {HKEY_CLASSES_ROOT, classes_key, "Tovelan.Class1"}};
    for (const auto& r : roots) {
        HKEY made = reinterpret_cast<HKEY>(0xdeadbeef);
        EXPECT_EQ(RegCreateKeyA(r.root, "New", &made), ERROR_ACCESS_DENIED) << r.existing;
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(RegOpenKeyA(r.root, "New", &made), ERROR_FILE_NOT_FOUND);
        // An existing key opens, for reading.
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyA(r.root, r.existing, &opened), ERROR_SUCCESS) << r.existing;
        DWORD value = 2, type = 0, size = 4;
        EXPECT_EQ(RegSetValueExA(opened, "Kept", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegSetValueExA(opened, "Added", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteValueA(opened, "Kept"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegQueryValueExA(opened, "Kept", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
        EXPECT_EQ(value, 1u);
        RegCloseKey(opened);
    }
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velnorik\\Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tovelan.Class1"), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velnorik\\Child", &child), ERROR_SUCCESS);
    RegCloseKey(child);

    // The user's own hive stays theirs.
    HKEY own = create(HKEY_CURRENT_USER, kTovelan);
    set_dword(own, "LPTx", 0x378);
    EXPECT_EQ(RegDeleteValueA(own, "LPTx"), ERROR_SUCCESS);
    RegCloseKey(own);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kTovelan), ERROR_SUCCESS);

    ASSERT_EQ(pelmora::pc::set_setting("user", "admin"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(machine_key, "Kept"), ERROR_SUCCESS);
    RegCloseKey(machine_key);
    RegCloseKey(classes_key);
}

// Windows refuses a key deeper than 512 levels, or a name longer than 255
// characters, with ERROR_INVALID_PARAMETER ("The parameter is incorrect."),
// as RegCreateKeyEx reports it for both. Levels count from the root key: a
// key of HKCR lies two levels below HKLM's, under SOFTWARE\Classes.
TEST_F(Registry, KeysLieAtMost512LevelsDeepWithNamesOfAtMost255Characters) {
    auto path = [](int levels, const std::string& name = "d") {
        std::string p = name;
        for (int i = 1; i < levels; ++i) p += "\\" + name;
        return p;
    };
    HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path(513).c_str(), &key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "d", &key), ERROR_FILE_NOT_FOUND);  // nothing made on the way

    HKEY deepest = create(HKEY_CURRENT_USER, path(512).c_str());
    set_dword(deepest, "level", 512);
    HKEY below = reinterpret_cast<HKEY>(0xdeadbeef);
    EXPECT_EQ(RegCreateKeyA(deepest, "e", &below), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(below, nullptr);
    HKEY at_511 = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, path(511).c_str(), &at_511), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyA(at_511, "e\\f", &below), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyA(at_511, "e", &below), ERROR_FILE_NOT_FOUND);
    HKEY sibling = create(at_511, "e");
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (path(512) + "\\e").c_str(), &below), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path(511, "c").c_str(), &below), ERROR_INVALID_PARAMETER);
    HKEY classes = create(HKEY_CLASSES_ROOT, path(510, "c").c_str());

    HKEY long_name = create(HKEY_CURRENT_USER, (std::string(255, 'n') + "\\" + std::string(255, 'N')).c_str());
    EXPECT_EQ(RegCreateKeyA(long_name, std::string(256, 'n').c_str(), &below), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyA(long_name, std::string(256, 'n').c_str(), &below), ERROR_FILE_NOT_FOUND);
    for (HKEY k : {deepest, at_511, sibling, classes, long_name}) RegCloseKey(k);
}
