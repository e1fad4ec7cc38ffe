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

// Taps 82..163 mirror taps 0..81; the check below keeps the table honest.
alignas(64) constexpr double filterCoefficients[tapCount] = {
    0.00057906, 0.000209315, 0.000246772, 0.000287945, 0.000333233, 0.000382424,
    0.000436217, 0.000494642, 0.000558396, 0.000626898, 0.000700564, 0.000779325,
    0.000865065, 0.000955056, 0.00105152, 0.00115414, 0.00126266, 0.00137768,
    0.00149888, 0.00162667, 0.00176105, 0.0019021, 0.00204965, 0.00220382,
    0.00236489, 0.00253234, 0.00270635, 0.00288705, 0.00307399, 0.00326746,
    0.00346697, 0.00367265, 0.00388419, 0.00410153, 0.00432424, 0.00455221,
    0.00478521, 0.00502288, 0.00526483, 0.00551098, 0.00576069, 0.00601389,
    0.00626995, 0.00652862, 0.00678943, 0.00705202, 0.0073158, 0.00758041,
    0.00784534, 0.00811012, 0.00837413, 0.00863705, 0.00889816, 0.00915712,
    0.00941328, 0.00966618, 0.00991526, 0.01016, 0.0103999, 0.0106345,
    0.0108631, 0.0110854, 0.0113006, 0.0115086, 0.0117086, 0.0119003,
    0.0120832, 0.0122569, 0.012421, 0.012575, 0.0127187, 0.0128517,
    0.0129737, 0.0130844, 0.0131834, 0.0132706, 0.0133457, 0.0134086,
    0.0134591, 0.0134971, 0.0135225, 0.0135352, 0.0135352, 0.0135225,
    0.0134971, 0.0134591, 0.0134086, 0.0133457, 0.0132706, 0.0131834,
    0.0130844, 0.0129737, 0.0128517, 0.0127187, 0.012575, 0.012421,
    0.0122569, 0.0120832, 0.0119003, 0.0117086, 0.0115086, 0.0113006,
    0.0110854, 0.0108631, 0.0106345, 0.0103999, 0.01016, 0.00991526,
    0.00966618, 0.00941328, 0.00915712, 0.00889816, 0.00863705, 0.00837413,
    0.00811012, 0.00784534, 0.00758041, 0.0073158, 0.00705202, 0.00678943,
    0.00652862, 0.00626995, 0.00601389, 0.00576069, 0.00551098, 0.00526483,
    0.00502288, 0.00478521, 0.00455221, 0.00432424, 0.00410153, 0.00388419,
    0.00367265, 0.00346697, 0.00326746, 0.00307399, 0.00288705, 0.00270635,
    0.00253234, 0.00236489, 0.00220382, 0.00204965, 0.0019021, 0.00176105,
    0.00162667, 0.00149888, 0.00137768, 0.00126266, 0.00115414, 0.00105152,
    0.000955056, 0.000865065, 0.000779325, 0.000700564, 0.000626898, 0.000558396,
    0.000494642, 0.000436217, 0.000382424, 0.000333233, 0.000287945, 0.000246772,
    0.000209315, 0.00057906,
};

namespace {
constexpr bool isSymmetric(const double (&h)[tapCount]) {
    for (int t = 0; t < tapCount; ++t) {
        if (h[t] != h[tapCount - 1 - t]) return false;
    }
    return true;
}
}  // namespace
static_assert(isSymmetric(filterCoefficients), "the coefficient table must be symmetric");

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
