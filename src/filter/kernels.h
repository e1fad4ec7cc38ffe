// The filter kernels and the choice between them.
//
// The plain kernel is the reference: the filter one tick and one tap at a
// time. Every other kernel computes groups of consecutive ticks at once, one
// tick per SIMD lane, with exactly the products and the order of additions of
// the plain kernel, and is tested against it bit for bit.
//
// Each SIMD kernel lives in its own file, compiled for its own instruction
// set, in its own namespace, and shares no inline code with the rest of the
// program: only the plain function declared here crosses the boundary, and
// it is called only after the CPU and the operating system have been found to
// support that instruction set.
#pragma once

#include <cstdint>
#include <span>

#include "group_kernels.h"

namespace firbench {

using GroupKernel = void (*)(const double* samples, double* outputs, std::int32_t groups, bool samplesFinite);

// What the processor and the operating system together support.
struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;     // AVX2 instructions, and the OS saves the YMM state
    bool avx512f = false;  // AVX-512F instructions, and the OS saves the ZMM and mask state
    bool neon = false;
};

struct FilterKernel {
    const char* name;
    std::int32_t groupTicks;    // ticks per group; 1 for the plain kernel
    GroupKernel filterGroups;   // null for the plain kernel
    bool CpuFeatures::*needs;   // the feature it runs on; null for the plain kernel
};

namespace plain {
// Ticks firstSample .. firstSample + ticks - 1 of the current call, each
// written to the rings and counted, one tap at a time.
void advance(std::int32_t firstSample, std::int32_t ticks);
}  // namespace plain

#if defined(__x86_64__) || defined(_M_X64)
#define FIRBENCH_X86_64 1
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define FIRBENCH_AARCH64 1
#endif

CpuFeatures detectCpuFeatures();

// Every kernel built into this program, the plain one first and then from
// the narrowest to the widest.
std::span<const FilterKernel> builtKernels();

bool kernelRuns(const FilterKernel& kernel, const CpuFeatures& features);

// The kernel to use: the one named by `pinned`, or with "auto" the widest
// that `features` support. Null if the pinned kernel is unknown or not
// supported.
const FilterKernel* chooseKernel(const char* pinned, const CpuFeatures& features);

// The kernel that advanceFilter uses; unless one was set, the widest this
// machine supports, chosen on first use.
const FilterKernel* activeKernel();
void setActiveKernel(const FilterKernel* kernel);

// Advances the filter by `ticks` with the given kernel.
void advanceWith(const FilterKernel& kernel, std::int32_t ticks);

}  // namespace firbench
