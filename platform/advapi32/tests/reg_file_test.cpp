// Registration files: what the editor writes is read back exactly, both
// formats, and a bad file is refused with its line and nothing imported.
#include <gtest/gtest.h>

#include "fresh_pc.h"
#include "pelmora/reg_file.h"
#include "pelmora/text.h"
#include "windows.h"

using namespace pelmora;
namespace pt = pelmora::testing;

class RegFile : public pt::FreshPc {
protected:
    LONG import(const std::string& text, std::string* error = nullptr) {
        std::vector<regfile::Entry> entries;
        std::string why;
        if (!regfile::parse(regfile::decode_file(text), &entries, &why)) {
            if (error) *error = why;
            return -1;
        }
        return regfile::apply(entries, error ? error : &why);
    }
    std::string query(const char* path, const char* name, DWORD* type) {
        registry::Key base, key;
        registry::root_key(registry::Root::CurrentUser, &base);
        std::string data;
        if (registry::open_key(base, path, &key) != 0 || registry::query_value(key, name, type, &data) != 0)
            return "<missing>";
        return data;
    }
};

constexpr const char* kSample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan]\r\n"
    "\"LPTx\"=dword:00000378\r\n"
    "\"Zodivaz_Existuje\"=hex:01\r\n"
    "@=\"Nápověda \\\"v uvozovkách\\\" a \\\\ lomítko\"\r\n"
    "\"Seznam\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"AllocConfig\"=hex(8):01,00,00,00,01,00,00,00,00,00,00,00,01,00,01,00,02,00,\\\r\n"
    "  00,00,01,01,05,00,f8,03,00,00,00,00,00,00,08,00,00,00,02,01,01,00,04,00,00,\\\r\n"
    "  00,04,00,00,00,ff,ff,ff,ff\r\n"
    "\r\n";

TEST_F(RegFile, ImportsEveryKindOfValue) {
    ASSERT_EQ(import(kSample), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(query("Control Panel\\Velnorik\\Tovelan", "LPTx", &type), std::string("\x78\x03\0\0", 4));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(query("Control Panel\\Velnorik\\Tovelan", "Zodivaz_Existuje", &type), "\x01");
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    std::string text = query("Control Panel\\Velnorik\\Tovelan", "", &type);
    EXPECT_EQ(text::from_utf16(text::from_utf16le_bytes(text), CP_UTF8),
              std::string("Nápověda \"v uvozovkách\" a \\ lomítko") + '\0');
    std::string alloc = query("Control Panel\\Velnorik\\Tovelan", "AllocConfig", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_RESOURCE_LIST));
    ASSERT_EQ(alloc.size(), 52u);
    EXPECT_EQ(static_cast<uint8_t>(alloc[24]) + 256 * static_cast<uint8_t>(alloc[25]), 0x3F8);
    EXPECT_EQ(alloc[44], 4);
}

TEST_F(RegFile, ExportReadsBackAsItWasImported) {
    ASSERT_EQ(import(kSample), ERROR_SUCCESS);
    std::string exported;
    ASSERT_EQ(regfile::export_text("HKCU\\Control Panel\\Velnorik", &exported), ERROR_SUCCESS);
    EXPECT_NE(exported.find("[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan]\r\n\"LPTx\"=dword:00000378\r\n"),
              std::string::npos)
        << exported;
    std::string file = regfile::encode_file(exported);
    ASSERT_EQ(file.substr(0, 2), "\xFF\xFE");

    // Into a fresh PC, and out again: the same text.
    pt::remove_pc(pc_dir());
    pt::make_fresh_pc();
    ASSERT_EQ(import(file), ERROR_SUCCESS);
    std::string again;
    ASSERT_EQ(regfile::export_text("HKEY_CURRENT_USER\\Control Panel\\Velnorik", &again), ERROR_SUCCESS);
    EXPECT_EQ(again, exported);
}

TEST_F(RegFile, Regedit4FilesAreInTheAnsiCodePage) {
    std::string file =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Velnorik]\r\n"
        "\"Text\"=\"b\xEC\x9E\xED\"\r\n"
        "\"Expand\"=hex(2):25,00\r\n"
        "[-HKEY_CURRENT_USER\\Control Panel\\International]\r\n";
    ASSERT_EQ(import(file), ERROR_SUCCESS);
    DWORD type;
    EXPECT_EQ(query("Control Panel\\Velnorik", "Text", &type), text::utf16le_bytes(u"běží") + std::string(2, '\0'));
    EXPECT_EQ(query("Control Panel\\Velnorik", "Expand", &type), std::string("%\0\0\0", 4));
    HKEY gone;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\International", &gone), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegFile, BadFilesAreRefusedWithTheirLineAndImportNothing) {
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"Windows Registry Editor Version 4.00\r\n", "line 1: not a registration file"},
        {"REGEDIT4\r\n\"x\"=\"y\"\r\n", "line 2: a value stands outside any key"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"x\"=dword:123456789\r\n", "line 3: a dword value"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"x\"=hex:1,zz\r\n", "line 3: hexadecimal data"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"x=\"y\"\r\n", "line 3:"},
        {"REGEDIT4\r\n[HKEY_NOWHERE\\A]\r\n", "line 2: unknown root key"},
        {"", "the file is empty"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(import(c.body, &error), -1) << c.body;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    HKEY a;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "A", &a), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegFile, KeyNamesInBothForms) {
    registry::Root root;
    std::string path;
    EXPECT_TRUE(regfile::split_key_name("hklm\\SYSTEM", &root, &path));
    EXPECT_EQ(root, registry::Root::LocalMachine);
    EXPECT_EQ(path, "SYSTEM");
    EXPECT_TRUE(regfile::split_key_name("HKEY_CLASSES_ROOT", &root, &path));
    EXPECT_EQ(root, registry::Root::ClassesRoot);
    EXPECT_EQ(path, "");
    EXPECT_FALSE(regfile::split_key_name("HKU\\x", &root, &path));
}
