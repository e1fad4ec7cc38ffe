// What the sve kernel needs of its compiler: the ACLE's SVE intrinsics in a
// file built for plain armv8-a, with SVE for the functions after a target
// pragma (GCC 12 and clang 16 have both). Configure compiles it with the
// kernel's flags (kernel_list.inc) and leaves the kernel out where that
// fails.
#include <arm_sve.h>
#pragma GCC target("+sve")
int main() {
    const double x[2] = {1.0, 2.0};
    const svbool_t pg = svwhilelt_b64(0, 2);
    const svfloat64_t v = svld1_f64(pg, x);
    return static_cast<int>(svaddv_f64(pg, svadd_f64_x(pg, svmul_lane_f64(v, svld1rq_f64(pg, x), 1), v)));
}
