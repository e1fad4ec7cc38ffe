// The filter's 164 coefficients, known at compile time. Header-only data
// with no code, so that every kernel's file, whatever its instruction set,
// can build its coefficient windows from it at compile time.
#pragma once

namespace firbench {

inline constexpr int tapCount = 164;

// h[t] weighs the sample that arrived t ticks before the current one.
// Taps 82..163 mirror taps 0..81; the check below keeps the table honest.
// Six taps a line:
// clang-format off
alignas(64) inline constexpr double filterCoefficients[tapCount] = {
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
// clang-format on

// A kernel's own copy of the table, for a file whose loops read the
// coefficients from memory: a reference to filterCoefficients itself would
// make that file's object define the table, and an object built for an
// instruction set must define its entry alone. Each such file keeps the copy
// in its anonymous namespace: constexpr CoefficientCopy taps =
// copyOfCoefficients();
struct CoefficientCopy {
    double h[tapCount];
};
consteval CoefficientCopy copyOfCoefficients() {
    CoefficientCopy copy{};
    for (int t = 0; t < tapCount; ++t) copy.h[t] = filterCoefficients[t];
    return copy;
}

namespace detail {
constexpr bool isSymmetric(const double (&h)[tapCount]) {
    for (int t = 0; t < tapCount; ++t) {
        if (h[t] != h[tapCount - 1 - t]) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::isSymmetric(filterCoefficients), "the coefficient table must be symmetric");

}  // namespace firbench
