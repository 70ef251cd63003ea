// pelmora-pc reg import of a file as large as it may be: its time, and the
// peak memory of the run (peak_rss_mb), which stays near the file's size
// whatever its lines are.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_pc.h"
#include "pelmora/reg_file.h"

namespace {

// A file of the header and then line over and over, up to the limit.
std::string write_file(const std::string& line) {
    std::string path = std::string(std::getenv("PELMORA_PC_DIR")) + ".reg";
    std::string text = "REGEDIT4\r\n";
    size_t room = pelmora::regfile::kMaxFileBytes - text.size();
    text.reserve(pelmora::regfile::kMaxFileBytes);
    for (size_t i = 0; i < room / line.size(); ++i) text += line;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void import_file(benchmark::State& state, const std::string& line) {
    BenchPcFolder folder;
    std::string path = write_file(line);
    long peak_kb = 0;
    for (auto _ : state) {
        pelmora::testing::Child import(bin_program("pelmora-pc"), {"reg", "import", path});
        rusage usage{};
        if (import.wait(&usage) != 0) state.SkipWithError("the import failed");
        peak_kb = std::max(peak_kb, usage.ru_maxrss);
    }
    state.counters["peak_rss_mb"] = static_cast<double>(peak_kb) / 1024;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

void BM_ImportBlankLines(benchmark::State& state) { import_file(state, "\r\n"); }
BENCHMARK(BM_ImportBlankLines)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_ImportKeyLines(benchmark::State& state) { import_file(state, "[HKCU\\x]\r\n"); }
BENCHMARK(BM_ImportKeyLines)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
