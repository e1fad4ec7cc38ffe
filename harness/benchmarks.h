// The timed bodies of firbench_bench's benchmarks (main.cpp lists them), but
// the paired rounds (paired_benchmarks.h): each kernel advancing the filter,
// its entry alone over one pass, runFilter, allcores, and the peak probes on
// one thread and on N; and the output checks that fail a benchmark whose
// kernel computed wrong outputs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "filter/filter.h"
#include "filter/kernels.h"

namespace firbench_bench {

// Whole passes, and so whole groups of every kernel: no tick falls back to
// the reference kernel.
constexpr std::int32_t iterationTicks = firbench::passTicks * 28;

// Rounds of a peak probe per iteration: a few hundred microseconds at any width.
constexpr std::int64_t peakRounds = 1 << 14;

// A benchmark whose outputs were wrong fails with an error that names the
// tick, and the process then fails (outputsWereWrong).
void failCheck(benchmark::State& state, const std::string& what);
bool outputsWereWrong();

// Timing a kernel that computes wrong outputs would be meaningless: checks
// the outputs of the filter's last call of callTicks ticks.
void checkOutputs(benchmark::State& state, const firbench::FilterStateView& filter, std::int32_t callTicks);

// Every call makes the same outputs, so a filter that other threads also
// advanced would pass the output check; its tick count tells. `unit` names
// what ticksRun counts ("iterations", "rounds").
bool advancedOwnTicks(benchmark::State& state, const firbench::FilterStateView& filter, std::int64_t ticksBefore,
                      std::int64_t ticksRun, const char* unit);

// The samples of one pass after the 163 before it, the ramp -163, -162,
// ... (the kernel writes those from 0 on): tick i of the pass has output
// sum over t of h[t] * (i - t).
std::unique_ptr<firbench::PassBuffers> rampPass();

// The kernel's entry alone over that pass, which stays in the first-level
// cache: the multiply-adds it did.
std::int64_t filterPass(const firbench::FilterKernel& kernel, firbench::PassBuffers& pass);

// Checks the outputs of a ramp pass, bit for bit.
void checkPass(benchmark::State& state, const firbench::PassBuffers& pass);

// kernel/<name>, pass/<name>, runFilter and allcores (each thread of it).
void kernelPasses(benchmark::State& state, const firbench::FilterKernel* kernel);
void kernelAlone(benchmark::State& state, const firbench::FilterKernel* kernel);
void fullRun(benchmark::State& state);
void allCores(benchmark::State& state);

// peak/<width> on one thread, and allpeak/<width> on each of N at once.
void peak(benchmark::State& state, std::int64_t (*spin)(std::int64_t));
void allPeak(benchmark::State& state, std::int64_t (*spin)(std::int64_t));

}  // namespace firbench_bench
