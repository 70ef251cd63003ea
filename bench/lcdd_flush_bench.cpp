// pelmora.so's flush, loaded as LCDd loads it, on the simulated board at its
// default latency: a full 16x2 and 20x4 screen, with the display's check
// (once a second) on and off, one changed cell, and a frame with no change,
// whose only port accesses are the check's. A flush cannot be faster than its acknowledged line
// changes times the board's latency: that floor and the ratio to it are
// reported beside the time. The waits are on the wall clock: on a busy
// machine, run it as `chrt -f 50 build/bench/lcdd_flush_bench`, or the
// others' turns on the processor are counted too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "bench_pc.h"
#include "loaded_driver.h"
#include "pelmora/pc.h"
#include "platform_hooks.h"
#include "simulated_hardware.h"

namespace {

using pelmora::lcdd::testing::LoadedDriver;

// The benchmark's PC's board and display, through the simulator.
pelmora::testing::SimulatedHardware hardware() {
    pelmora::pc::usable();
    return pelmora::testing::SimulatedHardware(pelmora::pc::dir_fd(), pelmora::pc::dir());
}

long latency_us() {
    auto s = hardware().state();
    return s ? static_cast<long>(s->board.latency_us) : -1;
}

// The trace's events since it was cleared: every port access among them.
long trace_events() {
    auto s = hardware().state();
    return s ? static_cast<long>(s->trace.written - s->trace.cleared) : -1;
}

long traced_line_changes() {
    auto trace = hardware().trace();
    return std::count_if(trace.begin(), trace.end(),
                         [](const pelmora::sim::TraceEvent& e) { return e.kind == pelmora::sim::TraceKind::Line; });
}

// The driver on a PC of the benchmark's own whose module is width x height.
class BenchDisplay {
public:
    BenchDisplay(int width, int height, bool check = true) : width_(width), height_(height) {
        // The driver is in this process: its platform forgets the last PC.
        pelmora::testing::reset_pc();
        std::string size = std::to_string(width) + "x" + std::to_string(height);
        hardware().locked([&](pelmora::sim::MachineState& s, uint64_t) {
            s.module.columns = static_cast<uint8_t>(width);
            s.module.rows = static_cast<uint8_t>(height);
        });
        driver_ = std::make_unique<LoadedDriver>(bin_program("pelmora.so"),
                                                 std::map<std::string, std::string>{
                                                     {"Size", size}, {"CheckDisplay", check ? "on" : "off"}});
        if (!driver_->loaded()) why_ = driver_->why();
        else if (driver_->init() != 0) why_ = "init failed";
    }
    ~BenchDisplay() {
        driver_.reset();
        pelmora::testing::reset_pc();
    }
    BenchDisplay(const BenchDisplay&) = delete;
    BenchDisplay& operator=(const BenchDisplay&) = delete;
    const std::string& why() const { return why_; }

    // Every cell from one character, so that two calls with different ones
    // change the whole screen.
    void fill(char c) {
        driver_->clear();
        for (int y = 1; y <= height_; ++y) driver_->string(1, y, std::string(width_, c));
    }
    LoadedDriver& driver() { return *driver_; }

    // The line changes one flush of what step draws makes, counted in the trace.
    template <typename Step>
    long line_changes_of(Step step) {
        hardware().clear_trace();
        step();
        return traced_line_changes();
    }

private:
    BenchPcFolder folder_;
    int width_, height_;
    std::unique_ptr<LoadedDriver> driver_;
    std::string why_;
};

// Times flushes of what step draws (given the iteration's number), and sets
// the floor and the ratio to it from the line changes one such flush makes.
template <typename Step>
void time_flushes(benchmark::State& state, BenchDisplay& display, Step step) {
    long changes = display.line_changes_of([&] { step(1); });
    long latency = latency_us();
    int64_t n = 2;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) step(n++);
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    double floor_us = static_cast<double>(changes * latency);
    state.counters["line_changes"] = static_cast<double>(changes);
    state.counters["floor_us"] = floor_us;
    state.counters["ratio_to_floor"] = spent.count() / static_cast<double>(state.iterations()) / floor_us;
}

// Args: columns, rows, the check on (1) or off (0).
void BM_FullScreen(benchmark::State& state) {
    BenchDisplay display(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
    if (!display.why().empty()) return state.SkipWithError(display.why().c_str());
    time_flushes(state, display, [&](int64_t n) {
        display.fill(n % 2 ? 'A' : 'B');
        display.driver().flush();
    });
}
// Long enough for a few checks to fall among the flushes.
BENCHMARK(BM_FullScreen)
    ->Args({16, 2, 1})
    ->Args({16, 2, 0})
    ->Args({20, 4, 1})
    ->Args({20, 4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void BM_OneChangedCell(benchmark::State& state) {
    BenchDisplay display(16, 2);
    if (!display.why().empty()) return state.SkipWithError(display.why().c_str());
    display.fill('A');
    display.driver().flush();
    time_flushes(state, display, [&](int64_t n) {
        display.fill('A');
        display.driver().chr(9, 2, n % 2 ? 'B' : 'C');
        display.driver().flush();
    });
}
BENCHMARK(BM_OneChangedCell)->Unit(benchmark::kMicrosecond)->UseRealTime();

// LCDd's frame with nothing new: every widget drawn again, then the flush.
// The only port accesses are the check's, once a second: a flush that takes
// longer than kQuiet counts as one with a check, and the check's time and
// accesses are its share.
void BM_UnchangedFrame(benchmark::State& state) {
    constexpr std::chrono::microseconds kQuiet{300};
    BenchDisplay display(16, 2, state.range(0) != 0);
    if (!display.why().empty()) return state.SkipWithError(display.why().c_str());
    display.fill('A');
    display.driver().flush();
    long before = trace_events();
    long checks = 0;
    std::chrono::duration<double, std::milli> checking{0};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        display.fill('A');
        display.driver().flush();
        auto spent = std::chrono::steady_clock::now() - start;
        if (spent > kQuiet) ++checks, checking += spent;
    }
    long accesses = trace_events() - before;
    state.counters["port_accesses"] = static_cast<double>(accesses);
    state.counters["checks"] = static_cast<double>(checks);
    state.counters["check_ms"] = checks ? checking.count() / static_cast<double>(checks) : 0;
    state.counters["accesses_a_check"] = checks ? static_cast<double>(accesses) / static_cast<double>(checks) : 0;
    // A check in a frame of FrameInterval (125 ms): its share of that frame.
    state.counters["frame_share"] = checks ? checking.count() / static_cast<double>(checks) / 125.0 : 0;
}
BENCHMARK(BM_UnchangedFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
