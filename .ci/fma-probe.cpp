// Arithmetic that a compiler fuses into multiply-add once it may contract
// (-ffp-contract=fast): CI builds it for every target and .ci/check-no-fma
// must find the fused instructions in both functions.
namespace firbench {

double scalarMultiplyAdd(double a, double b, double c) { return a * b + c; }

typedef double DoublePair __attribute__((vector_size(16)));
DoublePair pairMultiplyAdd(DoublePair a, DoublePair b, DoublePair c) { return a * b - c; }

}  // namespace firbench
