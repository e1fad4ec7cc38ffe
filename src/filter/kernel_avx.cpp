// AVX kernel: four ticks per 256-bit register, twelve registers of ticks at
// once, arranged so that each broadcast sample feeds two of them.
//
// Window d of the coefficients is [h[d], h[d+1], h[d+2], h[d+3]] for
// d = -3 .. 163. Multiplied by the sample that lies d ticks before a block's
// first tick, it gives lane j of the block its tap d + j, so a block that
// takes the windows in order adds in every lane the 164 products of the reference
// kernel in tap order.
//
// A group is 48 ticks: six pairs of blocks, the even block of pair p holding
// ticks 8p .. 8p+3 and the odd one ticks 8p+4 .. 8p+7. The odd block runs four
// windows ahead of the even one: at step e it takes window e + 4 while the
// even block takes window e, and then both need the same sample, 8p - e. So
// one broadcast feeds two products and each step loads 6 samples and 2
// windows for 12 products: the loads no longer hold back the multiplies and
// adds (on Zen 3 a window-per-block form, with one load per product, stays
// below nine tenths of the peak). Steps -3 .. 159 are one loop. The odd
// blocks take their first four windows, -3 .. 0, during the even blocks'
// last four, 160 .. 163, of the group before: the hand-over between groups.
//
// In the three windows at each end some lanes lie outside the taps, and the
// window holds 0.0 there. Such a lane's product is sample * 0.0. When the
// sample is finite that is +0.0 or -0.0 exactly, and adding either leaves the
// sum bit for bit unchanged: the sums start at +0.0 and can never become
// -0.0, the one value that adding +0.0 would change. So when the caller
// vouches that every sample is finite (always, in a real run) the kernel
// needs no masks. When some sample may be infinite or NaN, whose product with
// 0.0 is NaN, it masks every product to +0.0 in the lanes outside the taps.
#include <immintrin.h>

#include <cstdint>

#include "coefficients.h"

namespace firbench::avx {

namespace {

constexpr int lanes = 4;
constexpr int pairs = 6;
constexpr int pairTicks = 2 * lanes;
constexpr int groupTicks = pairs * pairTicks;

constexpr int firstWindow = 1 - lanes;                // -3
constexpr int windowCount = tapCount + lanes - 1;     // 167
constexpr int lastSharedStep = tapCount - lanes - 1;  // 159: the odd blocks' window 163

// Window d holds h[d + j] in lane j, or 0.0 where d + j lies outside the
// taps; its mask holds all ones where it lies inside.
struct Windows {
    alignas(32) double coefficients[windowCount][lanes];
    alignas(32) std::uint64_t insideMasks[windowCount][lanes];
};
constexpr Windows windowTable = [] {
    Windows w{};
    for (int d = firstWindow; d < tapCount; ++d) {
        for (int j = 0; j < lanes; ++j) {
            const bool inside = d + j >= 0 && d + j < tapCount;
            w.coefficients[d - firstWindow][j] = inside ? filterCoefficients[d + j] : 0.0;
            w.insideMasks[d - firstWindow][j] = inside ? ~std::uint64_t{0} : 0;
        }
    }
    return w;
}();
constexpr auto& windows = windowTable.coefficients;
constexpr auto& laneMasks = windowTable.insideMasks;

// sum + sample * window; with `masked`, the lanes outside the taps add +0.0
// whatever the sample. The window is a register: left to itself, GCC would
// load it again for every product, and the loads would hold the kernel back.
template <bool masked>
inline __m256d addProduct(__m256d sum, __m256d sample, __m256d window, const std::uint64_t* mask) {
    __m256d product = _mm256_mul_pd(sample, window);
    if constexpr (masked) product = _mm256_and_pd(product, _mm256_load_pd(reinterpret_cast<const double*>(mask)));
    return _mm256_add_pd(sum, product);
}

// Steps -3 .. 159 of the group whose first sample is `group`: the even block
// of pair p takes window e, the odd block window e + 4, both with sample
// group[8p - e].
template <bool masked>
inline void sharedSteps(__m256d (&even)[pairs], __m256d (&odd)[pairs], const double* group) {
    for (int e = firstWindow; e <= lastSharedStep; ++e) {
        const __m256d evenWindow = _mm256_load_pd(windows[e - firstWindow]);
        const __m256d oddWindow = _mm256_load_pd(windows[e + lanes - firstWindow]);
        const std::uint64_t* evenMask = laneMasks[e - firstWindow];
        const std::uint64_t* oddMask = laneMasks[e + lanes - firstWindow];
        const double* samples = group - e;
#pragma GCC unroll 8
        for (int p = 0; p < pairs; ++p) {
            const __m256d sample = _mm256_broadcast_sd(samples + pairTicks * p);
            even[p] = addProduct<masked>(even[p], sample, evenWindow, evenMask);
            odd[p] = addProduct<masked>(odd[p], sample, oddWindow, oddMask);
        }
    }
}

// Window d for one block of every pair: block p reads samples[8p].
template <bool masked>
inline void addWindow(__m256d (&sums)[pairs], const double* samples, int d) {
    const __m256d window = _mm256_load_pd(windows[d - firstWindow]);
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) {
        sums[p] = addProduct<masked>(sums[p], _mm256_broadcast_sd(samples + pairTicks * p), window,
                                     laneMasks[d - firstWindow]);
    }
}

// The hand-over: the even blocks of `group` take their windows 160 .. 163
// and the odd blocks of `next` their windows -3 .. 0. Either pointer may be
// null: before the first group and after the last.
template <bool masked>
inline void handOver(__m256d (&even)[pairs], __m256d (&odd)[pairs], const double* group, const double* next) {
    constexpr int lastStart = tapCount - lanes;  // 160
    // A loop, not unrolled: unrolled, GCC loads all 48 samples up front and
    // spills the sums.
#pragma GCC unroll 1
    for (int k = 0; k < lanes; ++k) {
        if (group != nullptr) addWindow<masked>(even, group - (lastStart + k), lastStart + k);
        if (next != nullptr) addWindow<masked>(odd, next + lanes - (firstWindow + k), firstWindow + k);
    }
}

// Every loop over the pairs is unrolled, so that GCC keeps the sums in
// registers instead of storing the arrays at every step.
template <bool masked>
void filterAll(const double* samples, double* outputs, std::int32_t groups) {
    __m256d even[pairs], odd[pairs];
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) even[p] = odd[p] = _mm256_setzero_pd();
    handOver<masked>(even, odd, nullptr, samples);
    for (std::int32_t g = 0; g < groups; ++g) {
        const double* group = samples + g * groupTicks;
        double* groupOutputs = outputs + g * groupTicks;
        sharedSteps<masked>(even, odd, group);
#pragma GCC unroll 8
        for (int p = 0; p < pairs; ++p) {
            _mm256_storeu_pd(groupOutputs + pairTicks * p + lanes, odd[p]);
            odd[p] = _mm256_setzero_pd();
        }
        handOver<masked>(even, odd, group, g + 1 < groups ? group + groupTicks : nullptr);
#pragma GCC unroll 8
        for (int p = 0; p < pairs; ++p) {
            _mm256_storeu_pd(groupOutputs + pairTicks * p, even[p]);
            even[p] = _mm256_setzero_pd();
        }
    }
}

}  // namespace

void filterGroups(const double* samples, double* outputs, std::int32_t groups, bool samplesFinite) {
    if (groups <= 0) return;
    if (samplesFinite) {
        filterAll<false>(samples, outputs, groups);
    } else {
        filterAll<true>(samples, outputs, groups);
    }
}

}  // namespace firbench::avx
