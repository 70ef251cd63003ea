// Whole runs of the tool on a PC of their own: "/gacc" (start, UnLock_,
// OpenPort, Lock_) and "/s" with 40 characters, whose protocol floor is
// 720 ms (40 characters, each 16 line changes and 2 data writes of 1 ms).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "bench_pc.h"

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct BenchPc {
    BenchPcFolder folder;
    BenchPc() { run({bin_program("pelmora-pc"), "clock", "show"}); }  // a provisioned PC, as a user's is
};

void BM_RunGacc(benchmark::State& state) {
    BenchPc pc;
    for (auto _ : state)
        if (run({bin_program("pelmora"), "/gacc"}) != 0) state.SkipWithError("the run failed");
}
BENCHMARK(BM_RunGacc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30)->Repetitions(3);

void BM_RunText40(benchmark::State& state) {
    BenchPc pc;
    std::string text(40, 'x');
    for (auto _ : state)
        if (run({bin_program("pelmora"), "/s", text}) != 0) state.SkipWithError("the run failed");
}
BENCHMARK(BM_RunText40)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
