// Whole runs of the tool on a PC of their own: "/gacc" (start, UnLock_,
// OpenPort, Lock_) and "/s" with 40 characters, whose protocol floor is
// 720 ms (40 characters, each 16 line changes and 2 data writes of 1 ms).
#include <benchmark/benchmark.h>

#include "bench_pc.h"

#include <string>

namespace {

struct BenchPc {
    BenchPcFolder folder;
    BenchPc() { pelmora::testing::run(bin_program("pelmora-pc"), {"clock", "show"}); }  // a provisioned PC, as a user's is
};

void BM_RunGacc(benchmark::State& state) {
    BenchPc pc;
    for (auto _ : state)
        if (pelmora::testing::run(bin_program("pelmora"), {"/gacc"}).status != 0) state.SkipWithError("the run failed");
}
BENCHMARK(BM_RunGacc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30)->Repetitions(3);

void BM_RunText40(benchmark::State& state) {
    BenchPc pc;
    std::string text(40, 'x');
    for (auto _ : state)
        if (pelmora::testing::run(bin_program("pelmora"), {"/s", text}).status != 0) state.SkipWithError("the run failed");
}
BENCHMARK(BM_RunText40)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
