// Registration files: what the editor writes is read back exactly, both
// formats, and a bad file is refused with its line and nothing imported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <tuple>

#include "fresh_pc.h"
#include "pelmora/reg_file.h"
#include "pelmora/text.h"
#include "windows.h"

using namespace pelmora;
namespace pt = pelmora::testing;

// Each test hands registration text to the regfile functions and then asks the registry what
// arrived. The import helper passes raw file bytes to regfile::import_file, as the editor's
// command does, while query opens the key again for each value, so the comparisons see what the
// store returns and not what the parser made of the text. The fixture's PC folder holds the store,
// and a test that wants a second, untouched registry replaces that folder midway. The last test
// leaves the store aside and puts files of several kinds beside the folder for regfile::read_file.
class RegFile : public pt::FreshPc {
protected:
    // A file's bytes imported as pelmora-pc reg import does it.
    LONG import(const std::string& bytes, std::string* error = nullptr) {
        // Takes the message when the caller wants none, so import_file is handed a real string
        // either way.
        std::string why;
        return regfile::import_file(bytes, error ? error : &why);
    }
    // Returns the value's bytes as stored, so text comes back as UTF-16LE with its terminator. An
    // empty name asks for the key's default value, the one a file writes as @. A key that does not
    // open and a value that is not there both give "<missing>".
    std::string query(const char* path, const char* name, DWORD* type) {
        registry::Key base, key;
        registry::root_key(registry::Root::CurrentUser, &base);
        std::string data;
        if (registry::open_key(base, path, &key) != 0 || registry::query_value(key, name, type, &data) != 0)
            return "<missing>";
        return data;
    }
};

// One value of each notation: dword, plain hex, quoted text with both escapes, and hex with a type
// number. The last value runs over three lines, each continued by a backslash, with 18, 25 and 9
// bytes on them.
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
    // The number 0x378 is stored low byte first, as 78 03 00 00. The length is given because the
    // zero bytes would otherwise end the literal.
    EXPECT_EQ(query("Control Panel\\Velnorik\\Tovelan", "LPTx", &type), std::string("\x78\x03\0\0", 4));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(query("Control Panel\\Velnorik\\Tovelan", "Zodivaz_Existuje", &type), "\x01");
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    std::string text = query("Control Panel\\Velnorik\\Tovelan", "", &type);
    // The terminator is part of the stored data and survives the conversion, hence the added zero.
    // The escaped quotes and backslash must come back single.
    EXPECT_EQ(text::from_utf16(text::from_utf16le_bytes(text), CP_UTF8),
              std::string("Nápověda \"v uvozovkách\" a \\ lomítko") + '\0');
    std::string alloc = query("Control Panel\\Velnorik\\Tovelan", "AllocConfig", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_RESOURCE_LIST));
    // The three lines give 18 + 25 + 9 = 52 bytes. The test stops here on another size, since the
    // lines below index into the data.
    ASSERT_EQ(alloc.size(), 52u);
    // Bytes 24 and 25 are f8 03, the seventh and eighth of the second line: 248 + 256 * 3 = 1016,
    // which is 0x3F8. Without the casts a signed char would make f8 negative.
    EXPECT_EQ(static_cast<uint8_t>(alloc[24]) + 256 * static_cast<uint8_t>(alloc[25]), 0x3F8);
    // The second byte of the third line, at 18 + 25 + 1 = 44, so both continuations were joined
    // without losing or adding a byte.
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
    // The UTF-16LE byte order mark, which begins the encoded file.
    ASSERT_EQ(file.substr(0, 2), "\xFF\xFE");

    // Into a fresh PC, and out again: the same text.
    pt::remove_pc(pc_dir());
    // Without a new registry the second import would only overwrite equal values, and the
    // comparison would pass even if it wrote nothing.
    pt::make_fresh_pc();
    ASSERT_EQ(import(file), ERROR_SUCCESS);
    std::string again;
    // The root is spelled out here and was HKCU above; both spellings must export the same text.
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
    // In code page 1250 the bytes EC, 9E and ED are ě, ž and í. The four letters take eight bytes
    // in UTF-16LE, and the terminator two more.
    EXPECT_EQ(query("Control Panel\\Velnorik", "Text", &type), text::utf16le_bytes(u"běží") + std::string(2, '\0'));
    // In this format hex(2) holds ANSI text: 25 00 is a percent sign and its terminator, which the
    // store keeps widened to four bytes.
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
        // Lines are counted in the file's own encoding, continued ones too.
        {regfile::encode_file("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n"
                              "\"x\"=hex:01,\\\r\n  02,\\\r\n  zz\r\n"),
         "line 4: hexadecimal data"},
        {"REGEDIT4" + std::string(200000, '\n') + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:\n", "line 200002: a dword value"},
    };
    for (const auto& c : cases) {
        std::string error, checked;
        EXPECT_NE(import(c.body, &error), ERROR_SUCCESS) << c.body.substr(0, 80);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // check_file must refuse the same files with the very same message as the import.
        EXPECT_FALSE(regfile::check_file(c.body, &checked));
        EXPECT_EQ(checked, error);
    }
    HKEY a;
    // Several cases open the key A before their bad line, so finding it here would mean that a
    // refused file was imported in part.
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
    // A root named alone is valid and leaves an empty path.
    EXPECT_EQ(path, "");
    EXPECT_FALSE(regfile::split_key_name("HKU\\x", &root, &path));
}

// Blank lines and repeated keys by the hundred thousand, as a generated file has them.
TEST_F(RegFile, ManyBlankAndRepeatedKeyLines) {
    std::string file = "REGEDIT4\r\n" + std::string(500000, '\n');
    for (int i = 0; i < 50000; ++i) file += "[HKEY_CURRENT_USER\\Many]\r\n";
    file += "\"last\"=dword:00000007\r\n";
    ASSERT_EQ(import(file), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(query("Many", "last", &type), std::string("\x07\0\0\0", 4));
}

// Only a regular file within the limit is read; anything else is refused at
// once with what it is, and a pipe with no writer is never waited on.
TEST_F(RegFile, ReadsARegularFileWithinTheLimitOnly) {
    std::string dir = std::filesystem::path(pc_dir()).parent_path();
    // Makes a file of the given length without writing its contents: ftruncate extends it with a
    // hole that reads as zeros, so files of the limit's size cost next to no disk space.
    auto sized = [&](const char* name, off_t size) {
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    };
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang.
    ASSERT_EQ(mkfifo((dir + "/fifo.reg").c_str(), 0644), 0);
    ASSERT_EQ(mknod((dir + "/null.reg").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket.reg", dir.c_str());
    // Binding is what creates the socket's file; opening such a file fails with the system's own
    // error, which the table expects.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_directory(dir + "/folder.reg");

    struct Case {
        std::string path;
        std::string error;  // "" when read
    } cases[] = {
        {dir + "/fifo.reg", " is a pipe, not a .reg file."},
        {dir + "/null.reg", " is a device, not a .reg file."},
        {dir + "/socket.reg", "No such device or address"},
        {dir + "/folder.reg", " is a folder, not a .reg file."},
        {dir + "/missing.reg", "Cannot open "},
        {sized("large.reg", regfile::kMaxFileBytes + 1), " is larger than 64 MB, more than a .reg file may hold."},
        {sized("full.reg", regfile::kMaxFileBytes), ""},
    };
    for (const auto& c : cases) {
        // The read runs on a thread of its own so that it can be timed. The launch policy matters:
        // a deferred call would not start until get.
        auto reading = std::async(std::launch::async, [&] {
            // The bytes start out filled, so a size of 0 after a refusal shows that read_file
            // emptied them.
            std::string bytes = "left over", error;
            bool read = regfile::read_file(c.path, &bytes, &error);
            return std::tuple(read, bytes.size(), error);
        });
        if (reading.wait_for(pt::stretched(std::chrono::seconds(10))) != std::future_status::ready) {
            // Without this, get below would wait forever on the blocked reader. O_NONBLOCK keeps
            // this open from blocking in its turn when no reader is there.
            close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader blocked in open go
            ADD_FAILURE() << c.path << " was waited on";
        }
        auto [read, size, error] = reading.get();
        EXPECT_EQ(read, c.error.empty()) << c.path;
        // The limit itself is still allowed: full.reg has exactly kMaxFileBytes and must be read
        // whole, while one byte more is refused.
        EXPECT_EQ(size, c.error.empty() ? regfile::kMaxFileBytes : 0u) << c.path;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
    }
    close(sock);
}
