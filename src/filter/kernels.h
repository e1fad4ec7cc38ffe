// The kernels built into this program: the rows of the registry
// (kernel_registry.h) and what this machine runs of them. Each group kernel
// lives in its own file, built for its own instruction set and in its own
// namespace; its entry is the one symbol the file defines, and it is called
// only where the CPU and the OS support that instruction set.
//
// Nothing here chooses between them: the one choice, "auto" included, is
// startUpKernel's (calibration.h).
#pragma once

#include <span>
#include <string>

#include "cpu_features.h"
#include "kernel_contract.h"

namespace firbench {

// Every kernel built into this program: the reference kernel first, then
// from the narrowest to the widest, and within a width in order of
// preference.
std::span<const FilterKernel> builtKernels();

const FilterKernel& referenceKernel();

// The kernel built in under this name, or null.
const FilterKernel* findKernel(const char* name);

bool kernelRuns(const FilterKernel& kernel, const CpuFeatures& features);

// The widest kernel that `features` support (at least the reference one):
// of several of that width, the first, the preferred one.
const FilterKernel* widestRunning(const CpuFeatures& features);

// The kernel built in under this name if `features` support it, else null
// (findKernel tells which of the two).
const FilterKernel* runningKernel(const char* name, const CpuFeatures& features);

// What firbench-kernels says of a kernel below its row, where the machine
// decides more than whether it runs: a vector-length agnostic kernel's
// (sve's, rvv's) vector length here, or why it does not run. Empty for the
// kernels of a fixed length.
std::string kernelNote(const FilterKernel& kernel, const CpuFeatures& features);

// Why a kernel a build is pinned to cannot run, as the end of a sentence:
// "which is not built into it" or "which this processor or operating system
// does not support".
const char* pinnedKernelProblem(const char* pinned);

}  // namespace firbench
