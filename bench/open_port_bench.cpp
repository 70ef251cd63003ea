// The resolver's walk over a large Plug-and-Play tree, the port at its end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench_pc.h"
#include "interfaces/tovelan_class1.h"
#include "pelmora/pc.h"
#include "pelmora/registry_store.h"
#include "platform_hooks.h"

namespace {

using pelmora::registry::Key;

// A PC whose Plug-and-Play data has about `keys` keys, LPT1 the last device.
struct BenchPc {
    BenchPcFolder folder;
    HMODULE server = nullptr;
    explicit BenchPc(int keys) {
        pelmora::testing::reset_pc();
        Key machine, acpi;
        pelmora::registry::root_key(pelmora::registry::Root::LocalMachine, &machine);
        pelmora::registry::open_key(machine, "SYSTEM\\CurrentControlSet\\Enum\\ACPI", &acpi);
        {
            pelmora::registry::Transaction t;
            for (int i = 0; i < keys / 4; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "DEV%05d\\%d", i / 8, i % 8);  // before PNP0401
                Key device, sub;
                pelmora::registry::create_key(acpi, name, &device);
                for (const char* s : {"Control", "Device Parameters", "LogConf"}) pelmora::registry::create_key(device, s, &sub);
            }
            t.commit();
        }
        server = LoadLibraryExA(bin_program("Tovelan.dll").c_str(), nullptr, 0);
        auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(server, "DllRegisterServer")));
        if (reg) reg();
        CoInitialize(nullptr);
    }
    ~BenchPc() {
        CoUninitialize();
        pelmora::testing::reset_pc();
    }
};

void BM_OpenPort(benchmark::State& state) {
    BenchPc pc(static_cast<int>(state.range(0)));
    _Class1* resolver = nullptr;
    if (FAILED(CoCreateInstance(CLSID_Class1, nullptr, CLSCTX_INPROC_SERVER, IID__Class1,
                                reinterpret_cast<void**>(&resolver)))) {
        state.SkipWithError("no resolver");
        return;
    }
    BSTR name = SysAllocString(u"LPT1");
    for (auto _ : state) {
        SHORT range = 0, port = 0;
        resolver->Open_Port(&name, &range, &port);
        if (port != 0x378) state.SkipWithError("LPT1 not found");
    }
    SysFreeString(name);
    resolver->Release();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OpenPort)->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
