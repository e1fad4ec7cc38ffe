// Peak probe for 512-bit AVX-512F registers, eight doubles each: twelve
// multiply chains and twelve add chains, enough for two units of each kind
// at up to six cycles of latency, in 26 of the 32 ZMM registers ("v" lets
// the compiler use all 32; "x" would stop at 16). Compiled with -mavx512f:
// nothing here becomes a fused multiply-add, since no statement asks for one
// and the build forbids contraction.
#include <immintrin.h>

#include <cstdint>

#include "peak.h"

namespace firbench_bench::peak_avx512 {

namespace {
constexpr std::int64_t lanes = 8;
constexpr std::int64_t chains = 12;  // of each kind
constexpr std::int64_t steps = 4;    // multiplies and adds per chain per round
volatile double sink;
}  // namespace

std::int64_t spin(std::int64_t rounds) {
    // Close to 1 and to 0, so that no chain overflows or goes subnormal; the
    // empty asm hides their values from the compiler.
    __m512d factor = _mm512_set1_pd(1.0 + 0x1p-40);
    __m512d term = _mm512_set1_pd(0x1p-60);
    asm("" : "+v"(factor), "+v"(term));

    __m512d m0 = _mm512_set1_pd(1.0), m1 = m0, m2 = m0, m3 = m0, m4 = m0, m5 = m0;
    __m512d m6 = m0, m7 = m0, m8 = m0, m9 = m0, m10 = m0, m11 = m0;
    __m512d a0 = m0, a1 = m0, a2 = m0, a3 = m0, a4 = m0, a5 = m0;
    __m512d a6 = m0, a7 = m0, a8 = m0, a9 = m0, a10 = m0, a11 = m0;
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 4
        for (int s = 0; s < steps; ++s) {
            m0 = _mm512_mul_pd(m0, factor);
            a0 = _mm512_add_pd(a0, term);
            m1 = _mm512_mul_pd(m1, factor);
            a1 = _mm512_add_pd(a1, term);
            m2 = _mm512_mul_pd(m2, factor);
            a2 = _mm512_add_pd(a2, term);
            m3 = _mm512_mul_pd(m3, factor);
            a3 = _mm512_add_pd(a3, term);
            m4 = _mm512_mul_pd(m4, factor);
            a4 = _mm512_add_pd(a4, term);
            m5 = _mm512_mul_pd(m5, factor);
            a5 = _mm512_add_pd(a5, term);
            m6 = _mm512_mul_pd(m6, factor);
            a6 = _mm512_add_pd(a6, term);
            m7 = _mm512_mul_pd(m7, factor);
            a7 = _mm512_add_pd(a7, term);
            m8 = _mm512_mul_pd(m8, factor);
            a8 = _mm512_add_pd(a8, term);
            m9 = _mm512_mul_pd(m9, factor);
            a9 = _mm512_add_pd(a9, term);
            m10 = _mm512_mul_pd(m10, factor);
            a10 = _mm512_add_pd(a10, term);
            m11 = _mm512_mul_pd(m11, factor);
            a11 = _mm512_add_pd(a11, term);
        }
        // Every chain stays in its register and is computed as written (in
        // two statements: an asm takes at most 30 operands, and each "+" counts twice).
        asm volatile(""
                     : "+v"(m0), "+v"(m1), "+v"(m2), "+v"(m3), "+v"(m4), "+v"(m5), "+v"(m6), "+v"(m7), "+v"(m8),
                       "+v"(m9), "+v"(m10), "+v"(m11));
        asm volatile(""
                     : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5), "+v"(a6), "+v"(a7), "+v"(a8),
                       "+v"(a9), "+v"(a10), "+v"(a11));
    }

    const __m512d m = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(m0, m1), _mm512_mul_pd(m2, m3)),
                                                  _mm512_mul_pd(_mm512_mul_pd(m4, m5), _mm512_mul_pd(m6, m7))),
                                    _mm512_mul_pd(_mm512_mul_pd(m8, m9), _mm512_mul_pd(m10, m11)));
    const __m512d a = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3)),
                                                  _mm512_add_pd(_mm512_add_pd(a4, a5), _mm512_add_pd(a6, a7))),
                                    _mm512_add_pd(_mm512_add_pd(a8, a9), _mm512_add_pd(a10, a11)));
    alignas(64) double out[lanes];
    _mm512_store_pd(out, _mm512_add_pd(m, a));
    sink = out[0];
    return rounds * steps * (chains + chains) / 2 * lanes;
}

}  // namespace firbench_bench::peak_avx512
