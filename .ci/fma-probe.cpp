// Arithmetic that a compiler fuses into multiply-add once it may contract
// (-ffp-contract=fast): CI builds it for every target and .ci/check-no-fma
// must find the fused instructions in every function named ...MultiplyAdd.
namespace firbench {

double scalarMultiplyAdd(double a, double b, double c) { return a * b + c; }

typedef double DoublePair __attribute__((vector_size(16)));
DoublePair pairMultiplyAdd(DoublePair a, DoublePair b, DoublePair c) { return a * b - c; }

#if defined(__ARM_FEATURE_SVE)
}  // namespace firbench
#include <arm_sve.h>
namespace firbench {

// Every fused multiply-add intrinsic of SVE's ACLE on doubles, in each of
// its predications, and the forms by element: each must be found.
#define FIRBENCH_SVE_PROBE(name, call) \
    svfloat64_t name##MultiplyAdd(svbool_t pg, svfloat64_t a, svfloat64_t b, svfloat64_t c) { return call; }
#define FIRBENCH_SVE_PROBES(intrinsic)                                \
    FIRBENCH_SVE_PROBE(intrinsic##_m, intrinsic##_f64_m(pg, a, b, c)) \
    FIRBENCH_SVE_PROBE(intrinsic##_x, intrinsic##_f64_x(pg, a, b, c)) \
    FIRBENCH_SVE_PROBE(intrinsic##_z, intrinsic##_f64_z(pg, a, b, c))
FIRBENCH_SVE_PROBES(svmla)
FIRBENCH_SVE_PROBES(svmls)
FIRBENCH_SVE_PROBES(svnmla)
FIRBENCH_SVE_PROBES(svnmls)
FIRBENCH_SVE_PROBES(svmad)
FIRBENCH_SVE_PROBES(svmsb)
FIRBENCH_SVE_PROBES(svnmad)
FIRBENCH_SVE_PROBES(svnmsb)
FIRBENCH_SVE_PROBE(svmla_lane, svmla_lane_f64(a, b, c, 1))
FIRBENCH_SVE_PROBE(svmls_lane, svmls_lane_f64(a, b, c, 1))
FIRBENCH_SVE_PROBE(svcmla_m, svcmla_f64_m(pg, a, b, c, 90))
FIRBENCH_SVE_PROBE(svcmla_x, svcmla_f64_x(pg, a, b, c, 90))
FIRBENCH_SVE_PROBE(svcmla_z, svcmla_f64_z(pg, a, b, c, 90))
// The same arithmetic in plain C++, which the compiler vectorises for SVE.
void loopMultiplyAdd(double* __restrict out, const double* a, const double* b, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] * b[i] + out[i];
}
#endif

}  // namespace firbench
