// ShellExecuteA with "Open" on a web address: the desktop's opener, the
// address as one argument, no shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "windows.h"

namespace {

class ShellExecute : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("opener-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        // An opener that writes down the arguments it was given, one a line.
        std::ofstream script(dir_ / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir_ / "args").string() << "\"\n"
               << "/bin/grep SigIgn /proc/$$/status > \"" << (dir_ / "ignored").string() << "\"\n";
        script.close();
        chmod((dir_ / "xdg-open").c_str(), 0755);
        old_path_ = std::getenv("PATH");
        setenv("PATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    std::string arguments() {
        std::ifstream in(dir_ / "args");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir_;
    std::string old_path_;
};

TEST_F(ShellExecute, OpensAWebAddressAsOneArgument) {
    const char* address = "https://pelmora.example/a b;$(touch x)&c=1";
    HINSTANCE result = ShellExecuteA(nullptr, "Open", address, "", "", SW_SHOWNORMAL);
    EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
    EXPECT_EQ(arguments(), std::string(address) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
}

TEST_F(ShellExecute, RefusesWhatIsNotAWebAddress) {
    struct Case {
        const char* verb;
        const char* file;
        INT_PTR result;
    } cases[] = {{"Open", "/bin/sh", 31}, {"Open", "", 2}, {"print", "https://pelmora.example/", 31}};
    for (const auto& c : cases) {
        EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOWNORMAL)), c.result)
            << c.file;
        EXPECT_EQ(arguments(), "");
    }
}

}  // namespace

// The tool ignores SIGPIPE; the opener it starts gets it as any program does.
TEST_F(ShellExecute, TheOpenerGetsSigpipeAsAnyProgramDoes) {
    struct sigaction before;
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    HINSTANCE result = ShellExecuteA(nullptr, "Open", "https://pelmora.example/", "", "", SW_SHOWNORMAL);
    sigaction(SIGPIPE, &before, nullptr);
    EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
    std::ifstream in(dir_ / "ignored");
    std::string line;
    std::getline(in, line);
    ASSERT_EQ(line.rfind("SigIgn:\t", 0), 0u) << line;
    unsigned long long mask = std::stoull(line.substr(8), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
}
