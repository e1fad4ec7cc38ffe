// Peak probe for 128-bit SSE2 registers, two doubles each: seven multiply
// chains and seven add chains, as many as the 256-bit AVX probe
// (peak_avx.cpp), so that the two differ in width alone. Built for the baseline of x86-64.
#include <emmintrin.h>

#include <cstdint>

#include "peak.h"

namespace firbench_bench::peak_sse2 {

namespace {
constexpr std::int64_t lanes = 2;
constexpr std::int64_t chains = 7;  // of each kind
constexpr std::int64_t steps = 8;   // multiplies and adds per chain per round
volatile double sink;
}  // namespace

std::int64_t spin(std::int64_t rounds) {
    // Close to 1 and to 0, so that no chain overflows or goes subnormal; the
    // empty asm hides their values from the compiler.
    __m128d factor = _mm_set1_pd(1.0 + 0x1p-40);
    __m128d term = _mm_set1_pd(0x1p-60);
    asm("" : "+x"(factor), "+x"(term));

    __m128d m0 = _mm_set1_pd(1.0), m1 = m0, m2 = m0, m3 = m0, m4 = m0, m5 = m0, m6 = m0;
    __m128d a0 = m0, a1 = m0, a2 = m0, a3 = m0, a4 = m0, a5 = m0, a6 = m0;
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
        for (int s = 0; s < steps; ++s) {
            m0 = _mm_mul_pd(m0, factor);
            a0 = _mm_add_pd(a0, term);
            m1 = _mm_mul_pd(m1, factor);
            a1 = _mm_add_pd(a1, term);
            m2 = _mm_mul_pd(m2, factor);
            a2 = _mm_add_pd(a2, term);
            m3 = _mm_mul_pd(m3, factor);
            a3 = _mm_add_pd(a3, term);
            m4 = _mm_mul_pd(m4, factor);
            a4 = _mm_add_pd(a4, term);
            m5 = _mm_mul_pd(m5, factor);
            a5 = _mm_add_pd(a5, term);
            m6 = _mm_mul_pd(m6, factor);
            a6 = _mm_add_pd(a6, term);
        }
        // Every chain stays in its register and is computed as written.
        asm volatile(""
                     : "+x"(m0), "+x"(m1), "+x"(m2), "+x"(m3), "+x"(m4), "+x"(m5), "+x"(m6), "+x"(a0), "+x"(a1),
                       "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6));
    }

    const __m128d m =
        _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(m0, m1), _mm_mul_pd(m2, m3)), _mm_mul_pd(_mm_mul_pd(m4, m5), m6));
    const __m128d a =
        _mm_add_pd(_mm_add_pd(_mm_add_pd(a0, a1), _mm_add_pd(a2, a3)), _mm_add_pd(_mm_add_pd(a4, a5), a6));
    alignas(16) double out[lanes];
    _mm_store_pd(out, _mm_add_pd(m, a));
    sink = out[0];
    return rounds * steps * (chains + chains) / 2 * lanes;
}

}  // namespace firbench_bench::peak_sse2
