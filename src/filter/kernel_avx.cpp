// AVX kernel: twelve 256-bit register blocks of four ticks, paired so that one broadcast feeds two.
// Window d = -3 .. 163 is [h[d] .. h[d+3]], 0.0 outside the taps; times the sample d ticks before
// a block's first tick it gives lane j its tap d + j, so taking the windows in order adds every
// lane's 164 products in tap order. Of pair p (a group has six), the even block holds ticks
// 8p .. 8p+3 and the odd one, four ticks later, runs four windows ahead: at step e they take
// windows e and e + 4, both with sample group[8p - e], for e = -3 .. 159; the odd blocks'
// windows -3 .. 0 come while the even blocks of the group before take 160 .. 163.
// A padded lane adds sample * 0.0: +-0.0 for a finite sample, which leaves the sum (+0.0 at the
// start, so never -0.0) bit for bit unchanged. Unless the caller vouches that every sample is
// finite, a mask turns each product into +0.0 in the lanes outside the taps.
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "coefficients.h"
#include "kernel_registry.h"

// Built by GCC with -fno-tree-ter (src/CMakeLists.txt). Without that flag,
// GCC's temporary expression replacement moves the broadcasts of a loop
// pass's second step ahead of the first step's products and spills the
// sums.

namespace firbench::avx {

namespace {

constexpr int lanes = kernelRow("avx").lanes;
constexpr int groupTicks = kernelRow("avx").groupTicks;
constexpr int pairTicks = 2 * lanes;
constexpr int pairs = groupTicks / pairTicks;
static_assert(pairs * pairTicks == groupTicks, "a group is whole pairs of blocks");

constexpr int firstWindow = 1 - lanes;                // -3
constexpr int windowCount = tapCount + lanes - 1;     // 167
constexpr int lastSharedStep = tapCount - lanes - 1;  // 159: the odd blocks' window 163

// Window w (0 .. 166) is window d = w - 3; its mask is all ones in the lanes
// inside the taps and zero outside.
struct WindowTable {
    alignas(32) double windows[windowCount][lanes];
    alignas(32) double masks[windowCount][lanes];
};

constexpr WindowTable makeWindowTable() {
    WindowTable table{};
    for (int w = 0; w < windowCount; ++w) {
        for (int j = 0; j < lanes; ++j) {
            const int tap = w + firstWindow + j;
            const bool inside = tap >= 0 && tap < tapCount;
            table.windows[w][j] = inside ? filterCoefficients[tap] : 0.0;
            table.masks[w][j] = std::bit_cast<double>(inside ? ~std::uint64_t{0} : std::uint64_t{0});
        }
    }
    return table;
}

constexpr WindowTable table = makeWindowTable();

// sum + sample * window; with `masked`, the lanes outside the taps add +0.0
// whatever the sample. The window is a register: left to itself, GCC would
// load it again for every product, and the loads would hold the kernel back.
template <bool masked>
inline __m256d addProduct(__m256d sum, __m256d sample, __m256d window, const double* mask) {
    __m256d product = _mm256_mul_pd(sample, window);
    if constexpr (masked) product = _mm256_and_pd(product, _mm256_load_pd(mask));
    return _mm256_add_pd(sum, product);
}

// Step e of the group whose first sample is `group`: the even block of pair p
// takes window e, the odd block window e + 4, both with sample group[8p - e].
template <bool masked>
inline void sharedStep(__m256d (&even)[pairs], __m256d (&odd)[pairs], const double* group, int e) {
    const __m256d evenWindow = _mm256_load_pd(table.windows[e - firstWindow]);
    const __m256d oddWindow = _mm256_load_pd(table.windows[e + lanes - firstWindow]);
    const double* evenMask = table.masks[e - firstWindow];
    const double* oddMask = table.masks[e + lanes - firstWindow];
    const double* samples = group - e;
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) {
        const __m256d sample = _mm256_broadcast_sd(samples + pairTicks * p);
        even[p] = addProduct<masked>(even[p], sample, evenWindow, evenMask);
        odd[p] = addProduct<masked>(odd[p], sample, oddWindow, oddMask);
    }
}

// Steps -3 .. 159. Only the first three and the last three take a padded
// window; the ones between never need the masks and run two to a loop pass,
// which halves the loop's own instructions.
template <bool masked>
inline void sharedSteps(__m256d (&even)[pairs], __m256d (&odd)[pairs], const double* group) {
    // Step e is unpadded while the odd blocks' window e + 4 ends inside the
    // taps, up to step 156; the inner loop takes an even count of them.
    constexpr int firstInner = 0;
    constexpr int lastUnpadded = tapCount - 2 * lanes;
    constexpr int lastInner = firstInner + (lastUnpadded - firstInner + 1) / 2 * 2 - 1;  // 155
    static_assert((lastInner - firstInner + 1) % 2 == 0 && lastInner <= lastUnpadded);
#pragma GCC unroll 1
    for (int e = firstWindow; e < firstInner; ++e) sharedStep<masked>(even, odd, group, e);
#pragma GCC unroll 1
    for (int e = firstInner; e <= lastInner; e += 2) {
        sharedStep<false>(even, odd, group, e);
        sharedStep<false>(even, odd, group, e + 1);
    }
#pragma GCC unroll 1
    for (int e = lastInner + 1; e <= lastSharedStep; ++e) sharedStep<masked>(even, odd, group, e);
}

// Window d for one block of every pair: block p reads samples[8p].
template <bool masked>
inline void addWindow(__m256d (&sums)[pairs], const double* samples, int d) {
    const __m256d window = _mm256_load_pd(table.windows[d - firstWindow]);
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) {
        sums[p] = addProduct<masked>(sums[p], _mm256_broadcast_sd(samples + pairTicks * p), window,
                                     table.masks[d - firstWindow]);
    }
}

// The hand-over: the even blocks of `group` take their windows 160 .. 163
// and the odd blocks of `next` their windows -3 .. 0. Either pointer may be
// null: before the first group and after the last.
template <bool masked>
inline void handOver(__m256d (&even)[pairs], __m256d (&odd)[pairs], const double* group, const double* next) {
    constexpr int lastStart = tapCount - lanes;  // 160
    // Kept a loop: unrolled, it is no faster and four times the code.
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

// samples[i] = first + i for i < n, n a multiple of 16: four chains of
// four that each add 16.0 per step, exact for integers this small.
void writeRamp(double* samples, std::int32_t first, std::int32_t n) {
    const __m256d step = _mm256_set1_pd(16.0);
    const double s = first;
    __m256d r0 = _mm256_setr_pd(s, s + 1, s + 2, s + 3), r1 = _mm256_setr_pd(s + 4, s + 5, s + 6, s + 7);
    __m256d r2 = _mm256_setr_pd(s + 8, s + 9, s + 10, s + 11), r3 = _mm256_setr_pd(s + 12, s + 13, s + 14, s + 15);
    for (std::int32_t i = 0; i < n; i += 16) {
        _mm256_storeu_pd(samples + i, r0);
        _mm256_storeu_pd(samples + i + 4, r1);
        _mm256_storeu_pd(samples + i + 8, r2);
        _mm256_storeu_pd(samples + i + 12, r3);
        r0 = _mm256_add_pd(r0, step);
        r1 = _mm256_add_pd(r1, step);
        r2 = _mm256_add_pd(r2, step);
        r3 = _mm256_add_pd(r3, step);
    }
}
static_assert(groupTicks % 16 == 0);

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

}  // namespace firbench::avx
