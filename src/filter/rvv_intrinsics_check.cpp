// What the rvv kernel needs of its compiler: the RVV intrinsics (clang 16
// has them, GCC 12 none). Configure compiles it with the kernel's flags
// (kernel_list.inc) and leaves the kernel out where that fails.
#include <riscv_vector.h>
int main() {
    const double x[2] = {1.0, 2.0};
    const vfloat64m4_t v = __riscv_vle64_v_f64m4(x, 2);
    return static_cast<int>(__riscv_vfmv_f(__riscv_vfadd(__riscv_vfmul(v, x[1], 2), v, 2)) + __riscv_vlenb());
}
