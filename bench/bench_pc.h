// A PC of the benchmark's own, in a temporary folder removed afterwards.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

class BenchPcFolder {
public:
    BenchPcFolder() {
        std::string templ = std::filesystem::temp_directory_path() / "pelmora-bench-XXXXXX";
        dir_ = mkdtemp(templ.data());
        setenv("PELMORA_PC_DIR", (dir_ + "/pc").c_str(), 1);
        setenv("PELMORA_UI", "text", 1);
    }
    ~BenchPcFolder() { std::filesystem::remove_all(dir_); }
    BenchPcFolder(const BenchPcFolder&) = delete;
    BenchPcFolder& operator=(const BenchPcFolder&) = delete;

private:
    std::string dir_;
};

// A program of the build, in build/bin.
inline std::string bin_program(const char* name) {
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / name).string();
}

// A program started (args[0] its path) in the benchmark's environment; -1
// when it cannot be.
inline pid_t start_program(const std::vector<std::string>& args) {
    extern char** environ;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}
// Its exit status once it ended; -1 when it was killed.
inline int wait_program(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
inline int run_program(const std::vector<std::string>& args) { return wait_program(start_program(args)); }
