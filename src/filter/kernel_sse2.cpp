// SSE2 kernel: two ticks per 128-bit register, twelve registers of ticks at
// once.
//
// Lane j of block b holds the sum of tick 2b + j of the group. For each tap t
// the kernel multiplies h[t] by the two samples that lanes 0 and 1 read at
// that tap, which sit side by side, so every lane adds its 164 products in
// tap order, as the reference kernel does. No lane ever computes anything outside
// its taps. (SSE2 has no load that broadcasts a double; the two-sample loads
// need none.)
#include <emmintrin.h>

#include <cstdint>

#include "coefficients.h"

namespace firbench::sse2 {

namespace {
constexpr int lanes = 2;
constexpr int blocks = 12;
constexpr int groupTicks = lanes * blocks;

// This file's own copy of the table, so that it uses no symbol of another.
struct Coefficients {
    double h[tapCount];
};
constexpr Coefficients coefficients = [] {
    Coefficients c{};
    for (int t = 0; t < tapCount; ++t) c.h[t] = filterCoefficients[t];
    return c;
}();
}  // namespace

void filterGroups(const double* samples, double* outputs, std::int32_t groups, bool /*samplesFinite*/) {
    for (std::int32_t g = 0; g < groups; ++g) {
        const double* group = samples + g * groupTicks;
        __m128d sums[blocks];
        for (int b = 0; b < blocks; ++b) sums[b] = _mm_setzero_pd();
        for (int t = 0; t < tapCount; ++t) {
            const __m128d coefficient = _mm_set1_pd(coefficients.h[t]);
            const double* tapSamples = group - t;  // block b, lane j reads tapSamples[lanes * b + j]
#if defined(__GNUC__)
            // Block b's samples at tap t are block b - 1's at tap t + 2. A
            // compiler that notices keeps them in registers across taps and
            // spills the sums instead; hide the address to prevent it.
            __asm__("" : "+r"(tapSamples));
#endif
#pragma GCC unroll 16
            for (int b = 0; b < blocks; ++b) {
                const __m128d product = _mm_mul_pd(_mm_loadu_pd(tapSamples + lanes * b), coefficient);
                sums[b] = _mm_add_pd(sums[b], product);
            }
        }
        for (int b = 0; b < blocks; ++b) _mm_storeu_pd(outputs + g * groupTicks + lanes * b, sums[b]);
    }
}

}  // namespace firbench::sse2
