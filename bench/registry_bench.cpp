// The registry path that every register access of the port library takes:
// open the Tovelan key, ask the type of LPTx, read it, close the key; and
// the write that the resolver makes of LPTx.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench_pc.h"
#include "pelmora/pc.h"
#include "windows.h"
#include "platform_hooks.h"

namespace {

struct BenchPc {
    BenchPcFolder folder;
    BenchPc() {
        pelmora::testing::reset_pc();
        HKEY key;
        RegCreateKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", &key);
        DWORD base = 0x378;
        RegSetValueExA(key, "LPTx", 0, REG_DWORD, reinterpret_cast<BYTE*>(&base), 4);
        RegCloseKey(key);
    }
    ~BenchPc() { pelmora::testing::reset_pc(); }
};

long port_base_lookup() {
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", &key) != ERROR_SUCCESS) return -1;
    DWORD type = 0, size = 0;
    long result = -1;
    if (RegQueryValueExA(key, "LPTx", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_DWORD) {
        BYTE data[4];
        size = 4;
        if (RegQueryValueExA(key, "LPTx", nullptr, &type, data, &size) == ERROR_SUCCESS) result = data[0] + 256 * data[1];
    }
    RegCloseKey(key);
    return result;
}

void BM_PortBaseLookup(benchmark::State& state) {
    BenchPc pc;
    if (port_base_lookup() != 0x378) state.SkipWithError("LPTx not readable");
    for (auto _ : state) benchmark::DoNotOptimize(port_base_lookup());
}
BENCHMARK(BM_PortBaseLookup)->Repetitions(5)->ReportAggregatesOnly(true);

// One write of the store, as the resolver's LPTx: a transaction of its own,
// with the write generation marked around it and the log grown by it.
void BM_SetValue(benchmark::State& state) {
    BenchPc pc;
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", &key) != ERROR_SUCCESS) {
        state.SkipWithError("no Tovelan key");
        return;
    }
    DWORD base = 0x378;
    for (auto _ : state) {
        base ^= 0x400;
        if (RegSetValueExA(key, "LPTx", 0, REG_DWORD, reinterpret_cast<BYTE*>(&base), 4) != ERROR_SUCCESS) {
            state.SkipWithError("the write failed");
            break;
        }
    }
    RegCloseKey(key);
}
BENCHMARK(BM_SetValue)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
