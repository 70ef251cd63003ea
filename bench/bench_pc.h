// A PC of the benchmark's own, in a scratch folder removed afterwards; the
// programs are started with the tests' process helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "child.h"

using pelmora::testing::bin_program;

class BenchPcFolder {
public:
    BenchPcFolder() : dir_(pelmora::testing::make_scratch_folder("bench")) {
        setenv("PELMORA_PC_DIR", (dir_ + "/pc").c_str(), 1);
        setenv("PELMORA_UI", "text", 1);
    }
    ~BenchPcFolder() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    BenchPcFolder(const BenchPcFolder&) = delete;
    BenchPcFolder& operator=(const BenchPcFolder&) = delete;

private:
    std::string dir_;
};
