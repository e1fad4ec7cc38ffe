// The paired benchmarks (paired.h): each kernel, its entry alone and
// runFilter timed in rounds with the peak probe of their width and the clock
// chain, and the shipped kernel the same on N threads in step; and, once
// they have run, what their rounds say of the probes and of the cores.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "filter/kernels.h"
#include "peak.h"

namespace firbench_bench {

// paired/kernel/<name>, paired/pass/<name> and paired/runFilter.
void pairedKernel(benchmark::State& state, const firbench::FilterKernel* kernel, const PeakProbe* probe);
void pairedPass(benchmark::State& state, const firbench::FilterKernel* kernel, const PeakProbe* probe);
void pairedRun(benchmark::State& state, const PeakProbe* probe);

// paired/allcores on each of `threads` threads in step: prepareAllCoresRound
// makes what they share, before the benchmarks run.
void prepareAllCoresRound(int threads);
void pairedAllCores(benchmark::State& state, const PeakProbe* probe);

// For the JSON, once the rounds have run: each paired benchmark whose kernel
// was faster than the probe of its width in more than three quarters of its
// rounds, beyond what the rounds' spread allows, with its fraction. The
// probe, not the kernel, is then what fell short. Then each one whose thread
// (on N threads, the least of them) ran less than sharedBelow of the wall
// time in the median round: its core was shared.
bool addProbeVerdicts(const std::string& outFile);

}  // namespace firbench_bench
