// The contract between the pass driver and a group kernel: the pass length,
// the kernel's entry and the row that describes a kernel. What a kernel's
// file, the registry and the driver share, apart from any choice between
// kernels (kernels.h lists them, calibration.h chooses one at start-up).
//
// The reference kernel (declared in filter.h) is the filter one tick and one
// tap at a time. Every other kernel is a group kernel: it computes groups of
// consecutive ticks at once, one tick per SIMD lane, with exactly the
// products and the order of additions of the reference kernel, and is
// tested against it bit for bit.
#pragma once

#include <cstdint>

#include "cpu_features.h"

namespace firbench {

// Ticks per pass: the driver hands a group kernel the samples of one pass at
// a time. A multiple of every kernel's group; long enough that what a pass
// costs once (the kernel's edges and first group, the copy of the older
// samples) is small, and short enough that its samples (34 KB) stay near
// the size of a first-level cache, though a group reads only its own
// stretch of them. 4032 ran every x86-64 kernel at least as fast as 1344
// in paired rounds on Zen 5, and 8064 no faster (docs/performance.md).
inline constexpr std::int32_t passTicks = 4032;

// A group kernel's entry: computes `groups` groups of groupTicks
// consecutive ticks of the input ramp. The 163 samples before the first
// tick sit at samples[-163] .. samples[-1]; the kernel first writes the
// ramp, samples[i] = firstSample + i, for each tick i it computes (built in
// its own instruction set, that costs less than in baseline code), then
// outputs[i] receives the output of tick i: the sum over taps t = 0 .. 163,
// in that order and starting from +0.0, of samples[i - t] * h[t], each
// product and each sum rounded to double. samplesFinite is the caller's word
// that none of samples[-163] .. samples[-1] is infinite or NaN (the ramp
// never is); a kernel may then leave out work that only such samples need.
// Of n = groups * groupTicks ticks, it touches samples[-163] .. samples[n - 1]
// and outputs[0] .. outputs[n - 1] and nothing past them (PassBuffers in
// filter.h).
using GroupKernel = void(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups,
                         bool samplesFinite);

// One row of the registry (kernel_registry.h), where each kernel's facts
// are written once.
struct FilterKernel {
    const char* name;
    int lanes;                  // doubles per register; 1 for the reference kernel
    std::int32_t groupTicks;    // ticks per group; 1 for the reference kernel
    bool CpuFeatures::*needs;   // the feature it runs on; null for the reference kernel
    GroupKernel* filterGroups;  // null for the reference kernel
    // Whether it takes the machine's register length at run time; its lanes
    // and ticks per group are then those at the smallest length.
    bool lengthAgnostic = false;
};

}  // namespace firbench
