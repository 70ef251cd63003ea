// The installed system, and the documents that come with it: installed into
// a fresh prefix, the programs run from any folder with nothing in their
// environment but the PC they are to use; the manual and the completion
// know every command pelmora-pc has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "child.h"
#include "pc_program.h"

using pelmora::testing::bin_program;
using pelmora::testing::run;

namespace fs = std::filesystem;

namespace {

// Installs the build into a fresh prefix for each fixture test, then checks the tree on disk and
// runs its programs through bare(), which strips the environment. The other tests leave the prefix
// alone and compare documents of the source tree: the README against the install script's package
// arrays, the manual page and the completion against the help pelmora-pc prints. That help is
// parsed by listed_commands() and the manual reduced by plain(), so a change to either text's
// layout can break the comparison without any command having changed.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Installed : public pelmora::testing::EndToEndPc {
protected:
    void SetUp() override {
        EndToEndPc::SetUp();
        base_ = fs::path(pc_dir()).parent_path();
        prefix_ = base_ / "prefix";
        auto installed = run(PELMORA_CMAKE, {"--install", PELMORA_BUILD_DIR, "--prefix", prefix_.string()});
        ASSERT_EQ(installed.status, 0) << installed.output;
        elsewhere_ = base_ / "elsewhere";
        fs::create_directories(elsewhere_);
    }
    // A program of the prefix, started in another folder with no environment
    // but the PC folder (and a sanitizer's own settings, in a checked build).
    pelmora::testing::Run bare(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> words = {"-i", "-C", elsewhere_.string(), "PELMORA_PC_DIR=" + pc_dir()};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) words.push_back(std::string(name) + "=" + value);
        words.push_back((prefix_ / "bin" / program).string());
        words.insert(words.end(), args.begin(), args.end());
        return run("/usr/bin/env", words);
    }

    // base_ is the folder around the PC folder; the prefix, the other folder and the cpack output
    // lie in it, beside the PC and not inside it.
    fs::path base_, prefix_, elsewhere_;
};

TEST_F(Installed, TheLinuxLayout) {
    const char* programs[] = {"pelmora", "pelmora_demo", "pelmora-pc"};
    for (const char* program : programs) {
        fs::path link = prefix_ / "bin" / program;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/pelmora") / program);
    }
    for (const char* file : {"pelmora", "pelmora_demo", "pelmora-pc", "pelmora-checkpoint", "pelmora-lcdd-tidy",
                             "varezede.dll", "Tovelan.dll", "Giveio.sys", "libpelmora_platform.so", "libpelmora_ui_qt.so",
                             "libpelmora_lcd_window.so"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ / "lib/pelmora" / file)) << file;
    for (const char* file : {"share/man/man1/pelmora.1.gz", "share/man/man1/pelmora_demo.1.gz",
                             "share/man/man1/pelmora-pc.1.gz", "share/bash-completion/completions/pelmora",
                             "share/bash-completion/completions/pelmora_demo",
                             "share/bash-completion/completions/pelmora-pc", "share/applications/pelmora_demo.desktop",
                             "share/applications/pelmora-lcd.desktop", "share/icons/hicolor/scalable/apps/pelmora.svg",
                             "share/doc/pelmora/README.md", "share/doc/pelmora/interface-board.md",
                             "share/doc/pelmora/copyright",
                             "share/doc/pelmora/changelog.gz", "share/lintian/overrides/pelmora"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
    EXPECT_TRUE(fs::is_regular_file(prefix_ / PELMORA_LCDD_DIR / "pelmora.so"));
    // Nothing of the tests or the benchmarks.
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_))
        if (!entry.is_directory()) ++files;
    EXPECT_EQ(files, 3u + 11u + 14u + 1u);
    // Nor what only the tests may call.
    auto exported = run("/usr/bin/nm", {"-DC", "--defined-only", (prefix_ / "lib/pelmora/libpelmora_platform.so").string()});
    EXPECT_EQ(exported.status, 0) << exported.output;
    EXPECT_NE(exported.output.find("RegOpenKeyA"), std::string::npos);
    EXPECT_EQ(exported.output.find("pelmora::testing::"), std::string::npos);
}

TEST_F(Installed, RunsFromAnyFolderWithNoEnvironment) {
    auto gacc = bare("pelmora", {"/gacc"});
    EXPECT_EQ(gacc.status, 0) << gacc.output;
    EXPECT_EQ(gacc.output, "");
    auto text = bare("pelmora-pc", {"lcd", "text"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.output, std::string(16, ' ') + "\n" + std::string(16, ' ') + "\n");
    EXPECT_EQ(bare("pelmora-pc", {"--version"}).output, "pelmora-pc " PELMORA_VERSION "\n");
    // The run above took port access and gave it back: the driver service is
    // the installed one, and gone again.
    EXPECT_EQ(bare("pelmora-pc", {"sc", "query", "Giveio.sys"}).status, 1);
    if (fs::exists("/usr/bin/man")) {
        // -M confines the search to the prefix's pages, and -w prints the path of the page found
        // instead of showing it.
        auto found = run("/usr/bin/man", {"-M", (prefix_ / "share/man").string(), "-w", "pelmora-pc"});
        EXPECT_EQ(found.output, (prefix_ / "share/man/man1/pelmora-pc.1.gz").string() + "\n");
    }
}

// Each launcher starts an installed program, with the icon installed beside.
TEST_F(Installed, TheDesktopEntriesStartInstalledProgramsWithTheProjectsIcon) {
    struct Case {
        const char* entry;
        const char* exec;
    } cases[] = {{"pelmora_demo.desktop", "pelmora_demo"}, {"pelmora-lcd.desktop", "pelmora-pc lcd window"}};
    for (const auto& c : cases) {
        fs::path entry = prefix_ / "share/applications" / c.entry;
        std::string text = read(entry);
        std::smatch exec, icon;
        // The newline in front keeps a key such as TryExec from matching. The matches point into
        // text, which must outlive them.
        ASSERT_TRUE(std::regex_search(text, exec, std::regex("\nExec=([^\n]*)"))) << c.entry;
        EXPECT_EQ(exec[1], c.exec);
        // "pelmora-pc lcd window" is cut at index 10 to "pelmora-pc"; with no space find gives
        // npos and the whole value stays.
        std::string program = exec[1].str().substr(0, exec[1].str().find(' '));
        EXPECT_TRUE(fs::exists(prefix_ / "bin" / program)) << program;
        ASSERT_TRUE(std::regex_search(text, icon, std::regex("\nIcon=([^\n]*)"))) << c.entry;
        EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor/scalable/apps" / (icon[1].str() + ".svg")))
            << icon[1];
        if (fs::exists("/usr/bin/desktop-file-validate")) {
            EXPECT_EQ(run("/usr/bin/desktop-file-validate", {entry.string()}).output, "") << c.entry;
        }
    }
}

// bash-completion loads a command's completion by the command's name, when
// it is first completed: each program has its own, and pelmora_demo, which
// takes no word but its options, offers no file names.
TEST_F(Installed, EachProgramsCompletionIsFoundByItsName) {
    const std::string loader = "/usr/share/bash-completion/bash_completion";
    if (!fs::exists(loader)) GTEST_SKIP() << "bash-completion is not installed";
    std::ofstream(elsewhere_ / "a-file") << "";
    struct Case {
        const char* command;
        const char* typed;
        const char* offered;
    } cases[] = {
        {"pelmora_demo", "", "--help --version"},
        {"pelmora_demo", "--v", "--version"},
        {"pelmora", "/ini", "/init"},
        {"pelmora-pc", "rebo", "reboot"},
    };
    for (const auto& c : cases) {
        std::string script = "source " + loader + "\nXDG_DATA_DIRS=" + (prefix_ / "share").string() +
                             "\n_completion_loader " + c.command + "\nf=$(complete -p " + c.command +
                             " | sed 's/.*-F \\([^ ]*\\) .*/\\1/')\nCOMP_WORDS=(" + c.command + " '" + c.typed +
                             "'); COMP_CWORD=1; COMP_LINE='" + c.command + " " + c.typed +
                             "'; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); $f " + c.command + " '" + c.typed +
                             "' 2>/dev/null; echo \"${COMPREPLY[*]}\"\n";
        auto r = run("/usr/bin/env", {"-C", elsewhere_.string(), "/bin/bash", "--norc", "--noprofile", "-c", script});
        EXPECT_EQ(r.output, std::string(c.offered) + "\n") << c.command << " " << c.typed;
    }
}

TEST_F(Installed, OneVersionInEveryProgramAndManualPage) {
    for (const char* program : {"pelmora", "pelmora_demo", "pelmora-pc"}) {
        EXPECT_EQ(bare(program, {"--version"}).output, std::string(program) + " " PELMORA_VERSION "\n");
        auto page = run("/bin/zcat", {(prefix_ / "share/man/man1" / (std::string(program) + ".1.gz")).string()});
        // Its heading, after the preprocessor line of a page with tables.
        size_t th = page.output.rfind(".TH ", 0) == 0 ? 0 : page.output.find("\n.TH ") + 1;
        std::string heading = page.output.substr(th, page.output.find('\n', th) - th);
        EXPECT_NE(heading.find("\"Pelmora " PELMORA_VERSION "\""), std::string::npos) << heading;
    }
}

// A Debian package whose dependencies cpack could not find would install and
// then fail to start: cpack makes none when dpkg-shlibdeps is not there.
TEST_F(Installed, CpackMakesNoPackageWithoutDpkgShlibdeps) {
    if (run("/usr/bin/unshare", {"-m", "true"}).status != 0) GTEST_SKIP() << "a mount namespace needs root";
    const std::string hidden = "/usr/bin/dpkg-shlibdeps";
    fs::path out = base_ / "package";
    std::string cpack = (fs::path(PELMORA_CMAKE).parent_path() / "cpack").string();
    // In a mount namespace of its own, /dev/null covers the tool for this command only; the rest
    // of the system still sees it. sh takes the word after the script as $0, so cpack and its
    // arguments pass through without quoting, and exec makes the status cpack's.
    auto r = run("/usr/bin/unshare", {"-m", "/bin/sh", "-c",
                                      "{ [ ! -e " + hidden + " ] || mount --bind /dev/null " + hidden + "; } && exec \"$0\" \"$@\"",
                                      cpack, "-G", "DEB", "--config", PELMORA_BUILD_DIR "/CPackConfig.cmake", "-B",
                                      out.string()});
    EXPECT_NE(r.status, 0);
    // A failed mount would give a non-zero status too; the message shows that cpack itself
    // refused.
    EXPECT_NE(r.output.find("No Debian package is made without dpkg-shlibdeps:"),
              std::string::npos)
        << r.output;
    // With an error code the iterator does not throw when cpack stopped before making the folder:
    // the loop then has nothing to visit.
    std::error_code none;
    for (const auto& entry : fs::recursive_directory_iterator(out, none))
        EXPECT_NE(entry.path().extension(), ".deb") << entry.path();
}

// The words of each listed line of a usage text, up to the first that is not
// a command's name.
std::set<std::string> listed_commands(const std::string& usage) {
    std::set<std::string> names;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Exactly two spaces of indent, then one lowercase word: "  lcd text" gives "lcd", while a
        // deeper indent or an unindented "usage:" gives nothing. The set keeps a name listed on
        // several lines once.
        if (std::regex_search(line, m, std::regex("^  ([a-z][a-z]*)\\b"))) names.insert(m[1]);
    }
    return names;
}

// A manual page's text as a reader sees the words: no font changes, no
// escaped hyphens.
std::string plain(std::string troff) {
    troff = std::regex_replace(troff, std::regex("\\\\f[BIRP]"), "");
    troff = std::regex_replace(troff, std::regex("\\\\-"), "-");
    // The newline is put back, so a word that followed a macro now starts its line, as the manual
    // check for groups without commands needs. The \b makes .BR match whole instead of as .B with
    // a stray R.
    troff = std::regex_replace(troff, std::regex("\\n\\.(B|I|BR|BI|RB|IR|RI|TP|SS|SH)\\b ?"), "\n");
    return std::regex_replace(troff, std::regex("\""), "");
}

// Installing by hand names in one apt line what the install script installs.
TEST(Documents, TheReadmesAptLineIsWhatTheInstallScriptInstalls) {
    std::smatch line;
    std::string readme = read(PELMORA_SOURCE_DIR "/README.md");
    // The packages must stand on one unbroken line. readme is a named string because line points
    // into it.
    ASSERT_TRUE(std::regex_search(readme, line, std::regex("\napt install ([a-z0-9+. -]+)\n")));
    auto script = run("/bin/bash", {"-c", "source " PELMORA_SOURCE_DIR "/scripts/lib.sh && "
                                          "echo ${BUILD_PACKAGES[@]} ${PACKAGING_PACKAGES[@]}"});
    auto words = [](const std::string& text) {
        std::istringstream in(text);
        return std::set<std::string>(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
    };
    // Compared as sets: order and repeats do not matter, but a package missing on either side
    // does.
    EXPECT_EQ(words(line[1]), words(script.output));
}

// The quick start's apt-get, run through sudo by an ordinary user: sudo
// starts it with an environment of its own, so what apt-get must see goes
// on its command line, and it waits for another's dpkg lock.
TEST(Documents, TheScriptsAptGetThroughSudoAsksNothingAndWaitsForTheLock) {
    std::string bin = pelmora::testing::make_scratch_folder("apt");
    ASSERT_FALSE(bin.empty());
    // sudo as Debian's: only a PATH of its own reaches the command.
    std::ofstream(bin + "/sudo") << "#!/bin/sh\nexec /usr/bin/env -i PATH=\"$STUB_PATH\" \"$@\"\n";
    std::ofstream(bin + "/apt-get") << "#!/bin/sh\necho \"apt-get DEBIAN_FRONTEND=$DEBIAN_FRONTEND $*\"\n";
    for (const char* stub : {"/sudo", "/apt-get"}) fs::permissions(bin + stub, fs::perms::owner_all);
    auto said = run("/bin/bash",
                    {"-c", "id() { [ \"$1\" = -u ] && echo 1000 || command id \"$@\"; }; export -f id; "
                           "export STUB_PATH=" + bin + ":/usr/bin:/bin PATH=" + bin + ":/usr/bin:/bin; "
                           "source " PELMORA_SOURCE_DIR "/scripts/lib.sh && ensure_packages pelmora-no-such-package"});
    fs::remove_all(bin);
    EXPECT_EQ(said.status, 0) << said.output;
    EXPECT_EQ(said.output,
              "Installing: pelmora-no-such-package\n"
              "apt-get DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=300 -y -qq update\n"
              "apt-get DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=300 -y -qq install "
              "--no-install-recommends pelmora-no-such-package\n");
}

TEST(Documents, TheManualAndTheCompletionKnowEveryCommandOfPelmoraPc) {
    std::string manual = plain(read(PELMORA_SOURCE_DIR "/packaging/man/pelmora-pc.1"));
    std::string completion = read(PELMORA_SOURCE_DIR "/packaging/bash-completion/pelmora-pc");
    auto help = [](std::vector<std::string> words) {
        words.insert(words.begin(), "help");
        return run(bin_program("pelmora-pc"), words).output;
    };
    auto groups = listed_commands(help({}));
    // A floor, so that help whose layout no longer parses fails here instead of leaving the loop
    // below with nothing to check.
    ASSERT_GE(groups.size(), 7u);
    auto word_in_completion = [&](const std::string& word) {
        // A delimiter is required on both sides, so "text" is not found inside "context". The
        // words are lowercase letters only and need no escaping in the pattern.
        return std::regex_search(completion, std::regex("[\" ]" + word + "[\" )]"));
    };
    for (const std::string& group : groups) {
        EXPECT_TRUE(word_in_completion(group)) << group;
        std::string usage = help({group});
        // A group whose usage does not open with its name and COMMAND has no commands to list; it
        // is enough that a line of the manual begins with its name.
        if (usage.rfind("usage: pelmora-pc " + group + " COMMAND", 0) != 0) {
            EXPECT_NE(manual.find("\n" + group), std::string::npos) << group;
            continue;
        }
        for (const std::string& command : listed_commands(usage)) {
            // Group and command must stand together, as in "lcd text": the command's name
            // elsewhere in the manual does not count.
            EXPECT_NE(manual.find(group + " " + command), std::string::npos) << group << " " << command;
            EXPECT_TRUE(word_in_completion(command)) << group << " " << command;
        }
    }
}

}  // namespace
