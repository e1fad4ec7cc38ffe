// The peak probe of the rvv kernel's width (firbench_add_peak with this
// source, harness/CMakeLists.txt): RISC-V vector registers of whatever length
// the machine has, in groups of four (LMUL 4, as the kernel's blocks at 128
// and 256 bits), each as long as the group is (vsetvlmax), and the
// multiply-adds counted with that length as it runs. The vector types have
// no size known at compile time, so the probe cannot be peak_chains.h's; its
// loop is the same: each step gives every chain one operation,
//
//   a[i] = a[i] + m[i];   m[i] = m[i] * m[i];
//
// in four chains of each kind, the eight groups filling the 32 registers,
// with no load, no store and no factor or term beside them. A dependent
// operation of a chain comes seven groups of four registers after the one
// before it. One empty asm a round keeps every chain in its registers and
// computed as written: after an asm statement the compiler sets the vector
// length again, which after every operation would cost an instruction each.
// Built with -march=rv64gcv1p0: nothing here becomes a fused multiply-add.
#include <riscv_vector.h>

#include <cstddef>
#include <cstdint>

namespace firbench_bench::peak_rvv {

namespace {
constexpr std::int64_t chains = 4;  // of each kind
constexpr std::int64_t steps = 4;   // operations of each kind per chain per round
thread_local volatile double sink;  // each thread's own: the all-core probes run on many threads
}  // namespace

std::int64_t spin(std::int64_t rounds) {
    const std::size_t lanes = __riscv_vsetvlmax_e64m4();  // 8 at VLEN 128, 16 at 256
    vfloat64m4_t m0 = __riscv_vfmv_v_f_f64m4(1.0, lanes), m1 = m0, m2 = m0, m3 = m0;
    vfloat64m4_t a0 = __riscv_vfmv_v_f_f64m4(0.0, lanes), a1 = a0, a2 = a0, a3 = a0;
    asm volatile("" : "+vr"(m0), "+vr"(m1), "+vr"(m2), "+vr"(m3), "+vr"(a0), "+vr"(a1), "+vr"(a2), "+vr"(a3));
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 4
        for (int s = 0; s < steps; ++s) {
            a0 = __riscv_vfadd(a0, m0, lanes);
            m0 = __riscv_vfmul(m0, m0, lanes);
            a1 = __riscv_vfadd(a1, m1, lanes);
            m1 = __riscv_vfmul(m1, m1, lanes);
            a2 = __riscv_vfadd(a2, m2, lanes);
            m2 = __riscv_vfmul(m2, m2, lanes);
            a3 = __riscv_vfadd(a3, m3, lanes);
            m3 = __riscv_vfmul(m3, m3, lanes);
        }
        asm volatile("" : "+vr"(m0), "+vr"(m1), "+vr"(m2), "+vr"(m3), "+vr"(a0), "+vr"(a1), "+vr"(a2), "+vr"(a3));
    }
    const vfloat64m4_t a = __riscv_vfadd(__riscv_vfadd(a0, a1, lanes), __riscv_vfadd(a2, a3, lanes), lanes);
    sink = __riscv_vfmv_f(__riscv_vfadd(a, m0, lanes));
    return rounds * steps * chains * static_cast<std::int64_t>(lanes);
}

}  // namespace firbench_bench::peak_rvv
