// Whole runs of the tool on a PC of their own: "/gacc" (start, UnLock_,
// OpenPort, Lock_) and "/s" with 40 characters, whose protocol floor is
// 720 ms (40 characters, each 16 line changes and 2 data writes of 1 ms).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string bin(const char* name) {
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / name).string();
}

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
    std::string dir;
    BenchPc() {
        std::string templ = std::filesystem::temp_directory_path() / "pelmora-bench-XXXXXX";
        dir = mkdtemp(templ.data());
        setenv("PELMORA_PC_DIR", (dir + "/pc").c_str(), 1);
        setenv("PELMORA_UI", "text", 1);
        run({bin("pelmora-pc"), "clock", "show"});  // a provisioned PC, as a user's is
    }
    ~BenchPc() { std::filesystem::remove_all(dir); }
};

void BM_RunGacc(benchmark::State& state) {
    BenchPc pc;
    for (auto _ : state)
        if (run({bin("pelmora"), "/gacc"}) != 0) state.SkipWithError("the run failed");
}
BENCHMARK(BM_RunGacc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30)->Repetitions(3);

void BM_RunText40(benchmark::State& state) {
    BenchPc pc;
    std::string text(40, 'x');
    for (auto _ : state)
        if (run({bin("pelmora"), "/s", text}) != 0) state.SkipWithError("the run failed");
}
BENCHMARK(BM_RunText40)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
