// AVX-512F kernel: twenty-one 512-bit register blocks of eight ticks that
// rotate through the taps: a lane starts its next tick a few steps after it
// has finished the last, instead of the whole block waiting for its lanes at
// both ends of a group.
//
// A group is 168 ticks, and a round of 168 steps computes one group: 164
// taps and four idle steps per lane. Lane j of block b holds tick
// 168q + 8b + j of group q, and the rounds take the groups from the last to
// the first. At step m of a round, block b multiplies the broadcast sample
// 8b + 7 - m ticks after the group's first by window m, whose lane j holds
// h[m - 7 + j] (the phase m - 7 + j taken modulo 168, 0.0 where it is idle):
// lane 7 runs seven taps ahead of lane 0, and every lane adds its 164
// products in tap order, as the reference kernel does. At steps 7 .. 163
// every lane is inside its taps. In the eleven steps 164 .. 174 (the last
// seven are steps 0 .. 6 of the next round) each lane in turn finishes its
// tick and idles: lanes 4 .. 7 are all done after step 166 and are stored,
// lanes 0 .. 3 after step 170, and the last idle step of a lane zeroes it
// in its addition (zero-masked), so that its next tick starts from +0.0.
// That costs 168 products a tick per lane, where a block whose lanes all
// wait at both ends (windows -7 .. 163) costs 171.
//
// Each product takes its sample as a {1to8} broadcast memory operand, which
// costs no vector operation. Blocks in pairs, the odd one eight steps ahead
// so that one sample broadcast into a register feeds two, need fewer loads
// and ran a little faster on Zen 5, but on Zen 4 a register broadcast is a
// vector operation on the pipe of the multiplies (docs/results.md).
//
// An idle lane adds sample * 0.0: +-0.0 for a finite sample. A sum that
// starts from +0.0 is never -0.0 (x + y is -0.0 only if both are), and
// adding +-0.0 to it leaves its bits unchanged, so with finite samples no
// step needs a mask but the zeroing. Unless the caller vouches that every
// sample is finite (inf * 0.0 is NaN), the products of the edge steps are
// zero-masked to +0.0 in the idle lanes.
#if defined(FIRBENCH_EMULATE_AVX512)
// The same source built for a machine without AVX-512, with each intrinsic
// emulated exactly, so that its logic can be tested anywhere.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#define FIRBENCH_AVX512_NAMESPACE avx512_emulated
using LaneMask = simde__mmask8;
#else
#include <immintrin.h>
#define FIRBENCH_AVX512_NAMESPACE avx512
using LaneMask = __mmask8;
#endif

#include <cstdint>

#include "coefficients.h"
#include "kernel_registry.h"

namespace firbench::FIRBENCH_AVX512_NAMESPACE {

namespace {

constexpr int lanes = kernelRow("avx512").lanes;
constexpr int groupTicks = kernelRow("avx512").groupTicks;  // also the steps of a round
constexpr int blocks = groupTicks / lanes;
// A lane idles while the others finish; the upper half is stored once all
// of its lanes are done and before the first of them starts again.
static_assert(groupTicks - tapCount == lanes / 2, "four idle steps a tick, one per lane of a half");

constexpr int lead = lanes - 1;                      // lane j is at tap m - lead + j at step m
constexpr int innerEnd = tapCount;                   // steps lead .. 163: every lane inside
constexpr int upperDone = tapCount + lanes / 2 - 1;  // after step 166: lanes 4 .. 7 done
constexpr int lowerDone = tapCount + lanes - 1;      // after step 170: lanes 0 .. 3 done
constexpr int roundEnd = groupTicks + lead;          // step 175 is the next round's step 7
constexpr int steps = roundEnd;

// Window m holds in lane j tap (m - lead + j) modulo groupTicks, or 0.0 in
// the idle phases; insideMasks has bit j set where it is a tap, and
// keepMasks clears the bit of the lane whose next tick starts at step
// m + 1: its addition at step m gives +0.0.
struct Windows {
    alignas(64) double coefficients[steps][lanes];
    LaneMask insideMasks[steps];
    LaneMask keepMasks[steps];
};
constexpr Windows windowTable = [] {
    Windows w{};
    for (int m = 0; m < steps; ++m) {
        unsigned inside = 0, keep = 0;
        for (int j = 0; j < lanes; ++j) {
            const int phase = ((m - lead + j) % groupTicks + groupTicks) % groupTicks;
            w.coefficients[m][j] = phase < tapCount ? filterCoefficients[phase] : 0.0;
            if (phase < tapCount) inside |= 1u << j;
            if (phase != groupTicks - 1) keep |= 1u << j;
        }
        w.insideMasks[m] = static_cast<LaneMask>(inside);
        w.keepMasks[m] = static_cast<LaneMask>(keep);
    }
    return w;
}();
constexpr auto& windows = windowTable.coefficients;

// Lanes 0 .. 3 of v into p[0 .. 3]. A 512-bit masked store: a 256-bit one
// takes only the first sixteen registers without AVX-512VL, and would make
// the compilers shuffle the sums between registers.
inline void storeLowerHalf(double* p, __m512d v) {
#if defined(FIRBENCH_EMULATE_AVX512)
    _mm256_storeu_pd(p, _mm512_castpd512_pd256(v));  // SIMDe has no masked store; the same lanes
#else
    _mm512_mask_storeu_pd(p, static_cast<LaneMask>((1u << lanes / 2) - 1), v);
#endif
}

// Steps lead .. 163 of a round: block b reads round[8b - m].
inline void innerSteps(__m512d (&sums)[blocks], const double* round) {
#pragma GCC unroll 1
    for (int m = lead; m < innerEnd; ++m) {
        const __m512d coefficients = _mm512_load_pd(windows[m]);
        const double* windowSamples = round - m;
#pragma GCC unroll 32
        for (int b = 0; b < blocks; ++b) {
            const __m512d product = _mm512_mul_pd(_mm512_set1_pd(windowSamples[lanes * b]), coefficients);
            sums[b] = _mm512_add_pd(sums[b], product);
        }
    }
}

// Steps first .. end - 1 where lanes idle or start anew.
template <bool masked>
inline void edgeSteps(__m512d (&sums)[blocks], const double* round, int first, int end) {
#pragma GCC unroll 1
    for (int m = first; m < end; ++m) {
        const __m512d coefficients = _mm512_load_pd(windows[m]);
        const LaneMask inside = windowTable.insideMasks[m];
        const LaneMask keep = windowTable.keepMasks[m];
        const double* windowSamples = round - m;
#pragma GCC unroll 32
        for (int b = 0; b < blocks; ++b) {
            const __m512d sample = _mm512_set1_pd(windowSamples[lanes * b]);
            __m512d product;
            if constexpr (masked) {
                product = _mm512_maskz_mul_pd(inside, sample, coefficients);
            } else {
                product = _mm512_mul_pd(sample, coefficients);
            }
            sums[b] = _mm512_maskz_add_pd(keep, sums[b], product);
        }
    }
}

// Every loop over the blocks is unrolled, so that GCC keeps the sums in
// registers instead of storing the array at every step.
template <bool masked>
void filterAll(const double* samples, double* outputs, std::int32_t groups) {
    __m512d sums[blocks];
#pragma GCC unroll 32
    for (int b = 0; b < blocks; ++b) sums[b] = _mm512_setzero_pd();
    // Round r computes group q = groups - 1 - r; its step m reads
    // round[8b - m], the sample 8b + lead - m after the group's first.
    const double* round = samples + groupTicks * (groups - 1) + lead;
    double* groupOutputs = outputs + groupTicks * (groups - 1);
    // Steps 0 .. lead - 1 of the first round: lane j starts at step lead - j;
    // before that it adds what the zeroing of its start discards.
    edgeSteps<masked>(sums, round, 0, lead);
    for (std::int32_t r = 0; r < groups; ++r) {
        innerSteps(sums, round);
        edgeSteps<masked>(sums, round, innerEnd, upperDone);
#pragma GCC unroll 32
        for (int b = 0; b < blocks; ++b) _mm512_storeu_pd(groupOutputs + lanes * b, sums[b]);
        edgeSteps<masked>(sums, round, upperDone, lowerDone);
        // Only the lower half: the upper one has started its next ticks.
        double* lowerOutputs = groupOutputs;
#if defined(__GNUC__) && !defined(FIRBENCH_EMULATE_AVX512)
        // One base register for the 21 stores: otherwise GCC gives each
        // masked store an address register of its own, kept on the stack.
        asm("" : "+r"(lowerOutputs));
#endif
#pragma GCC unroll 32
        for (int b = 0; b < blocks; ++b) storeLowerHalf(lowerOutputs + lanes * b, sums[b]);
        if (r + 1 < groups) edgeSteps<masked>(sums, round, lowerDone, roundEnd);
        round -= groupTicks;
        groupOutputs -= groupTicks;
    }
}

// samples[i] = first + i for i < n, n a multiple of 24: three chains of
// eight that each add 24.0 per step, exact for integers this small.
void writeRamp(double* samples, std::int32_t first, std::int32_t n) {
    constexpr int chains = 3;
    const __m512d step = _mm512_set1_pd(chains * lanes);
    const __m512d lanesUp = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    __m512d r[chains];
    for (int c = 0; c < chains; ++c) r[c] = _mm512_add_pd(_mm512_set1_pd(first + lanes * c), lanesUp);
    for (std::int32_t i = 0; i < n; i += chains * lanes) {
        for (int c = 0; c < chains; ++c) {
            _mm512_storeu_pd(samples + i + lanes * c, r[c]);
            r[c] = _mm512_add_pd(r[c], step);
        }
    }
}
static_assert(groupTicks % (3 * lanes) == 0);

}  // namespace

void filterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups, bool samplesFinite) {
    if (groups <= 0) return;
    writeRamp(samples, firstSample, groups * groupTicks);
    if (samplesFinite) {
        filterAll<false>(samples, outputs, groups);
    } else {
        filterAll<true>(samples, outputs, groups);
    }
}

}  // namespace firbench::FIRBENCH_AVX512_NAMESPACE
