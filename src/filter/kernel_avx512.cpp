// AVX-512F kernel: twenty-four 512-bit register blocks of eight ticks.
//
// Lane j of block b holds the sum of tick 8b + j of the group. For each
// window d = -7 .. 163 the kernel multiplies one broadcast sample per block
// by the window [h[d], ..., h[d+7]], so that lane j gets its tap d + j: every
// lane adds its 164 products in tap order, as the reference kernel does.
// Every addition is masked to the lanes whose tap lies inside 0 .. 163, so
// the seven windows at each end leave the others untouched; a masked add
// costs no more than an unmasked one, so all 171 windows share one loop
// (unrolled edge windows made GCC hold them in registers and spill the sums).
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
constexpr int groupTicks = kernelRow("avx512").groupTicks;
constexpr int blocks = groupTicks / lanes;

constexpr int firstWindow = 1 - lanes;
constexpr int windowCount = tapCount + lanes - 1;

// Window d holds h[d + j] in lane j, or 0.0 where d + j lies outside the
// taps; its mask has bit j set where it lies inside.
struct Windows {
    alignas(64) double coefficients[windowCount][lanes];
    LaneMask insideMasks[windowCount];
};
constexpr Windows windowTable = [] {
    Windows w{};
    for (int d = firstWindow; d < tapCount; ++d) {
        unsigned mask = 0;
        for (int j = 0; j < lanes; ++j) {
            const bool inside = d + j >= 0 && d + j < tapCount;
            w.coefficients[d - firstWindow][j] = inside ? filterCoefficients[d + j] : 0.0;
            if (inside) mask |= 1u << j;
        }
        w.insideMasks[d - firstWindow] = static_cast<LaneMask>(mask);
    }
    return w;
}();
constexpr auto& windows = windowTable.coefficients;
constexpr auto& insideMasks = windowTable.insideMasks;

// samples[i] = first + i for i < n, n a multiple of 32: four chains of
// eight that each add 32.0 per step, exact for integers this small.
void writeRamp(double* samples, std::int32_t first, std::int32_t n) {
    const __m512d step = _mm512_set1_pd(32.0);
    const __m512d lanesUp = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    __m512d r[4];
    for (int c = 0; c < 4; ++c) r[c] = _mm512_add_pd(_mm512_set1_pd(first + 8.0 * c), lanesUp);
    for (std::int32_t i = 0; i < n; i += 32) {
        for (int c = 0; c < 4; ++c) {
            _mm512_storeu_pd(samples + i + 8 * c, r[c]);
            r[c] = _mm512_add_pd(r[c], step);
        }
    }
}
static_assert(groupTicks % 32 == 0);

}  // namespace

void filterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups,
                  bool /*samplesFinite*/) {
    writeRamp(samples, firstSample, groups * groupTicks);
    for (std::int32_t g = 0; g < groups; ++g) {
        const double* group = samples + g * groupTicks;
        // Every loop over the blocks is unrolled, so that GCC keeps the sums
        // in registers instead of storing the array at every window.
        __m512d sums[blocks];
#pragma GCC unroll 32
        for (int b = 0; b < blocks; ++b) sums[b] = _mm512_setzero_pd();
        for (int d = firstWindow; d < tapCount; ++d) {
            const __m512d coefficients = _mm512_load_pd(windows[d - firstWindow]);
            const LaneMask inside = insideMasks[d - firstWindow];
            const double* windowSamples = group - d;  // block b, lane j, tap d + j reads windowSamples[lanes * b]
#pragma GCC unroll 32
            for (int b = 0; b < blocks; ++b) {
                const __m512d product = _mm512_mul_pd(_mm512_set1_pd(windowSamples[lanes * b]), coefficients);
                sums[b] = _mm512_mask_add_pd(sums[b], inside, sums[b], product);
            }
        }
#pragma GCC unroll 32
        for (int b = 0; b < blocks; ++b) _mm512_storeu_pd(outputs + g * groupTicks + lanes * b, sums[b]);
    }
}

}  // namespace firbench::FIRBENCH_AVX512_NAMESPACE
