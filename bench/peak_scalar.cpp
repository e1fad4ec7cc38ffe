// Peak probe for one double per instruction (scalar SSE2, as the reference
// kernel computes): seven multiply chains and seven add chains. The empty asm
// after every round keeps each chain in its own register and stops the
// compiler from packing two chains into one vector.
#include <cstdint>

#include "peak.h"

namespace firbench_bench::peak_scalar {

namespace {
constexpr std::int64_t chains = 7;  // of each kind
constexpr std::int64_t steps = 8;   // multiplies and adds per chain per round
volatile double sink;
}  // namespace

std::int64_t spin(std::int64_t rounds) {
    // Close to 1 and to 0, so that no chain overflows or goes subnormal; the
    // empty asm hides their values from the compiler.
    double factor = 1.0 + 0x1p-40;
    double term = 0x1p-60;
    asm("" : "+x"(factor), "+x"(term));

    double m0 = 1.0, m1 = m0, m2 = m0, m3 = m0, m4 = m0, m5 = m0, m6 = m0;
    double a0 = m0, a1 = m0, a2 = m0, a3 = m0, a4 = m0, a5 = m0, a6 = m0;
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
        for (int s = 0; s < steps; ++s) {
            m0 *= factor;
            a0 += term;
            m1 *= factor;
            a1 += term;
            m2 *= factor;
            a2 += term;
            m3 *= factor;
            a3 += term;
            m4 *= factor;
            a4 += term;
            m5 *= factor;
            a5 += term;
            m6 *= factor;
            a6 += term;
        }
        asm volatile(""
                     : "+x"(m0), "+x"(m1), "+x"(m2), "+x"(m3), "+x"(m4), "+x"(m5), "+x"(m6), "+x"(a0), "+x"(a1),
                       "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6));
    }

    sink = ((m0 * m1) * (m2 * m3)) * ((m4 * m5) * m6) + (((a0 + a1) + (a2 + a3)) + ((a4 + a5) + a6));
    return rounds * steps * (chains + chains) / 2;
}

}  // namespace firbench_bench::peak_scalar
