// The timed bodies of the filter's benchmarks and of the peak probes
// (benchmarks.h), and the output checks.
#include "benchmarks.h"

#include <atomic>
#include <cstring>

#include "harness_names.h"
#include "host.h"

namespace firbench_bench {

using benchmark::Counter;

namespace {

void reportFilterRates(benchmark::State& state, std::int64_t ticks) {
    state.counters[names::ticksRate] = Counter(static_cast<double>(ticks), Counter::kIsRate);
    state.counters[names::multiplyAddRate] = Counter(static_cast<double>(ticks) * firbench::tapCount, Counter::kIsRate);
}

// Set by any benchmark whose outputs were wrong; the process then fails.
std::atomic<bool> wrongOutputs{false};

}  // namespace

void failCheck(benchmark::State& state, const std::string& what) {
    wrongOutputs.store(true);
    state.SkipWithError(what.c_str());
}

bool outputsWereWrong() { return wrongOutputs.load(); }

void checkOutputs(benchmark::State& state, const firbench::FilterStateView& filter, std::int32_t callTicks) {
    const std::int32_t wrong = firbench::firstWrongOutput(filter, callTicks);
    if (wrong >= 0) {
        failCheck(state, "wrong output at tick " + std::to_string(wrong));
    }
}

bool advancedOwnTicks(benchmark::State& state, const firbench::FilterStateView& filter, std::int64_t ticksBefore,
                      std::int64_t ticksRun, const char* unit) {
    if (filter.tickCount - ticksBefore == ticksRun) return true;
    failCheck(state, "thread " + std::to_string(state.thread_index()) + "'s filter advanced " +
                         std::to_string(filter.tickCount - ticksBefore) + " ticks, not the " +
                         std::to_string(ticksRun) + " of its own " + unit);
    return false;
}

void kernelPasses(benchmark::State& state, const firbench::FilterKernel* kernel) {
    for (auto _ : state) {
        firbench::advanceWith(*kernel, firbench::programState(), iterationTicks);
    }
    reportFilterRates(state, state.iterations() * iterationTicks);
    checkOutputs(state, firbench::programState(), iterationTicks);
}

std::unique_ptr<firbench::PassBuffers> rampPass() {
    auto pass = std::make_unique<firbench::PassBuffers>();
    constexpr int older = firbench::tapCount - 1;
    for (int i = 0; i < older + firbench::passTicks; ++i) pass->samples[i] = i - older;
    return pass;
}

std::int64_t filterPass(const firbench::FilterKernel& kernel, firbench::PassBuffers& pass) {
    kernel.filterGroups(pass.samples + firbench::tapCount - 1, 0, pass.outputs, firbench::passTicks / kernel.groupTicks,
                        true);
    benchmark::ClobberMemory();
    return std::int64_t{firbench::passTicks} * firbench::tapCount;
}

void checkPass(benchmark::State& state, const firbench::PassBuffers& pass) {
    for (int i = 0; i < firbench::passTicks; ++i) {
        double sum = 0.0;
        for (int t = 0; t < firbench::tapCount; ++t)
            sum += static_cast<double>(i - t) * firbench::filterCoefficients[t];
        if (std::memcmp(&sum, &pass.outputs[i], sizeof sum) != 0) {
            failCheck(state, "wrong output at tick " + std::to_string(i) + " of the pass");
            return;
        }
    }
}

void kernelAlone(benchmark::State& state, const firbench::FilterKernel* kernel) {
    const auto pass = rampPass();
    for (auto _ : state) filterPass(*kernel, *pass);
    reportFilterRates(state, state.iterations() * firbench::passTicks);
    checkPass(state, *pass);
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
    const PinnedThread pinned(state.thread_index());
    const firbench::FilterKernel* kernel = firbench::activeKernel();
    if (state.thread_index() == 0) state.SetLabel(kernel->name);
    const auto instance = std::make_unique<firbench::FilterInstance>();
    const firbench::FilterStateView filter = firbench::stateOf(*instance);
    const std::int64_t ticksBefore = filter.tickCount;
    for (auto _ : state) {
        firbench::advanceWith(*kernel, filter, iterationTicks);
    }
    const std::int64_t ticksRun = static_cast<std::int64_t>(state.iterations()) * iterationTicks;
    if (!advancedOwnTicks(state, filter, ticksBefore, ticksRun, "iterations")) return;
    // Summed over the threads, then divided by the mean time: the rate of
    // all threads together.
    reportFilterRates(state, ticksRun);
    state.counters[names::multiplyAddRatePerThread] =
        Counter(static_cast<double>(ticksRun) * firbench::tapCount, Counter::kAvgThreadsRate);
    checkOutputs(state, filter, iterationTicks);
}

void peak(benchmark::State& state, std::int64_t (*spin)(std::int64_t)) {
    std::int64_t multiplyAdds = 0;
    for (auto _ : state) {
        multiplyAdds += spin(peakRounds);
    }
    state.counters[names::multiplyAddRate] = Counter(static_cast<double>(multiplyAdds), Counter::kIsRate);
}

// The probe on each of N threads at once, pinned as in allcores: the rate
// summed over them.
void allPeak(benchmark::State& state, std::int64_t (*spin)(std::int64_t)) {
    const PinnedThread pinned(state.thread_index());
    peak(state, spin);
}

}  // namespace firbench_bench
