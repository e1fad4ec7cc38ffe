#include "filter.h"

#include <cfloat>
#include <cstring>
#include <limits>

#include "kernels.h"

// Every product and every partial sum must round to IEEE double. Evaluation
// in a wider format (the x87 unit without 53-bit precision control) would
// change the results.
static_assert(std::numeric_limits<double>::is_iec559, "firbench needs IEEE double arithmetic");
#if defined(FLT_EVAL_METHOD)
#if FLT_EVAL_METHOD != 0
#error "firbench needs doubles evaluated in double precision (FLT_EVAL_METHOD == 0)"
#endif
#elif !defined(_M_X64) && !defined(_M_ARM64)
#error "cannot tell how this compiler evaluates doubles (FLT_EVAL_METHOD is not defined)"
#endif

namespace firbench {

alignas(64) double sampleHistory[historySize] = {};
std::int32_t historyWritePos = historyMask;
alignas(64) double outputHistory[outputSize] = {};
std::int32_t outputPos = 0;
std::int64_t tickCount = 0;
std::int64_t operationCount = 0;

void advanceFilter(std::int32_t ticks) { advanceWith(*activeKernel(), ticks); }

void runFilter() { advanceFilter(ticksPerRun); }

std::int32_t firstWrongOutput(std::int32_t callTicks) {
    const std::int32_t held = callTicks < outputSize ? callTicks : outputSize;
    std::int32_t first = callTicks - held;
    if (first < tapCount - 1) first = tapCount - 1;
    // Four ticks at a time, each summed on its own in tap order: the four
    // chains of additions overlap, and each sum is still the plain one.
    constexpr int together = 4;
    for (std::int32_t k = first; k < callTicks; k += together) {
        double sums[together] = {};
        for (int t = 0; t < tapCount; ++t) {
            for (int i = 0; i < together; ++i) sums[i] += static_cast<double>(k + i - t) * filterCoefficients[t];
        }
        for (int i = 0; i < together && k + i < callTicks; ++i) {
            const double stored = outputHistory[(outputPos - (callTicks - (k + i))) & outputMask];
            if (std::memcmp(&stored, &sums[i], sizeof stored) != 0) return k + i;
        }
    }
    return -1;
}

}  // namespace firbench
