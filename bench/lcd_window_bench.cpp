// The CPU that pelmora-pc lcd window (offscreen) spends: idle over 5 s with
// text on the display, with a blinking cursor, and while a run of the tool
// writes 40 characters. Reported as counters: the share of one core and the
// times the window's threads woke.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_pc.h"

namespace {

// CPU time of a process, all its threads, and how often they slept and woke.
struct Usage {
    double cpu_s = 0;
    long wakeups = 0;
};

Usage usage_of(pid_t pid) {
    Usage u;
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0) u.cpu_s = t.tv_sec + t.tv_nsec / 1e9;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups += std::stol(line.substr(24));
    }
    return u;
}

// A PC whose display the tool initialised and wrote a line on.
struct WindowPc {
    BenchPcFolder folder;
    WindowPc() {
        pelmora::testing::run(bin_program("pelmora"), {"/i"});  // ten seconds with the power off, as the tool does it
        pelmora::testing::run(bin_program("pelmora"), {"/s", "Klid"});
        setenv("PELMORA_UI", "auto", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
};

WindowPc& pc() {
    static WindowPc pc;
    return pc;
}

// Runs during() with the window open and settled; reports its CPU meanwhile.
template <typename During>
void measure(benchmark::State& state, During during) {
    pc();
    pelmora::testing::Child window(bin_program("pelmora-pc"), {"lcd", "window"});
    std::this_thread::sleep_for(std::chrono::seconds(2));  // up and drawn
    for (auto _ : state) {
        Usage before = usage_of(window.pid());
        auto t0 = std::chrono::steady_clock::now();
        during();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Usage after = usage_of(window.pid());
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100 * (after.cpu_s - before.cpu_s) / seconds;
        state.counters["wakeups_per_s"] = (after.wakeups - before.wakeups) / seconds;
    }
    window.kill(SIGTERM);
    if (window.wait() != 0) state.SkipWithError("the window did not end cleanly");
}

void BM_IdleWindow(benchmark::State& state) {
    measure(state, [] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
}
BENCHMARK(BM_IdleWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowWithABlinkingCursor(benchmark::State& state) {
    pc();
    pelmora::testing::run(bin_program("pelmora"), {"/dm", "7"});
    measure(state, [] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
    pelmora::testing::run(bin_program("pelmora"), {"/dm", "4"});
}
BENCHMARK(BM_WindowWithABlinkingCursor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowWhileTheToolWrites40Characters(benchmark::State& state) {
    measure(state, [] { pelmora::testing::run(bin_program("pelmora"), {"/s", std::string(40, 'x')}); });
}
BENCHMARK(BM_WindowWhileTheToolWrites40Characters)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
