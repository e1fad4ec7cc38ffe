// The run's identity in the JSON context: who ran it, on what, with what
// build, and the proof that it computed the same filter as every other
// build.
#pragma once

#include "filter/cpu_features.h"

namespace firbench_bench {

// The machine (its CPU, the core's entry in the table of known cores and its
// per-cycle limits, the CPUs and the affinity mask, the OS), the build
// (compiler, flags, commit, the commit's date and place in the history) and
// the kernel firbench of this build runs (firbench::activeKernel); where
// `measuring`, the state digest of one full call with that kernel on a fresh
// filter (about half a second).
void addIdentity(const firbench::CpuFeatures& features, bool measuring);

}  // namespace firbench_bench
