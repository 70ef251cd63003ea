// One port access through the simulated hardware: the lock, the board and
// display models, and the trace event.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench_pc.h"
#include "conio.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "platform_hooks.h"

namespace {

struct BenchPc {
    BenchPcFolder folder;
    BenchPc() {
        pelmora::testing::reset_pc();
        pelmora::ports::grant_port_io();
    }
    ~BenchPc() {
        pelmora::ports::revoke_port_io();
        pelmora::testing::reset_pc();
    }
};

void BM_StatusRead(benchmark::State& state) {
    BenchPc pc;
    if (_inp(0x379) != 0x90) state.SkipWithError("no simulated port");
    for (auto _ : state) benchmark::DoNotOptimize(_inp(0x379));
}
BENCHMARK(BM_StatusRead)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ControlWrite(benchmark::State& state) {
    BenchPc pc;
    int value = 0;
    // Alternates a line that the board carries out, as a handshake does.
    for (auto _ : state) _outp(0x37A, (value ^= 0x08) | 0x20);
}
BENCHMARK(BM_ControlWrite)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
