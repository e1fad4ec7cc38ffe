// The registration of firbench_bench's benchmarks (main.cpp lists them),
// each under its name, with what the reports read of them in the JSON
// context: each kernel's width, the probe of each width, the CPUs allcores
// runs on, the paired rounds and the clock chain.
#pragma once

#include <cstdio>

#include "filter/cpu_features.h"

namespace firbench_bench {

// The file FIRBENCH_BENCH_PROGRESS names, or none: with one, thread 0 of
// each timed run first writes its line there, before the timing starts.
extern std::FILE* progressFile;

// Registers every benchmark this machine runs; runFilter, allcores and the
// paired rounds of the shipped path with the kernel firbench of this build
// runs (firbench::activeKernel).
void registerBenchmarks(const firbench::CpuFeatures& features);

}  // namespace firbench_bench
