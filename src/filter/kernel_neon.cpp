// Advanced SIMD (NEON) kernel: twelve 128-bit register blocks of two ticks.
//
// Lane j of block b holds the sum of tick 2b + j of the group. For each
// window d = -1 .. 163 the kernel multiplies the window [h[d], h[d+1]] by one
// sample per block, so that lane j gets its tap d + j: every lane adds its 164
// products in tap order, as the reference kernel does. Two windows in a row read
// two neighbouring samples, which one load brings in; each multiply takes its
// sample from a lane of that register. In the first and the last window one
// lane lies outside the taps; its product is masked to +0.0, and adding +0.0
// leaves any sum the filter can hold (never -0.0) bit for bit unchanged.
#include <arm_neon.h>

#include <cstdint>

#include "coefficients.h"
#include "kernel_registry.h"

namespace firbench::neon {

namespace {

constexpr int lanes = kernelRow("neon").lanes;
constexpr int groupTicks = kernelRow("neon").groupTicks;
constexpr int blocks = groupTicks / lanes;

constexpr int firstWindow = 1 - lanes;  // -1
constexpr int windowCount = tapCount + lanes - 1;

// Window d holds h[d + j] in lane j, or 0.0 where d + j lies outside the
// taps.
struct Windows {
    alignas(16) double coefficients[windowCount][lanes];
};
constexpr Windows windowTable = [] {
    Windows w{};
    for (int d = firstWindow; d < tapCount; ++d) {
        for (int j = 0; j < lanes; ++j) {
            const bool inside = d + j >= 0 && d + j < tapCount;
            w.coefficients[d - firstWindow][j] = inside ? filterCoefficients[d + j] : 0.0;
        }
    }
    return w;
}();
constexpr auto& windows = windowTable.coefficients;

float64x2_t window(int d) { return vld1q_f64(windows[d - firstWindow]); }

// The first window (lane 1 only) or the last one (lane 0 only).
void addEdgeWindow(float64x2_t (&sums)[blocks], const double* group, int d, uint64x2_t inside) {
    const float64x2_t coefficients = window(d);
    const double* samples = group - d;  // block b, lane j, tap d + j reads samples[lanes * b]
    for (int b = 0; b < blocks; ++b) {
        const float64x2_t product = vmulq_f64(coefficients, vld1q_dup_f64(samples + lanes * b));
        const float64x2_t kept = vreinterpretq_f64_u64(vandq_u64(vreinterpretq_u64_f64(product), inside));
        sums[b] = vaddq_f64(sums[b], kept);
    }
}

void addFullWindow(float64x2_t (&sums)[blocks], const double* group, int d) {
    const float64x2_t coefficients = window(d);
    const double* samples = group - d;
    for (int b = 0; b < blocks; ++b) {
        sums[b] = vaddq_f64(sums[b], vmulq_f64(coefficients, vld1q_dup_f64(samples + lanes * b)));
    }
}

// Windows d and d + 1: block b reads samples[lanes * b - d] and the one below
// it, loaded together.
void addWindowPair(float64x2_t (&sums)[blocks], const double* group, int d) {
    const float64x2_t first = window(d);
    const float64x2_t second = window(d + 1);
    const double* below = group - d - 1;
#if defined(__GNUC__)
    // Block b's pair at windows d, d + 1 is block b - 1's at d + 2, d + 3. A
    // compiler that notices carries the loads across iterations in shuffled
    // registers and spills; hide the address to prevent it.
    __asm__("" : "+r"(below));
#endif
    for (int b = 0; b < blocks; ++b) {
        const float64x2_t pair = vld1q_f64(below + lanes * b);  // [sample for d + 1, sample for d]
        sums[b] = vaddq_f64(sums[b], vmulq_laneq_f64(first, pair, 1));
        sums[b] = vaddq_f64(sums[b], vmulq_laneq_f64(second, pair, 0));
    }
}

// samples[i] = first + i for i < n, n a multiple of 8: four chains of two
// that each add 8.0 per step, exact for integers this small.
void writeRamp(double* samples, std::int32_t first, std::int32_t n) {
    const float64x2_t step = vdupq_n_f64(8.0);
    const double s = first;
    const double starts[8] = {s, s + 1, s + 2, s + 3, s + 4, s + 5, s + 6, s + 7};
    float64x2_t r0 = vld1q_f64(starts), r1 = vld1q_f64(starts + 2), r2 = vld1q_f64(starts + 4),
                r3 = vld1q_f64(starts + 6);
    for (std::int32_t i = 0; i < n; i += 8) {
        vst1q_f64(samples + i, r0);
        vst1q_f64(samples + i + 2, r1);
        vst1q_f64(samples + i + 4, r2);
        vst1q_f64(samples + i + 6, r3);
        r0 = vaddq_f64(r0, step);
        r1 = vaddq_f64(r1, step);
        r2 = vaddq_f64(r2, step);
        r3 = vaddq_f64(r3, step);
    }
}
static_assert(groupTicks % 8 == 0);

}  // namespace

void filterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups,
                  bool /*samplesFinite*/) {
    writeRamp(samples, firstSample, groups * groupTicks);
    const uint64x2_t upperLane = vcombine_u64(vcreate_u64(0), vcreate_u64(~std::uint64_t{0}));
    const uint64x2_t lowerLane = vcombine_u64(vcreate_u64(~std::uint64_t{0}), vcreate_u64(0));
    for (std::int32_t g = 0; g < groups; ++g) {
        const double* group = samples + g * groupTicks;
        float64x2_t sums[blocks];
        for (int b = 0; b < blocks; ++b) sums[b] = vdupq_n_f64(0.0);
        addEdgeWindow(sums, group, -1, upperLane);
        int d = 0;
        for (; d + 1 < tapCount - 1; d += 2) addWindowPair(sums, group, d);
        for (; d < tapCount - 1; ++d) addFullWindow(sums, group, d);
        addEdgeWindow(sums, group, tapCount - 1, lowerLane);
        for (int b = 0; b < blocks; ++b) vst1q_f64(outputs + g * groupTicks + lanes * b, sums[b]);
    }
}

}  // namespace firbench::neon
