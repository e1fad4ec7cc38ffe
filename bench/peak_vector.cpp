// Peak probe for 128-bit SSE2 registers (two doubles each) or 256-bit AVX
// registers (four doubles each): seven multiply chains and seven add chains
// at either width, so that the two probes differ in width alone. Zen 3 and
// most recent x86 cores issue two multiplies and two adds per cycle with a
// latency of three or four cycles, so seven of each keep every unit busy;
// with the two constants they fill the sixteen XMM or YMM registers.
//
// The file is built twice (bench/CMakeLists.txt): with
// FIRBENCH_PEAK_WIDTH=128 for the baseline of x86-64, and with
// FIRBENCH_PEAK_WIDTH=256 and -mavx (no -mfma: nothing here can become a
// fused multiply-add).
#include <immintrin.h>

#include <cstdint>

#include "peak.h"

#if FIRBENCH_PEAK_WIDTH == 128
#define FIRBENCH_PEAK_NAMESPACE peak_sse2
#elif FIRBENCH_PEAK_WIDTH == 256
#define FIRBENCH_PEAK_NAMESPACE peak_avx
#else
#error "FIRBENCH_PEAK_WIDTH must be 128 or 256"
#endif

namespace firbench_bench::FIRBENCH_PEAK_NAMESPACE {

namespace {
#if FIRBENCH_PEAK_WIDTH == 128
using Vector = __m128d;
Vector broadcast(double x) { return _mm_set1_pd(x); }
Vector multiply(Vector a, Vector b) { return _mm_mul_pd(a, b); }
Vector add(Vector a, Vector b) { return _mm_add_pd(a, b); }
void store(double* out, Vector a) { _mm_store_pd(out, a); }
#else
using Vector = __m256d;
Vector broadcast(double x) { return _mm256_set1_pd(x); }
Vector multiply(Vector a, Vector b) { return _mm256_mul_pd(a, b); }
Vector add(Vector a, Vector b) { return _mm256_add_pd(a, b); }
void store(double* out, Vector a) { _mm256_store_pd(out, a); }
#endif

constexpr std::int64_t lanes = sizeof(Vector) / sizeof(double);
constexpr std::int64_t chains = 7;  // of each kind
constexpr std::int64_t steps = 8;   // multiplies and adds per chain per round
volatile double sink;
}  // namespace

std::int64_t spin(std::int64_t rounds) {
    // Close to 1 and to 0, so that no chain overflows or goes subnormal; the
    // empty asm hides their values from the compiler.
    Vector factor = broadcast(1.0 + 0x1p-40);
    Vector term = broadcast(0x1p-60);
    asm("" : "+x"(factor), "+x"(term));

    Vector m0 = broadcast(1.0), m1 = m0, m2 = m0, m3 = m0, m4 = m0, m5 = m0, m6 = m0;
    Vector a0 = m0, a1 = m0, a2 = m0, a3 = m0, a4 = m0, a5 = m0, a6 = m0;
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
        for (int s = 0; s < steps; ++s) {
            m0 = multiply(m0, factor);
            a0 = add(a0, term);
            m1 = multiply(m1, factor);
            a1 = add(a1, term);
            m2 = multiply(m2, factor);
            a2 = add(a2, term);
            m3 = multiply(m3, factor);
            a3 = add(a3, term);
            m4 = multiply(m4, factor);
            a4 = add(a4, term);
            m5 = multiply(m5, factor);
            a5 = add(a5, term);
            m6 = multiply(m6, factor);
            a6 = add(a6, term);
        }
        // Every chain stays in its register and is computed as written.
        asm volatile(""
                     : "+x"(m0), "+x"(m1), "+x"(m2), "+x"(m3), "+x"(m4), "+x"(m5), "+x"(m6), "+x"(a0), "+x"(a1),
                       "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6));
    }

    const Vector m = multiply(multiply(multiply(m0, m1), multiply(m2, m3)), multiply(multiply(m4, m5), m6));
    const Vector a = add(add(add(a0, a1), add(a2, a3)), add(add(a4, a5), a6));
    alignas(sizeof(Vector)) double out[lanes];
    store(out, add(m, a));
    sink = out[0];
    return rounds * steps * (chains + chains) / 2 * lanes;
}

}  // namespace firbench_bench::FIRBENCH_PEAK_NAMESPACE
