// firbench_bench: Google Benchmark harness for the filter kernels.
//
//   kernel/<name>  every built kernel this machine runs, advancing the filter
//                  by blockTicks ticks per iteration through advanceWith
//   runFilter      the shipped path: one full run of 60,000,000 ticks with
//                  the kernel activeKernel() picks (shown as the label)
//   peak/<width>   the no-FMA multiply-add peak of one thread at each vector
//                  width this machine runs (see peak.h)
//
// Every benchmark reports multiply-adds per second (one per tap per tick);
// the filter benchmarks also ticks per second. All rates are per second of
// wall-clock time. bench/run runs them all and bench/report.py compares them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "filter/filter.h"
#include "filter/kernels.h"
#include "peak.h"

namespace {

using benchmark::Counter;

// A multiple of every kernel's group (1344 ticks make one pass of a group
// kernel), so that no tick falls back to the plain kernel.
constexpr std::int32_t blockTicks = 1344 * 28;
static_assert(blockTicks % firbench::sse2::groupTicks == 0 && blockTicks % firbench::avx2::groupTicks == 0 &&
              blockTicks % firbench::avx512::groupTicks == 0 && blockTicks % firbench::neon::groupTicks == 0);

void reportFilterRates(benchmark::State& state, std::int64_t ticks) {
    state.counters["ticks/s"] = Counter(static_cast<double>(ticks), Counter::kIsRate);
    state.counters["multiply-adds/s"] =
        Counter(static_cast<double>(ticks) * firbench::tapCount, Counter::kIsRate);
}

// Timing a kernel that computes wrong outputs would be meaningless.
void checkOutputs(benchmark::State& state, std::int32_t callTicks) {
    const std::int32_t wrong = firbench::firstWrongOutput(callTicks);
    if (wrong >= 0) {
        state.SkipWithError(("wrong output at tick " + std::to_string(wrong)).c_str());
    }
}

void kernelBlock(benchmark::State& state, const firbench::FilterKernel* kernel) {
    for (auto _ : state) {
        firbench::advanceWith(*kernel, blockTicks);
    }
    reportFilterRates(state, state.iterations() * blockTicks);
    checkOutputs(state, blockTicks);
}

void fullRun(benchmark::State& state) {
    state.SetLabel(firbench::activeKernel()->name);
    for (auto _ : state) {
        firbench::runFilter();
    }
    reportFilterRates(state, state.iterations() * firbench::ticksPerRun);
    checkOutputs(state, firbench::ticksPerRun);
}

// Rounds per iteration: a few hundred microseconds at any width.
constexpr std::int64_t peakRounds = 1 << 14;

void peak(benchmark::State& state, std::int64_t (*spin)(std::int64_t)) {
    std::int64_t multiplyAdds = 0;
    for (auto _ : state) {
        multiplyAdds += spin(peakRounds);
    }
    state.counters["multiply-adds/s"] = Counter(static_cast<double>(multiplyAdds), Counter::kIsRate);
}

// The processor's name as Linux reports it, for the JSON output; empty
// elsewhere.
std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            const std::size_t start = colon == std::string::npos ? colon : line.find_first_not_of(" \t", colon + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const firbench::CpuFeatures features = firbench::detectCpuFeatures();
    benchmark::AddCustomContext("cpu_model", cpuModel());
    for (const firbench::FilterKernel& kernel : firbench::builtKernels()) {
        if (!firbench::kernelRuns(kernel, features)) continue;
        benchmark::RegisterBenchmark((std::string("kernel/") + kernel.name).c_str(), kernelBlock, &kernel)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("runFilter", fullRun)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#if defined(FIRBENCH_BENCH_PEAKS)
    using namespace firbench_bench;
    benchmark::RegisterBenchmark("peak/scalar", peak, peak_scalar::spin)->UseRealTime();
    if (features.sse2) benchmark::RegisterBenchmark("peak/sse2", peak, peak_sse2::spin)->UseRealTime();
    if (features.avx2) benchmark::RegisterBenchmark("peak/avx2", peak, peak_avx2::spin)->UseRealTime();
    if (features.avx512f) benchmark::RegisterBenchmark("peak/avx512", peak, peak_avx512::spin)->UseRealTime();
#endif

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
