// The measured choice of kernel: the rule, the timing loop, and the start-up
// choice that joins them.
//
// How the settings in calibration.h were chosen, on a 15-core EPYC shared
// with compiles and emulated test runs (load 8 to 9): a round of 2 ms is
// longer than a change of clock licence takes to show (about a millisecond)
// and holds some 50 passes of the avx kernel. Timing the avx kernel against
// itself 150 times, eight such rounds each put the two medians within 1.1% of
// each other in 99% of the calibrations and within 1.3% in all (six rounds:
// 4.8%, five of 3 ms: 12.5%, eight of 1 ms: 9%); they cost 34 ms with two
// candidates, 51 ms with three. A margin of 5% stays well clear of that and
// still catches a 512-bit unit that loses a tenth of its clock. The spread
// of the rounds stayed under 1.8% in nine calibrations of ten and passed 5% in
// 2 of 150: rounds that spread more than the margin asked of them cannot tell
// the kernels apart, and the widest stays.
#include "calibration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "filter.h"
#include "kernel_registry.h"

namespace firbench {

// Every group kernel built in fits among the candidates.
static_assert(std::size(kernelRegistry) - 1 <= maxCandidates, "more group kernels than calibration candidates");

namespace {

// The value a fraction p of the way through the sorted rates, between the
// two nearest ranks.
double quantile(const double* sorted, int n, double p) {
    const double position = p * (n - 1);
    const int below = static_cast<int>(position);
    const int above = std::min(below + 1, n - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (position - below);
}

bool usable(const KernelRounds& measured) {
    if (measured.rounds <= 0 || measured.rounds > maxRounds) return false;
    return std::all_of(measured.ticksPerSecond, measured.ticksPerSecond + measured.rounds,
                       [](double rate) { return std::isfinite(rate) && rate > 0.0; });
}

// The scratch filters of the timing loop, one per candidate. Static, as all
// filter state of the program is; only ramp samples ever enter them.
FilterInstance scratch[maxCandidates];

using Clock = std::chrono::steady_clock;

// Advances `filter` pass by pass until `seconds` have gone by; the rate in
// ticks per second.
double timeRound(const FilterKernel& kernel, const FilterStateView& filter, double seconds) {
    const auto duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    std::int64_t ticks = 0;
    do {
        advanceWith(kernel, filter, passTicks);
        ticks += passTicks;
        now = Clock::now();
    } while (now - start < duration);
    return static_cast<double>(ticks) / std::chrono::duration<double>(now - start).count();
}

}  // namespace

RoundStats roundStats(const KernelRounds& measured) {
    if (!usable(measured)) return {};
    double sorted[maxRounds];
    const int n = measured.rounds;
    std::copy(measured.ticksPerSecond, measured.ticksPerSecond + n, sorted);
    std::sort(sorted, sorted + n);
    const double median = quantile(sorted, n, 0.5);
    return {median, (quantile(sorted, n, 0.75) - quantile(sorted, n, 0.25)) / median};
}

KernelPick pickKernel(std::span<const KernelRounds> candidates, double margin, double noiseLimit) {
    if (candidates.empty()) return {};
    const std::size_t widest = candidates.size() - 1;
    if (widest == 0) return {0, PickReason::onlyCandidate, 0, 0.0};

    std::size_t rival = 0;
    for (std::size_t i = 1; i < widest; ++i) {
        if (roundStats(candidates[i]).median > roundStats(candidates[rival]).median) rival = i;
    }
    const RoundStats top = roundStats(candidates[widest]);
    const RoundStats best = roundStats(candidates[rival]);
    const bool steady = usable(candidates[widest]) && usable(candidates[rival]) && top.spread <= noiseLimit &&
                        best.spread <= noiseLimit;
    if (top.median <= 0.0 || best.median <= 0.0) return {widest, PickReason::noisyRounds, rival, 0.0};

    const double gain = best.median / top.median - 1.0;
    if (gain <= 0.0) return {widest, PickReason::widestFastest, rival, gain};
    if (best.median <= top.median * (1.0 + margin)) return {widest, PickReason::withinMargin, rival, gain};
    if (!steady) return {widest, PickReason::noisyRounds, rival, gain};
    return {rival, PickReason::narrowerFaster, rival, gain};
}

void timeKernels(std::span<const FilterKernel* const> candidates, std::span<KernelRounds> measured, int rounds,
                 double roundSeconds) {
    const std::size_t count = std::min({candidates.size(), measured.size(), maxCandidates});
    rounds = std::clamp(rounds, 0, maxRounds);
    for (std::size_t i = 0; i < count; ++i) {
        measured[i].kernel = candidates[i];
        measured[i].rounds = 0;
        // Untimed: the scratch filter's pages come in, the caches and the
        // clock settle.
        timeRound(*candidates[i], stateOf(scratch[i]), roundSeconds / 2);
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = (round + k) % count;
            measured[i].ticksPerSecond[round] = timeRound(*candidates[i], stateOf(scratch[i]), roundSeconds);
            measured[i].rounds = round + 1;
        }
    }
}

void calibrate(const CpuFeatures& features, Calibration& result) {
    const FilterKernel* candidates[maxCandidates];
    result.count = 0;
    for (const FilterKernel& kernel : builtKernels()) {
        if (kernel.filterGroups != nullptr && kernelRuns(kernel, features) && result.count < maxCandidates) {
            candidates[result.count++] = &kernel;
        }
    }
    for (std::size_t i = 0; i < result.count; ++i) result.candidates[i] = {candidates[i], {}, 0};
    if (result.count > 1) {
        timeKernels(std::span(candidates, result.count), std::span(result.candidates, result.count));
    }
    result.pick = pickKernel(std::span(result.candidates, result.count));
}

const FilterKernel* pickedKernel(const Calibration& calibration, const CpuFeatures& features) {
    if (calibration.count == 0) return chooseKernel("auto", features);
    return calibration.candidates[calibration.pick.chosen].kernel;
}

const FilterKernel* startUpKernel(const char* pinned, const CpuFeatures& features) {
    if (std::strcmp(pinned, "auto") != 0) return chooseKernel(pinned, features);
    Calibration calibration;
    calibrate(features, calibration);
    return pickedKernel(calibration, features);
}

}  // namespace firbench
