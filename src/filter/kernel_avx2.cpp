// AVX2 kernel: four ticks per 256-bit register, fourteen registers of ticks
// at once: with the window and one product, all sixteen YMM registers.
//
// Lane j of block b holds the sum of tick 4b + j of the group. For each
// window d = -3 .. 163 the kernel broadcasts one sample per block and
// multiplies it by the window [h[d], h[d+1], h[d+2], h[d+3]], so that lane j
// gets its tap d + j: every lane adds its 164 products in tap order, as the
// plain kernel does. In the three windows at each end some lanes lie outside
// the taps; their products are masked to +0.0, and adding +0.0 leaves any sum
// the filter can hold (never -0.0) bit for bit unchanged.
#include <immintrin.h>

#include <cstdint>

#include "filter.h"
#include "group_kernels.h"

namespace firbench::avx2 {

namespace {

constexpr int lanes = 4;
constexpr int blocks = 14;
static_assert(lanes * blocks == groupTicks);

constexpr int firstWindow = 1 - lanes;                   // d of the first window
constexpr int lastFullWindow = tapCount - lanes;         // last window with no lane outside
constexpr int windowCount = tapCount + lanes - 1;

alignas(32) double windows[windowCount][lanes];
alignas(32) std::uint64_t laneMasks[windowCount][lanes];
bool windowsBuilt = false;

// Adds window d to every block; `group` points at the group's first sample.
template <bool edge>
inline void addWindow(__m256d (&sums)[blocks], const double* group, int d) {
    const __m256d coefficients = _mm256_load_pd(windows[d - firstWindow]);
    const double* samples = group - d;  // block b, lane j, tap d + j reads samples[lanes * b]
#pragma GCC unroll 16
    for (int b = 0; b < blocks; ++b) {
        __m256d product = _mm256_mul_pd(_mm256_broadcast_sd(samples + lanes * b), coefficients);
        if constexpr (edge) {
            product = _mm256_and_pd(product, _mm256_load_pd(reinterpret_cast<const double*>(laneMasks[d - firstWindow])));
        }
        sums[b] = _mm256_add_pd(sums[b], product);
    }
}

}  // namespace

void filterGroups(const double* samples, double* outputs, std::int32_t groups) {
    if (!windowsBuilt) {
        fillCoefficientWindows(lanes, &windows[0][0], &laneMasks[0][0]);
        windowsBuilt = true;
    }
    for (std::int32_t g = 0; g < groups; ++g) {
        const double* group = samples + g * groupTicks;
        __m256d sums[blocks];
        for (int b = 0; b < blocks; ++b) sums[b] = _mm256_setzero_pd();
#pragma GCC unroll 4
        for (int d = firstWindow; d < 0; ++d) addWindow<true>(sums, group, d);
        for (int d = 0; d <= lastFullWindow; ++d) addWindow<false>(sums, group, d);
#pragma GCC unroll 4
        for (int d = lastFullWindow + 1; d < tapCount; ++d) addWindow<true>(sums, group, d);
        for (int b = 0; b < blocks; ++b) _mm256_storeu_pd(outputs + g * groupTicks + lanes * b, sums[b]);
    }
}

}  // namespace firbench::avx2
