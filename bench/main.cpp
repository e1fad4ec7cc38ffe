// firbench_bench: Google Benchmark harness for the filter kernels.
//
//   kernel/<name>  every built kernel this machine runs, advancing the filter
//                  by iterationTicks ticks per iteration through advanceWith
//   pass/<name>    a group kernel's entry alone, over one pass whose samples
//                  and outputs stay in the first-level cache: the kernel
//                  without the driver around it
//   runFilter      the shipped path: one full run of 60,000,000 ticks with
//                  the kernel firbench of the same build uses (the one
//                  FIRBENCH_KERNEL pins, or with auto the widest this
//                  machine runs; shown as the label)
//   peak/<width>   the no-FMA multiply-add peak of one thread at each vector
//                  width this machine runs (see peak.h)
//   allcores/real_time/threads:<N>
//                  N threads at once, each advancing a filter instance of its
//                  own through the shipped kernel by iterationTicks ticks per
//                  iteration, for N = 1, 2, 4, ... and the logical CPU count;
//                  the threads are not pinned
//
// Every benchmark reports multiply-adds per second (one per tap per tick);
// the filter benchmarks also ticks per second. All rates are per second of
// wall-clock time; allcores sums them over its threads (and gives the mean
// per thread as well). The JSON context names each kernel's register width
// ("width kernel/<name>") and the multiply-adds of one run, so that
// bench/report.py needs no table of its own; and the CPU model, the compiler,
// the build flags, the shipped kernel and the commit, so that two runs say
// what they compare. bench/run runs them all and bench/report.py compares
// them.
//
// Exit status: 0 all ran; 2 a benchmark's output check found a wrong output
// (its error names the tick); 3 the build is pinned to a kernel this machine
// does not run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/build_info.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "peak.h"

namespace {

using benchmark::Counter;

// Whole passes, and so whole groups of every kernel: no tick falls back to
// the reference kernel.
constexpr std::int32_t iterationTicks = firbench::passTicks * 28;

// The peak probe a kernel of this many lanes is measured against.
const char* widthOf(int lanes) {
    switch (lanes) {
        case 1: return "scalar";
        case 2: return "128-bit";
        case 4: return "256-bit";
        case 8: return "512-bit";
        default: return "";
    }
}

void reportFilterRates(benchmark::State& state, std::int64_t ticks) {
    state.counters["ticks/s"] = Counter(static_cast<double>(ticks), Counter::kIsRate);
    state.counters["multiply-adds/s"] = Counter(static_cast<double>(ticks) * firbench::tapCount, Counter::kIsRate);
}

// Set by any benchmark whose outputs were wrong; the process then fails.
std::atomic<bool> wrongOutputs{false};

void failCheck(benchmark::State& state, const std::string& what) {
    wrongOutputs.store(true);
    state.SkipWithError(what.c_str());
}

// Timing a kernel that computes wrong outputs would be meaningless.
void checkOutputs(benchmark::State& state, const firbench::FilterStateView& filter, std::int32_t callTicks) {
    const std::int32_t wrong = firbench::firstWrongOutput(filter, callTicks);
    if (wrong >= 0) {
        failCheck(state, "wrong output at tick " + std::to_string(wrong));
    }
}

void kernelPasses(benchmark::State& state, const firbench::FilterKernel* kernel) {
    for (auto _ : state) {
        firbench::advanceWith(*kernel, firbench::programState(), iterationTicks);
    }
    reportFilterRates(state, state.iterations() * iterationTicks);
    checkOutputs(state, firbench::programState(), iterationTicks);
}

// The samples of one pass, after the 163 before it, and its outputs. The
// samples are the ramp -163, -162, ... (the kernel writes those from 0 on):
// tick i of the pass has output sum over t of h[t] * (i - t).
struct CachedPass {
    alignas(64) double samples[firbench::tapCount - 1 + firbench::passTicks];
    alignas(64) double outputs[firbench::passTicks];
};

void kernelAlone(benchmark::State& state, const firbench::FilterKernel* kernel) {
    const auto pass = std::make_unique<CachedPass>();
    constexpr int older = firbench::tapCount - 1;
    for (int i = 0; i < older + firbench::passTicks; ++i) pass->samples[i] = i - older;
    for (auto _ : state) {
        kernel->filterGroups(pass->samples + older, 0, pass->outputs, firbench::passTicks / kernel->groupTicks, true);
        benchmark::ClobberMemory();
    }
    reportFilterRates(state, state.iterations() * firbench::passTicks);
    for (int i = 0; i < firbench::passTicks; ++i) {
        double sum = 0.0;
        for (int t = 0; t < firbench::tapCount; ++t)
            sum += static_cast<double>(i - t) * firbench::filterCoefficients[t];
        if (std::memcmp(&sum, &pass->outputs[i], sizeof sum) != 0) {
            failCheck(state, "wrong output at tick " + std::to_string(i) + " of the pass");
            return;
        }
    }
}

void fullRun(benchmark::State& state) {
    state.SetLabel(firbench::activeKernel()->name);
    for (auto _ : state) {
        firbench::runFilter();
    }
    reportFilterRates(state, state.iterations() * firbench::ticksPerRun);
    checkOutputs(state, firbench::programState(), firbench::ticksPerRun);
}

// One of the threads of allcores. Google Benchmark starts the threads once
// for each run of the benchmark (each repetition, and each trial run that
// sizes the iteration count), never per iteration; it lines them up before
// the first iteration, gives each the same number of iterations and times
// each on its own, and the real time it reports is the mean of the threads'
// times. Each thread's filter is a FilterInstance of its own (cache-line
// aligned and padded, so no two threads write one line), allocated and
// zeroed by the thread before the timing starts.
void allCores(benchmark::State& state) {
    const firbench::FilterKernel* kernel = firbench::activeKernel();
    if (state.thread_index() == 0) state.SetLabel(kernel->name);
    const auto instance = std::make_unique<firbench::FilterInstance>();
    const firbench::FilterStateView filter = firbench::stateOf(*instance);
    for (auto _ : state) {
        firbench::advanceWith(*kernel, filter, iterationTicks);
    }
    // Summed over the threads, then divided by the mean time: the rate of
    // all threads together.
    reportFilterRates(state, state.iterations() * iterationTicks);
    state.counters["multiply-adds/s per thread"] = Counter(
        static_cast<double>(state.iterations()) * iterationTicks * firbench::tapCount, Counter::kAvgThreadsRate);
    checkOutputs(state, filter, iterationTicks);
}

// 1, 2, 4, ... below the logical CPU count, then the count itself.
std::vector<int> threadCounts() {
    const int cpus = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<int> counts;
    for (int n = 1; n < cpus; n *= 2) counts.push_back(n);
    counts.push_back(cpus);
    return counts;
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
    // The same kernel as firbench: the build's pin, or auto's choice.
    const firbench::FilterKernel* shipped = firbench::chooseKernel(FIRBENCH_PINNED_KERNEL, features);
    if (shipped == nullptr) {
        std::fprintf(stderr, "firbench_bench: this build is pinned to the %s kernel, which this machine does not run\n",
                     FIRBENCH_PINNED_KERNEL);
        return 3;
    }
    firbench::setActiveKernel(shipped);
    benchmark::AddCustomContext("cpu_model", cpuModel());
    benchmark::AddCustomContext("kernel", shipped->name);
    // What built this harness, so that two runs' JSON say which builds they compare.
    benchmark::AddCustomContext("compiler", FIRBENCH_BUILD_COMPILER);
    benchmark::AddCustomContext("build flags", FIRBENCH_BUILD_FLAGS);
    benchmark::AddCustomContext("commit", FIRBENCH_BUILD_COMMIT);
    benchmark::AddCustomContext("run multiply-adds",
                                std::to_string(std::int64_t{firbench::ticksPerRun} * firbench::tapCount));
    for (const firbench::FilterKernel& kernel : firbench::builtKernels()) {
        if (!firbench::kernelRuns(kernel, features)) continue;
        const std::string name = std::string("kernel/") + kernel.name;
        benchmark::AddCustomContext("width " + name, widthOf(kernel.lanes));
        benchmark::RegisterBenchmark(name.c_str(), kernelPasses, &kernel)->UseRealTime();
        if (kernel.filterGroups == nullptr) continue;
        const std::string passName = std::string("pass/") + kernel.name;
        benchmark::AddCustomContext("width " + passName, widthOf(kernel.lanes));
        benchmark::RegisterBenchmark(passName.c_str(), kernelAlone, &kernel)->UseRealTime();
    }
    benchmark::RegisterBenchmark("runFilter", fullRun)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

    benchmark::AddCustomContext("allcores placement", "not pinned: the OS places the threads");
    benchmark::internal::Benchmark* all = benchmark::RegisterBenchmark("allcores", allCores)->UseRealTime();
    for (int n : threadCounts()) all->Threads(n);

#if defined(FIRBENCH_BENCH_PEAKS)
    using namespace firbench_bench;
    benchmark::RegisterBenchmark("peak/scalar", peak, peak_scalar::spin)->UseRealTime();
    if (features.sse2) benchmark::RegisterBenchmark("peak/128-bit", peak, peak_sse2::spin)->UseRealTime();
    if (features.avx) benchmark::RegisterBenchmark("peak/256-bit", peak, peak_avx::spin)->UseRealTime();
    if (features.avx512f) benchmark::RegisterBenchmark("peak/512-bit", peak, peak_avx512::spin)->UseRealTime();
#endif

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (wrongOutputs.load()) {
        std::fprintf(stderr, "firbench_bench: a kernel computed wrong outputs (see the errors above)\n");
        return 2;
    }
    return 0;
}
