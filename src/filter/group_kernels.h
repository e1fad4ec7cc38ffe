// The SIMD kernels' one entry each. This header is included by the files
// compiled for each instruction set, so it declares and defines no code.
//
// filterGroups computes `groups` groups of groupTicks consecutive ticks.
// samples[i] is the input of tick i, counted from the first tick of the first
// group; the 163 samples before it sit at samples[-163] .. samples[-1].
// outputs[i] receives the output of tick i: the sum over taps t = 0 .. 163,
// in that order and starting from +0.0, of samples[i - t] * h[t], each
// product and each sum rounded to double. samplesFinite is the caller's word
// that no sample from samples[-163] on is infinite or NaN; a kernel may then
// leave out work that only such samples need.
#pragma once

#include <cstdint>

namespace firbench {

// The coefficient windows of a kernel with `lanes` lanes: window w (0 ..
// 163 + lanes - 1) holds h[w - (lanes - 1) + j] in lane j, or 0.0 where that
// tap lies outside 0 .. 163, in windows[w * lanes + j]. insideMasks, unless
// null, gets all ones where the tap lies inside and zero where it does not.
// Plain code, built for the baseline, that every kernel calls once.
void fillCoefficientWindows(int lanes, double* windows, std::uint64_t* insideMasks);

namespace sse2 {
inline constexpr std::int32_t groupTicks = 24;
void filterGroups(const double* samples, double* outputs, std::int32_t groups, bool samplesFinite);
}  // namespace sse2

namespace avx2 {
inline constexpr std::int32_t groupTicks = 48;
void filterGroups(const double* samples, double* outputs, std::int32_t groups, bool samplesFinite);
}  // namespace avx2

namespace avx512 {
inline constexpr std::int32_t groupTicks = 192;
void filterGroups(const double* samples, double* outputs, std::int32_t groups, bool samplesFinite);
}  // namespace avx512

namespace neon {
inline constexpr std::int32_t groupTicks = 24;
void filterGroups(const double* samples, double* outputs, std::int32_t groups, bool samplesFinite);
}  // namespace neon

}  // namespace firbench
