// A PC of the benchmark's own, in a temporary folder removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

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
