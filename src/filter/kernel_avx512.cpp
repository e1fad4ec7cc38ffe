// AVX-512F kernel: twenty-four 512-bit register blocks of eight consecutive
// ticks, in pairs that share their samples.
//
// Lane j of block b holds tick 8b + j of a 192-tick group, and at tap k the
// block multiplies the eight samples 8b - k .. 8b - k + 7 ticks after the
// group's first, loaded as one vector, by h[k] in every lane: each lane adds
// its own 164 products in tap order, as the reference kernel does, and no
// lane ever idles or needs a mask, whatever the samples hold. The odd block
// of pair p (blocks 2p and 2p + 1) runs eight taps ahead of the even one, so
// that at step s both take the samples 16p - s .. 16p - s + 7: one load for
// two products, beside the two coefficient vectors of the step (taps s and
// s + 8, each written out eight times in a table, so that every load is a
// plain one, which Zen 4 executes without a vector operation).
//
// Steps 0 .. 155 are shared; then the odd blocks are done and stored, and
// in the eight hand-over steps the even blocks take their taps 156 .. 163
// while the odd blocks of the next group take their taps 0 .. 7. A group
// costs 164 steps of 24 products, one per tap and tick; a call adds the
// odd blocks' first eight steps before its first group and the even ones'
// last eight after its last.
#if defined(FIRBENCH_EMULATE_AVX512)
// The same source built for a machine without AVX-512, with each intrinsic
// emulated exactly, so that its logic can be tested anywhere.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#define FIRBENCH_AVX512_NAMESPACE avx512_emulated
#else
#include <immintrin.h>
#define FIRBENCH_AVX512_NAMESPACE avx512
#endif

#include <cstdint>

#include "coefficients.h"
#include "kernel_registry.h"

namespace firbench::FIRBENCH_AVX512_NAMESPACE {

namespace {

constexpr int lanes = kernelRow("avx512").lanes;
constexpr int groupTicks = kernelRow("avx512").groupTicks;
constexpr int blocks = groupTicks / lanes;
constexpr int pairs = blocks / 2;
constexpr int pairTicks = 2 * lanes;
static_assert(pairs * pairTicks == groupTicks, "a group is whole pairs of blocks");

constexpr int lag = lanes;                 // the odd blocks' lead, in taps
constexpr int sharedEnd = tapCount - lag;  // steps 0 .. 155 are shared

// Row k: h[k] in every lane.
struct TapTable {
    alignas(64) double taps[tapCount][lanes];
};
constexpr TapTable tapTable = [] {
    TapTable table{};
    for (int k = 0; k < tapCount; ++k) {
        for (int j = 0; j < lanes; ++j) table.taps[k][j] = filterCoefficients[k];
    }
    return table;
}();
constexpr auto& taps = tapTable.taps;

inline void addProducts(__m512d& sum, __m512d samples, __m512d tap) {
    sum = _mm512_add_pd(sum, _mm512_mul_pd(samples, tap));
}

// Steps 0 .. 155 of a group: the even blocks at tap s, the odd ones at s + 8.
inline void sharedSteps(__m512d (&sums)[blocks], const double* group) {
#pragma GCC unroll 1
    for (int s = 0; s < sharedEnd; ++s) {
        const __m512d even = _mm512_load_pd(taps[s]);
        const __m512d odd = _mm512_load_pd(taps[s + lag]);
        const double* window = group - s;
#pragma GCC unroll 32
        for (int p = 0; p < pairs; ++p) {
            __m512d samples = _mm512_loadu_pd(window + pairTicks * p);
#if defined(__GNUC__) && !defined(FIRBENCH_EMULATE_AVX512)
            // One load for the two: otherwise the compilers fold it into
            // both multiplies.
            asm("" : "+v"(samples));
#endif
            addProducts(sums[2 * p], samples, even);
            addProducts(sums[2 * p + 1], samples, odd);
        }
    }
}

// The eight steps between two groups: the even blocks of `group` (if any)
// take their taps 156 .. 163, the odd blocks of `next` (if any) 0 .. 7.
inline void handOver(__m512d (&sums)[blocks], const double* group, const double* next) {
#pragma GCC unroll 1
    for (int i = 0; i < lag; ++i) {
        if (group != nullptr) {
            const __m512d even = _mm512_load_pd(taps[sharedEnd + i]);
            const double* window = group - sharedEnd - i;
#pragma GCC unroll 32
            for (int p = 0; p < pairs; ++p) addProducts(sums[2 * p], _mm512_loadu_pd(window + pairTicks * p), even);
        }
        if (next != nullptr) {
            const __m512d odd = _mm512_load_pd(taps[i]);
            const double* window = next + lanes - i;
#pragma GCC unroll 32
            for (int p = 0; p < pairs; ++p) addProducts(sums[2 * p + 1], _mm512_loadu_pd(window + pairTicks * p), odd);
        }
    }
}

// Every loop over the blocks is unrolled, so that the sums stay in registers.
void filterAll(const double* samples, double* outputs, std::int32_t groups) {
    __m512d sums[blocks];
#pragma GCC unroll 32
    for (int b = 0; b < blocks; ++b) sums[b] = _mm512_setzero_pd();
    handOver(sums, nullptr, samples);
    for (std::int32_t g = 0; g < groups; ++g) {
        const double* group = samples + groupTicks * g;
        double* groupOutputs = outputs + groupTicks * g;
        sharedSteps(sums, group);
#pragma GCC unroll 32
        for (int p = 0; p < pairs; ++p) {
            _mm512_storeu_pd(groupOutputs + pairTicks * p + lanes, sums[2 * p + 1]);
            sums[2 * p + 1] = _mm512_setzero_pd();
        }
        handOver(sums, group, g + 1 < groups ? group + groupTicks : nullptr);
#pragma GCC unroll 32
        for (int p = 0; p < pairs; ++p) {
            _mm512_storeu_pd(groupOutputs + pairTicks * p, sums[2 * p]);
            sums[2 * p] = _mm512_setzero_pd();
        }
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

void filterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups, bool) {
    if (groups <= 0) return;
    writeRamp(samples, firstSample, groups * groupTicks);
    filterAll(samples, outputs, groups);
}

}  // namespace firbench::FIRBENCH_AVX512_NAMESPACE
