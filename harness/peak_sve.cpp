// The 128-bit peak probe where SVE runs (firbench_add_peak with this source,
// harness/CMakeLists.txt): SVE registers of whatever length the machine has,
// and the multiply-adds counted with that length as it runs. The sve kernel
// takes the machine's length (kernel_sve.cpp); where SVE registers are wider
// than NEON's (A64FX: 512 bits), the NEON probe's 128-bit registers reach a
// fraction of the vector unit, and the kernels of that width would be
// measured against too low a peak. At 128 bits the two probes run the same
// loop at the same width. Registered after the NEON probe, it is the one the
// harness runs where the OS reports SVE.
//
// Its loop is peak_chains.h's, written out for vector types that have no
// size known at compile time (no arrays of them): twelve chains of each
// kind, as for any file of 32 registers, four steps a round, each step
// giving every chain one operation,
//
//   a[i] = a[i] + m[i];   m[i] = m[i] * m[i];
//
// with an empty asm after every operation that ties its chain to a register
// and hides its value. svmul then svadd: nothing here becomes a fused
// multiply-add. Built for plain armv8-a like the rest of the program, a
// target pragma gives this file SVE.
#include <arm_sve.h>

#include <cstdint>

#pragma GCC target("+sve")

namespace firbench_bench::peak_sve {

namespace {

constexpr std::int64_t chains = 12;  // of each kind
constexpr std::int64_t steps = 4;    // operations of each kind per chain per round
thread_local volatile double sink;   // each thread's own: the all-core probes run on many threads

#define FIRBENCH_PEAK_SVE_CHAINS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)

}  // namespace

std::int64_t spin(std::int64_t rounds) {
    const svbool_t all = svptrue_b64();
#define FIRBENCH_PEAK_SVE_START(i)       \
    svfloat64_t m##i = svdup_n_f64(1.0); \
    svfloat64_t a##i = svdup_n_f64(0.0); \
    asm volatile("" : "+w"(m##i), "+w"(a##i));
    FIRBENCH_PEAK_SVE_CHAINS(FIRBENCH_PEAK_SVE_START)
#undef FIRBENCH_PEAK_SVE_START
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 4
        for (int s = 0; s < steps; ++s) {
#define FIRBENCH_PEAK_SVE_STEP(i)        \
    a##i = svadd_f64_x(all, a##i, m##i); \
    asm volatile("" : "+w"(a##i));       \
    m##i = svmul_f64_x(all, m##i, m##i); \
    asm volatile("" : "+w"(m##i));
            FIRBENCH_PEAK_SVE_CHAINS(FIRBENCH_PEAK_SVE_STEP)
#undef FIRBENCH_PEAK_SVE_STEP
        }
    }
    svfloat64_t total = svdup_n_f64(0.0);
#define FIRBENCH_PEAK_SVE_SUM(i) total = svadd_f64_x(all, total, svadd_f64_x(all, a##i, m##i));
    FIRBENCH_PEAK_SVE_CHAINS(FIRBENCH_PEAK_SVE_SUM)
#undef FIRBENCH_PEAK_SVE_SUM
    sink = svaddv_f64(all, total);
    return rounds * steps * chains * static_cast<std::int64_t>(svcntd());
}

#undef FIRBENCH_PEAK_SVE_CHAINS

}  // namespace firbench_bench::peak_sve
