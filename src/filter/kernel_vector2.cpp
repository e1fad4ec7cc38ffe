// Kernel for two-lane double vectors, written once with the compiler's vector
// extensions: VSX on POWER, the vector facility on IBM Z, and (as a test of
// the scheme) SSE2 and Advanced SIMD. The build names the namespace after the
// instruction set it compiles this file for (FIRBENCH_VECTOR_KERNEL), and the
// kernel reads its shape from its declaration of that name (kernel_list.inc).
//
// Registers of two ticks, twelve at 24 ticks a group, arranged so that each
// loaded pair of samples feeds two of them. Block b holds ticks 2b, 2b + 1 of
// the group; at tap t both lanes take h[t] times the samples 2b - t,
// 2b + 1 - t, so each lane adds its 164 products in tap order and no lane ever
// lies outside the taps (no masks, finite samples or not). Block 2p + 1 runs
// two taps ahead of block 2p: at step e they take taps e and e + 2 and the
// same pair of samples, 4p - e, loaded once. With twelve blocks a step costs
// two splat loads of coefficients, six loads of samples, twelve multiplies
// and twelve adds, and no shuffle.
#include <cstdint>

#include "coefficients.h"
#include "kernel_registry.h"

#if !defined(__GNUC__)
#error "this kernel needs the GCC or clang vector extensions"
#endif
#if !defined(FIRBENCH_VECTOR_KERNEL)
#error "FIRBENCH_VECTOR_KERNEL names the kernel's namespace"
#endif
#define FIRBENCH_VECTOR_QUOTE(name) #name
#define FIRBENCH_VECTOR_NAME(name) FIRBENCH_VECTOR_QUOTE(name)
#define FIRBENCH_VECTOR_ROW FIRBENCH_VECTOR_NAME(FIRBENCH_VECTOR_KERNEL)

namespace firbench::FIRBENCH_VECTOR_KERNEL {

namespace {

// Element-wise IEEE operations on two doubles; lane 0 lies at the lower
// address on every target, big-endian or not.
typedef double Vector __attribute__((vector_size(16)));

// Any address a double may have.
Vector load(const double* p) {
    Vector v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
void store(double* p, Vector v) { __builtin_memcpy(p, &v, sizeof v); }
Vector splat(double x) { return Vector{x, x}; }

// This file's own copy of the coefficients, which its loops read from
// memory.
constexpr CoefficientCopy taps = copyOfCoefficients();

constexpr int lanes = kernelRow(FIRBENCH_VECTOR_ROW).lanes;
constexpr int groupTicks = kernelRow(FIRBENCH_VECTOR_ROW).groupTicks;
static_assert(lanes == 2, "two doubles a vector");
constexpr int pairTicks = 2 * lanes;  // two register blocks of two ticks
static_assert(groupTicks % pairTicks == 0, "a group is whole pairs of register blocks");
constexpr int pairs = groupTicks / pairTicks;
constexpr int lead = 2;                       // taps the odd block of a pair runs ahead
constexpr int sharedSteps = tapCount - lead;  // steps 0 .. 161 feed both blocks

// Tap t for one block of every pair: block p reads the samples at[4p].
inline void addTap(Vector (&sums)[pairs], const double* at, const double* h, int t) {
    const Vector coefficient = splat(h[t]);
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) sums[p] += load(at + pairTicks * p) * coefficient;
}

// Steps 0 .. 161 of the group whose tick 0 reads group[0].
inline void addSharedSteps(Vector (&even)[pairs], Vector (&odd)[pairs], const double* group, const double* h) {
    const double* at = group;  // the pair of block 0 at step e
    const double* tap = h;     // h[e]
    for (int e = 0; e < sharedSteps; ++e, --at, ++tap) {
        // Block p + 1 reads at step e + 4 the pair block p reads at step e,
        // and step e + 2 the coefficient of step e. A compiler that notices
        // carries them across steps in copied registers; hide the addresses.
        __asm__("" : "+r"(at));
        __asm__("" : "+r"(tap));
        const Vector evenH = splat(tap[0]);
        const Vector oddH = splat(tap[lead]);
#pragma GCC unroll 8
        for (int p = 0; p < pairs; ++p) {
            const Vector pair = load(at + pairTicks * p);
            even[p] += pair * evenH;
            odd[p] += pair * oddH;
        }
    }
}

// One group, whose tick i reads group[i], group[i - 1], ..., group[i - 163].
inline void filterGroup(const double* group, const double* h, double* outputs) {
    Vector even[pairs], odd[pairs];
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) even[p] = odd[p] = splat(0.0);

    addTap(odd, group + lead, h, 0);  // steps -2 and -1: the odd blocks' taps 0 and 1
    addTap(odd, group + lead - 1, h, 1);
    addSharedSteps(even, odd, group, h);
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) store(outputs + pairTicks * p + lead, odd[p]);
    addTap(even, group - (tapCount - 2), h, tapCount - 2);  // the even blocks' taps 162 and 163
    addTap(even, group - (tapCount - 1), h, tapCount - 1);
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) store(outputs + pairTicks * p, even[p]);
}

// samples[i] = first + i for i < n, n a multiple of 8: four chains of two
// that each add 8.0 per step, exact for integers this small.
void writeRamp(double* samples, std::int32_t first, std::int32_t n) {
    const Vector step = splat(8.0);
    const double s = first;
    Vector r0 = {s, s + 1}, r1 = {s + 2, s + 3}, r2 = {s + 4, s + 5}, r3 = {s + 6, s + 7};
    for (std::int32_t i = 0; i < n; i += 8) {
        store(samples + i, r0);
        store(samples + i + 2, r1);
        store(samples + i + 4, r2);
        store(samples + i + 6, r3);
        r0 += step;
        r1 += step;
        r2 += step;
        r3 += step;
    }
}
static_assert(groupTicks % 8 == 0);

}  // namespace

void filterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups,
                  bool /*samplesFinite*/) {
    writeRamp(samples, firstSample, groups * groupTicks);
    for (std::int32_t g = 0; g < groups; ++g) {
        filterGroup(samples + g * groupTicks, taps.h, outputs + g * groupTicks);
    }
}

}  // namespace firbench::FIRBENCH_VECTOR_KERNEL
