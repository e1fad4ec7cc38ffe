// AVX-512F kernel: twenty-one 512-bit register blocks of eight ticks that
// rotate through the taps: a lane starts its next tick a few steps after it
// has finished the last, instead of the whole block waiting for its lanes at
// both ends of a group.
//
// A group is 168 ticks, and a round of 168 steps computes one group: 164
// taps and four idle steps per lane. Lane j of block b holds tick
// 168q + 8b + j of group q, and the rounds take the groups from the last to
// the first. At its step m of a round, block b multiplies the broadcast
// sample 8b + 7 - m ticks after the group's first by window m, whose lane j
// holds h[m - 7 + j] (the phase m - 7 + j taken modulo 168, 0.0 where it is
// idle): lane 7 runs seven taps ahead of lane 0, and every lane adds its 164
// products in tap order, as the reference kernel does. At steps 7 .. 163
// every lane is inside its taps. In the eleven steps 164 .. 174 (the last
// seven are steps 0 .. 6 of the next round) each lane in turn finishes its
// tick and idles: lanes 4 .. 7 are all done after step 166 and are stored,
// lanes 0 .. 3 after step 170, and the last idle step of a lane zeroes it
// in its addition (zero-masked), so that its next tick starts from +0.0.
// That costs 168 products a tick per lane, where a block whose lanes all
// wait at both ends (windows -7 .. 163) costs 171.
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

// The blocks go in pairs: the odd block of a pair runs `ahead` steps ahead
// of the even one, so that at each step both take the same sample and one
// broadcast feeds two products (block 2p reads round[16p - n] at step n of
// its round, block 2p + 1 reads round[16p + 8 - (n + 8)]). The last block,
// 20, has no partner. Loads rather than arithmetic bounded the unpaired
// steps on Zen 5: 22 loads for 42 operations.
constexpr int pairs = blocks / 2;
static_assert(blocks == 2 * pairs + 1, "one block without a partner");
constexpr int ahead = lanes;

// What a step does for one set of blocks (the even or the odd ones): nothing,
// an inner step, or an edge step with its masks.
enum class Kind { none, inner, edge };

template <Kind kind, bool masked>
inline __m512d addProduct(__m512d sum, __m512d sample, __m512d coefficients, LaneMask inside, LaneMask keep) {
    if constexpr (kind == Kind::inner) {
        return _mm512_add_pd(sum, _mm512_mul_pd(sample, coefficients));
    } else {
        __m512d product;
        if constexpr (masked) {
            product = _mm512_maskz_mul_pd(inside, sample, coefficients);
        } else {
            product = _mm512_mul_pd(sample, coefficients);
        }
        return _mm512_maskz_add_pd(keep, sum, product);
    }
}

// Steps n = first .. end - 1: the even blocks take window n, the odd ones
// window n + oddShift (the same step of theirs, modulo a round).
template <Kind even, Kind odd, bool masked>
inline void pairSteps(__m512d (&evenSums)[pairs + 1], __m512d (&oddSums)[pairs], const double* round, int first,
                      int end, int oddShift) {
#pragma GCC unroll 1
    for (int n = first; n < end; ++n) {
        const int e = even == Kind::none ? lead : n;  // any inner row where unused
        const int o = odd == Kind::none ? lead : n + oddShift;
        const __m512d evenWindow = _mm512_load_pd(windows[e]);
        const __m512d oddWindow = _mm512_load_pd(windows[o]);
        const LaneMask evenInside = windowTable.insideMasks[e], evenKeep = windowTable.keepMasks[e];
        const LaneMask oddInside = windowTable.insideMasks[o], oddKeep = windowTable.keepMasks[o];
        const double* windowSamples = round - n;
#pragma GCC unroll 16
        for (int p = 0; p < pairs; ++p) {
            const __m512d sample = _mm512_set1_pd(windowSamples[2 * lanes * p]);
            if constexpr (even != Kind::none) {
                evenSums[p] = addProduct<even, masked>(evenSums[p], sample, evenWindow, evenInside, evenKeep);
            }
            if constexpr (odd != Kind::none) {
                oddSums[p] = addProduct<odd, masked>(oddSums[p], sample, oddWindow, oddInside, oddKeep);
            }
        }
        if constexpr (even != Kind::none) {
            evenSums[pairs] = addProduct<even, masked>(
                evenSums[pairs], _mm512_set1_pd(windowSamples[2 * lanes * pairs]), evenWindow, evenInside, evenKeep);
        }
    }
}

// Blocks firstBlock, firstBlock + 2, ...: all eight outputs each, or the
// lower four.
template <int count>
inline void storeBlocks(double* outputs, const __m512d* sums, int firstBlock, bool lowerOnly) {
    if (!lowerOnly) {
#pragma GCC unroll 16
        for (int i = 0; i < count; ++i) _mm512_storeu_pd(outputs + lanes * (firstBlock + 2 * i), sums[i]);
        return;
    }
    // One base register for the stores: otherwise GCC gives each masked
    // store an address register of its own, kept on the stack.
#if defined(__GNUC__) && !defined(FIRBENCH_EMULATE_AVX512)
    asm("" : "+r"(outputs));
#endif
#pragma GCC unroll 16
    for (int i = 0; i < count; ++i) storeLowerHalf(outputs + lanes * (firstBlock + 2 * i), sums[i]);
}

// Every loop over the blocks is unrolled, so that GCC keeps the sums in
// registers instead of storing the arrays at every step.
template <bool masked>
void filterAll(const double* samples, double* outputs, std::int32_t groups) {
    __m512d evenSums[pairs + 1], oddSums[pairs];
#pragma GCC unroll 16
    for (int p = 0; p < pairs; ++p) evenSums[p] = oddSums[p] = _mm512_setzero_pd();
    evenSums[pairs] = _mm512_setzero_pd();
    // Round r computes group q = groups - 1 - r; at its step n the even
    // blocks are at their step n and the odd ones at their step n + 8, which
    // from step 167 on is the next round's step n + 8 - 168.
    const double* round = samples + groupTicks * (groups - 1) + lead;
    double* groupOutputs = outputs + groupTicks * (groups - 1);
    constexpr int sameRound = ahead, nextRound = ahead - groupTicks;
    constexpr Kind none = Kind::none, inner = Kind::inner, edge = Kind::edge;
    // The odd blocks' steps 0 .. 7 of the first round, then the even blocks'
    // 0 .. 6: lane j of a block starts at its step lead - j; before that it
    // adds what the zeroing of its start discards.
    pairSteps<none, edge, masked>(evenSums, oddSums, round, -ahead, lead - ahead, sameRound);
    pairSteps<none, inner, masked>(evenSums, oddSums, round, lead - ahead, 0, sameRound);
    pairSteps<edge, inner, masked>(evenSums, oddSums, round, 0, lead, sameRound);
    for (std::int32_t r = 0; r < groups; ++r) {
        pairSteps<inner, inner, masked>(evenSums, oddSums, round, lead, innerEnd - ahead, sameRound);
        pairSteps<inner, edge, masked>(evenSums, oddSums, round, innerEnd - ahead, upperDone - ahead, sameRound);
        storeBlocks<pairs>(groupOutputs, oddSums, 1, false);
        pairSteps<inner, edge, masked>(evenSums, oddSums, round, upperDone - ahead, lowerDone - ahead, sameRound);
        storeBlocks<pairs>(groupOutputs, oddSums, 1, true);
        if (r + 1 < groups) {
            pairSteps<inner, edge, masked>(evenSums, oddSums, round, lowerDone - ahead, innerEnd, sameRound);
            pairSteps<edge, edge, masked>(evenSums, oddSums, round, innerEnd, upperDone, sameRound);
            storeBlocks<pairs + 1>(groupOutputs, evenSums, 0, false);
            pairSteps<edge, inner, masked>(evenSums, oddSums, round, upperDone, lowerDone, nextRound);
            storeBlocks<pairs + 1>(groupOutputs, evenSums, 0, true);
            pairSteps<edge, inner, masked>(evenSums, oddSums, round, lowerDone, roundEnd, nextRound);
        } else {
            // The odd blocks are done.
            pairSteps<inner, none, masked>(evenSums, oddSums, round, lowerDone - ahead, innerEnd, 0);
            pairSteps<edge, none, masked>(evenSums, oddSums, round, innerEnd, upperDone, 0);
            storeBlocks<pairs + 1>(groupOutputs, evenSums, 0, false);
            pairSteps<edge, none, masked>(evenSums, oddSums, round, upperDone, lowerDone, 0);
            storeBlocks<pairs + 1>(groupOutputs, evenSums, 0, true);
        }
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
