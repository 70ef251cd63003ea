// pelmora-pc reg, as a user and the tests drive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;

namespace {

// Runs pelmora-pc reg as a child process and checks its exit status and printed text, so the
// registry is seen as a user at a prompt sees it. Commands within one test share a PC folder and
// work on what the earlier ones left there, which makes the order of the steps part of the test.
// reg() puts the subcommand before the arguments and hands over answers to questions as standard
// input, while file() lays .reg files beside the PC folder for an import. What an import or a
// round trip leaves is checked by a further query, not by opening the store.
class PcReg : public pelmora::testing::EndToEndPc {
protected:
    // The arguments come by value, so the insertion changes a copy and the tables of cases stay as
    // they were. With input left empty, the program meets end of input at a question, which counts
    // as a no.
    pelmora::testing::Run reg(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), "reg");
        return pc(args, input);
    }
    // A file that cannot be opened gives an empty string, the same as an empty file, so a caller
    // that must tell them apart has to check the size or the content.
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The file goes into the parent of the PC folder, so the PC folder itself holds nothing the
    // test wrote. The temporary stream closes at the end of its statement, so the bytes are on
    // disk before the path reaches a child process.
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = (std::filesystem::path(pc_dir()).parent_path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// Czech letters, a DWORD, binary data and a resource list, as the editor
// writes a REGEDIT4 file (ANSI, code page 1250).
constexpr const char* kImport =
    "REGEDIT4\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan]\r\n"
    "\"Popis\"=\"P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2\"\r\n"
    "\"LPTx\"=dword:00000378\r\n"
    "\"Zodivaz_Existuje\"=hex:01\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan\\LogConf]\r\n"
    "\"AllocConfig\"=hex(8):01,00,00,00,01,00,00,00,00,00,00,00,01,00,01,00,02,00,\\\r\n"
    "  00,00,01,01,05,00,78,03,00,00,00,00,00,00,08,00,00,00,02,01,01,00,07,00,00,\\\r\n"
    "  00,07,00,00,00,ff,ff,ff,ff\r\n";

// The listing is UTF-8 while kImport holds single bytes of code page 1250, so an equal text also
// proves the conversion: \xF8 has become ř and \x9A has become š. Numbers lose their leading zeros
// (00000378 prints as 0x378), and the 52 bytes of the resource list print as 104 capital hex
// digits without separators.
constexpr const char* kQueried =
    "\n"
    "HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan\n"
    "    Popis    REG_SZ    Příliš žluťoučký kůň\n"
    "    LPTx    REG_DWORD    0x378\n"
    "    Zodivaz_Existuje    REG_BINARY    01\n"
    "\n"
    "HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan\\LogConf\n"
    "    AllocConfig    REG_RESOURCE_LIST    "
    "0100000001000000000000000100010002000000010105007803000000000000080000000201010007000000"
    "07000000FFFFFFFF\n"
    "\n";

}  // namespace

// The query names the key by the short HKCU and the listing answers with the full root name. The
// whole output is compared, so an additional value, a changed order or a missing blank line fails
// too.
TEST_F(PcReg, ImportThenQueryPrintsWhatTheFileHolds) {
    auto imported = reg({"import", file("sample.reg", kImport)});
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(imported.output, "The operation completed successfully.\n");
    // /s is what brings in the LogConf subkey; without it the second half of kQueried would have
    // no source.
    auto queried = reg({"query", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/s"});
    EXPECT_EQ(queried.status, 0);
    EXPECT_EQ(queried.output, kQueried);
}

// The way round is import, export, delete, import and query. It starts from a REGEDIT4 file in
// ANSI and comes back through a UTF-16LE one, so import has to read both forms to the same
// registry content.
TEST_F(PcReg, ExportWritesWhatImportReadsBack) {
    ASSERT_EQ(reg({"import", file("sample.reg", kImport)}).status, 0);
    std::string exported = (std::filesystem::path(pc_dir()).parent_path() / "out.reg").string();
    ASSERT_EQ(reg({"export", "HKEY_CURRENT_USER\\Control Panel\\Velnorik", exported}).status, 0);
    std::string bytes = read_file(exported);
    // An assertion, because the later comparison with these bytes would also hold between two
    // empty files.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // UTF-16LE, as reg.exe writes it

    // Without /y an existing file stays unless the user agrees.
    std::ofstream(exported, std::ios::binary) << "kept";
    // Declining is not an error: the status is 0 and the file keeps its four bytes. No newline
    // follows the question in the output, since the one that ends the answer is in the input and
    // is not echoed.
    auto declined = reg({"export", "HKCU\\Control Panel\\Velnorik", exported}, "n\n");
    EXPECT_EQ(declined.status, 0);
    EXPECT_EQ(declined.output, "File " + exported + " already exists. Overwrite (Yes/No)? ");
    EXPECT_EQ(read_file(exported), "kept");
    auto agreed = reg({"export", "HKCU\\Control Panel\\Velnorik", exported}, "y\n");
    EXPECT_EQ(agreed.status, 0);
    EXPECT_EQ(agreed.output, "File " + exported + " already exists. Overwrite (Yes/No)? "
                             "The operation completed successfully.\n");
    // The registry has not changed since the first export, so the second must give the same file
    // byte for byte.
    EXPECT_EQ(read_file(exported), bytes);
    // The key has to go before the file is read back, or the last query could be showing values
    // that were there all along. The query that follows, with status 1, proves that it is gone.
    ASSERT_EQ(reg({"delete", "HKCU\\Control Panel\\Velnorik", "/f"}).status, 0);
    EXPECT_EQ(reg({"query", "HKCU\\Control Panel\\Velnorik\\Tovelan"}).status, 1);
    ASSERT_EQ(reg({"import", exported}).status, 0);
    EXPECT_EQ(reg({"query", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/s"}).output, kQueried);
}

// The steps run in order on one registry. The first add makes key and value without a question, as
// nothing is there to overwrite; the query then finds LPTx by the name lptx and prints it as it
// was stored. Of two equal deletes the second fails, because the first took the value away.
TEST_F(PcReg, AddQueryAndDeleteValues) {
    // The output is compared whole, error text included. The refused adds show the edges of /d: a
    // single hex digit is no byte, zz is no hex, and -1 is no DWORD. HKCU\Y is queried after its
    // refused add to show that no empty key was left behind.
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string output;
    } steps[] = {
        {{"add", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "LPTx", "/t", "REG_DWORD", "/d", "0x12340378"},
         0, "The operation completed successfully.\n"},
        {{"query", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "lptx"}, 0,
         "\nHKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan\n    LPTx    REG_DWORD    0x12340378\n\n"},
        {{"add", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "Zodivaz_Existuje", "/t", "REG_BINARY", "/d", "0"},
         1, "ERROR: Invalid syntax. Specify valid hexadecimal data for '/d'.\n"},
        {{"add", "HKCU\\Y", "/t", "REG_BINARY", "/d", "zz", "/f"}, 1,
         "ERROR: Invalid syntax. Specify valid hexadecimal data for '/d'.\n"},
        {{"query", "HKCU\\Y"}, 1, "ERROR: The system was unable to find the specified registry key or value.\n"},
        {{"add", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "LPTx", "/t", "REG_DWORD", "/d", "-1"}, 1,
         "ERROR: Invalid syntax. Specify valid numeric value for '/d'.\n"},
        {{"add", "HKXX\\Control Panel", "/f"}, 1, "ERROR: Invalid key name.\n"},
        {{"query", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "Nothing"}, 1,
         "ERROR: The system was unable to find the specified registry key or value.\n"},
        {{"delete", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "LPTx", "/f"}, 0,
         "The operation completed successfully.\n"},
        {{"delete", "HKCU\\Control Panel\\Velnorik\\Tovelan", "/v", "LPTx", "/f"}, 1,
         "ERROR: The system was unable to find the specified registry key or value.\n"},
    };
    // A failed step does not stop the loop, so one fault can show up again in the steps that build
    // on it; the first one reported is the one to look at.
    for (const auto& s : steps) {
        auto r = reg(s.args);
        EXPECT_EQ(r.status, s.status) << s.args[0] << " " << s.args.back();
        EXPECT_EQ(r.output, s.output) << s.args[0] << " " << s.args.back();
    }
}

// Overwriting or removing what is there is asked first; only a yes does it.
TEST_F(PcReg, AddAndDeleteAskBeforeTheyOverwriteOrRemove) {
    // The key is given by its short root name, but the questions about a whole key print the long
    // one, hence the two spellings.
    const std::string key = "HKCU\\Control Panel\\Velnorik\\Tovelan";
    const std::string shown = "HKEY_CURRENT_USER\\Control Panel\\Velnorik\\Tovelan";
    // An empty after_yes means that the line in left must have disappeared, not that nothing is
    // checked.
    struct Case {
        std::vector<std::string> args;
        std::string question;
        std::string declined;  // printed after a no
        std::string left;      // what a query of the key shows after a no, and after a yes
        std::string after_yes;
    } cases[] = {
        {{"add", key, "/v", "LPTx", "/t", "REG_DWORD", "/d", "0x278"}, "Value LPTx exists, overwrite(Yes/No)? ",
         "The operation was cancelled by the user.\n", "    LPTx    REG_DWORD    0x378\n",
         "    LPTx    REG_DWORD    0x278\n"},
        {{"add", key, "/ve", "/d", "new"}, "Value (Default) exists, overwrite(Yes/No)? ",
         "The operation was cancelled by the user.\n", "    (Default)    REG_SZ    old\n",
         "    (Default)    REG_SZ    new\n"},
        {{"delete", key, "/v", "LPTx"}, "Delete the registry value LPTx (Yes/No)? ", "",
         "    LPTx    REG_DWORD    0x378\n", ""},
        {{"delete", key, "/va"}, "Delete all values under the registry key " + shown + " (Yes/No)? ", "",
         "    LPTx    REG_DWORD    0x378\n", ""},
        {{"delete", key}, "Permanently delete the registry key " + shown + " (Yes/No)? ", "",
         "    LPTx    REG_DWORD    0x378\n", ""},
    };
    for (const auto& c : cases) {
        const std::string what = c.args[0] + " " + c.args.back();
        // Both values are put back before each case, since the yes of the case before has changed
        // or removed them: the first leaves 0x278, the last no key at all. /f is needed because a
        // question here would meet end of input and count as a no.
        ASSERT_EQ(reg({"add", key, "/v", "LPTx", "/t", "REG_DWORD", "/d", "0x378", "/f"}).status, 0);
        ASSERT_EQ(reg({"add", key, "/ve", "/d", "old", "/f"}).status, 0);
        // The two refusals come before the yes, so all three answers start from the same values. A
        // refusal that wrongly acted would show in the query right after it.
        for (const char* answer : {"n\n", "", "y\n"}) {
            auto r = reg(c.args, answer);
            EXPECT_EQ(r.status, 0) << what;
            bool yes = answer[0] == 'y';
            std::string said = yes ? "The operation completed successfully.\n" : c.declined;
            // No answer at all (end of input) is a no, on a line of its own.
            EXPECT_EQ(r.output, c.question + (*answer ? "" : "\n") + said) << what << " answered " << answer;
            // After the whole key is deleted this query fails and prints an error, which holds no
            // value line either, so the same check serves for a removed value and a removed key.
            auto shown_now = reg({"query", key});
            const std::string& expected = yes ? c.after_yes : c.left;
            // An empty string is found at position 0 of whatever is searched, so looking for it
            // would prove nothing; the old line is required to be absent instead.
            if (expected.empty())
                EXPECT_EQ(shown_now.output.find(c.left), std::string::npos) << what << ": " << shown_now.output;
            else
                EXPECT_NE(shown_now.output.find(expected), std::string::npos) << what << ": " << shown_now.output;
        }
    }
}

TEST_F(PcReg, ABadFileIsRefusedWithItsLineAndImportsNothing) {
    auto r = reg({"import", file("bad.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Good]\r\n\"x\"=dword:1\r\n\"y\"=dwrd:2\r\n")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("line 4: unknown value data"), std::string::npos) << r.output;
    EXPECT_EQ(reg({"query", "HKCU\\Good"}).status, 1);
    EXPECT_EQ(reg({"import", (std::filesystem::path(pc_dir()).parent_path() / "missing.reg").string()}).status, 1);
}

// What is named as the file is looked at before it is read: a pipe is
// refused at once, a file over the limit the help states imports nothing.
TEST_F(PcReg, ImportTakesARegularFileWithinTheStatedLimit) {
    std::string fifo = (std::filesystem::path(pc_dir()).parent_path() / "fifo.reg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Started as a Child and not through run(), because a program that waited on the pipe would
    // otherwise hold up the test with it.
    pelmora::testing::Child importing(bin_program("pelmora-pc"), {"reg", "import", fifo}, true);
    auto until = std::chrono::steady_clock::now() + pelmora::testing::stretched(std::chrono::seconds(10));
    // The -1 stands until ended() reports an exit, so it also tells after the loop whether the
    // time ran out.
    int status = -1;
    while (!importing.ended(&status) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (status == -1) {
        // Opening with O_NONBLOCK keeps the test itself from waiting: with no reader on the pipe
        // the open fails at once.
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader blocked in open go
        ADD_FAILURE() << "the pipe was waited on";
    }
    EXPECT_EQ(importing.read_all(), "ERROR: " + fifo + " is a pipe, not a .reg file.\n");
    EXPECT_EQ(importing.wait(), 1);

    // The help text and the refusal below state the same limit, so a change of the limit has to
    // reach both.
    EXPECT_NE(reg({"help", "import"}).output.find("file of at most 64 MB"), std::string::npos);
    std::string large = file("large.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Large]\r\n");
    // The file grows to 67,108,865 bytes, one more than 64 MB, with zeros after a valid beginning.
    // Its size alone is thus the reason for the refusal, and an import that read it anyway could
    // leave the key Large behind.
    std::filesystem::resize_file(large, (64u << 20) + 1);
    auto r = reg({"import", large});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "ERROR: " + large + " is larger than 64 MB, more than a .reg file may hold.\n");
    EXPECT_EQ(reg({"query", "HKCU\\Large"}).status, 1);
}

// Nothing is added first: the key and its value belong to what a fresh PC comes with.
TEST_F(PcReg, TheFreshPcsPrinterPort) {
    auto r = reg({"query", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0401\\4&1a2f5c71&0\\Device Parameters",
                  "/v", "PortName"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("    PortName    REG_SZ    LPT1\n"), std::string::npos) << r.output;
}

// 512 levels below the root is the deepest a key lies: a 513th is refused,
// added or imported, and every walk reaches the deepest key and back.
TEST_F(PcReg, KeysNestAtMost512LevelsAndEveryWalkReachesTheDeepest) {
    // Deep itself is level 1, so the loop adds one name fewer than the levels asked for: nested(3)
    // is HKEY_CURRENT_USER\Deep\d\d, and nested(512) has 511 names d.
    auto nested = [](int levels) {
        std::string name = "HKEY_CURRENT_USER\\Deep";
        for (int i = 1; i < levels; ++i) name += "\\d";
        return name;
    };
    const std::string deepest = nested(512);
    // One bracketed line makes all 512 keys at once, and only the deepest gets a value, 0x200 or
    // 512, by which it is recognised later.
    auto imported = reg({"import", file("deep.reg", "REGEDIT4\r\n\r\n[" + deepest + "]\r\n\"level\"=dword:00000200\r\n")});
    ASSERT_EQ(imported.status, 0) << imported.output;

    auto deeper = reg({"import", file("deeper.reg", "REGEDIT4\r\n\r\n[" + nested(513) + "]\r\n")});
    EXPECT_EQ(deeper.status, 1);
    EXPECT_NE(deeper.output.find(": line 3: error 87; nothing was imported."), std::string::npos) << deeper.output;
    auto added = reg({"add", nested(513), "/f"});
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.output, "ERROR: The parameter is incorrect.\n");

    auto queried = reg({"query", "HKCU\\Deep", "/s"});
    ASSERT_EQ(queried.status, 0);
    size_t names = 0;
    // Each key's name stands on a line of its own, so counting line starts counts keys. Searching
    // on from at + 1 finds the next one without meeting the same match again.
    for (size_t at = queried.output.find("\nHKEY_CURRENT_USER\\Deep"); at != std::string::npos;
         at = queried.output.find("\nHKEY_CURRENT_USER\\Deep", at + 1))
        ++names;
    EXPECT_EQ(names, 512u);
    // The deepest key comes last and its long name is printed in full.
    EXPECT_TRUE(queried.output.ends_with("\n" + deepest + "\n    level    REG_DWORD    0x200\n\n"));

    std::string exported = (std::filesystem::path(pc_dir()).parent_path() / "deep-out.reg").string();
    ASSERT_EQ(reg({"export", "HKCU\\Deep", exported}).status, 0);
    ASSERT_EQ(reg({"delete", "HKCU\\Deep", "/f"}).status, 0);
    EXPECT_EQ(reg({"query", "HKCU\\Deep"}).status, 1);
    ASSERT_EQ(reg({"import", exported}).status, 0);
    auto level = reg({"query", deepest, "/v", "level"});
    EXPECT_NE(level.output.find("    level    REG_DWORD    0x200\n"), std::string::npos) << level.output;
}
