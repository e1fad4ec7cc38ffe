// The start-up choice of kernel: the rule, the timing loop, and the choice
// that joins them.
//
// How the settings in calibration.h were chosen (docs/results.md,
// 2026-12-24): the avx kernel timed against itself in 400 calibrations of 16
// rounds of 2 ms on one core of a 15-core Zen 5 guest shared with compiles,
// quiet, beside a busy core, and sharing its core with a second process. A
// round of 2 ms is longer than a change of clock licence takes to show
// (about a millisecond) and holds some 200 passes. With a spread of at most
// 5%, which 83% of quiet calibrations had, the two medians of 16 rounds fell
// within 1.5% of each other in 99% of the calibrations: that is the band.
// Those of 8 rounds fell within 2.5% in 99%, so 8 rounds settle a gain only
// 2.5% or more away from the band, and nearer ones take 16. Sharing the core,
// rounds spread over 100% and medians fell up to 50% apart, but the share of
// paired rounds the kernel won against itself stayed between 0.25 and 0.75
// in all 400: a share of 0.75 tells. On that shared core, though, the pairs
// told nothing even of a kernel twice as fast (2026-12-25: 0 of 200
// calibrations of 16 rounds), while the best rounds of the kernel against
// itself fell within 2.1% of each other in all 200: a best round more than
// 3% ahead named the faster kernel in 200 of 200 calibrations where it was
// twice as fast, 197 where it was 12% faster and 81 where it was 3% faster
// (the others kept the widest). The untimed rounds and all timed rounds
// of all candidates together stay within 0.11 s of the clock: 51 ms for three
// candidates that eight rounds settle, 99 ms for sixteen.
#include "calibration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "filter.h"
#include "kernels.h"

namespace firbench {

double quantile(const double* sorted, int n, double p) {
    const double position = p * (n - 1);
    const int below = static_cast<int>(position);
    const int above = std::min(below + 1, n - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (position - below);
}

namespace {

bool usable(const KernelRounds& measured) {
    if (measured.rounds <= 0 || measured.rounds > maxRounds) return false;
    return std::all_of(measured.ticksPerSecond, measured.ticksPerSecond + measured.rounds,
                       [](double rate) { return std::isfinite(rate) && rate > 0.0; });
}

// The scratch filters of the timing loop, one per candidate. Static, as all
// filter state of the program is; only ramp samples ever enter them.
FilterInstance scratch[maxCandidates];

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

// Round `round` of every candidate, in the rotating order.
void timeRoundOfEach(std::span<KernelRounds> measured, int round, double roundSeconds) {
    const std::size_t count = measured.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = (round + k) % count;
        measured[i].ticksPerSecond[round] = timeRound(*measured[i].kernel, stateOf(scratch[i]), roundSeconds);
        measured[i].rounds = round + 1;
    }
}

}  // namespace

RoundStats roundStats(const KernelRounds& measured) {
    if (!usable(measured)) return {};
    double sorted[maxRounds];
    const int n = measured.rounds;
    std::copy(measured.ticksPerSecond, measured.ticksPerSecond + n, sorted);
    std::sort(sorted, sorted + n);
    const double median = quantile(sorted, n, 0.5);
    return {median, (quantile(sorted, n, 0.75) - quantile(sorted, n, 0.25)) / median, sorted[n - 1]};
}

double pairedShare(const KernelRounds& a, const KernelRounds& b) {
    const int n = std::clamp(std::min(a.rounds, b.rounds), 0, maxRounds);
    if (n == 0) return 0.5;
    int wins = 0;
    for (int r = 0; r < n; ++r) wins += a.ticksPerSecond[r] > b.ticksPerSecond[r];
    return static_cast<double>(wins) / n;
}

KernelPick pickKernel(std::span<const KernelRounds> candidates, double band, double noiseLimit, double bestBand) {
    if (candidates.empty()) return {};
    const std::size_t widest = candidates.size() - 1;
    if (widest == 0) return {0, PickReason::onlyCandidate, 0, 0.0, 0.5, false};

    // Strictly higher: of equal medians the narrowest stays the rival.
    std::size_t rival = 0;
    for (std::size_t i = 1; i < widest; ++i) {
        if (roundStats(candidates[i]).median > roundStats(candidates[rival]).median) rival = i;
    }
    const RoundStats top = roundStats(candidates[widest]);
    const RoundStats rivalStats = roundStats(candidates[rival]);
    if (top.median <= 0.0 || rivalStats.median <= 0.0) return {widest, PickReason::cannotTell, rival, 0.0, 0.5, true};

    KernelPick pick{widest,
                    PickReason::widestFastest,
                    rival,
                    rivalStats.median / top.median - 1.0,
                    pairedShare(candidates[rival], candidates[widest]),
                    false,
                    rivalStats.best / top.best - 1.0};
    if (top.spread <= noiseLimit && rivalStats.spread <= noiseLimit) {
        pick.unsettled = std::abs(pick.gain - band) < calibrationSettleDistance;
        if (pick.gain > band) {
            pick.chosen = rival;
            pick.reason = PickReason::narrowerFaster;
        } else if (pick.gain > 0.0) {
            pick.reason = PickReason::withinBand;
        }
        return pick;
    }
    pick.unsettled = true;
    if (pick.share >= calibrationPairedShare) {
        pick.chosen = rival;
        pick.reason = PickReason::narrowerWinsPairs;
    } else if (pick.share <= 1.0 - calibrationPairedShare) {
        pick.reason = PickReason::widestWinsPairs;
    } else if (pick.bestGain > bestBand) {
        pick.chosen = rival;
        pick.reason = PickReason::narrowerWinsBest;
    } else if (pick.bestGain < -bestBand) {
        pick.reason = PickReason::widestWinsBest;
    } else {
        pick.reason = PickReason::cannotTell;
    }
    return pick;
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
    for (int round = 0; round < rounds; ++round) timeRoundOfEach(measured.first(count), round, roundSeconds);
}

void timeMoreRounds(std::span<KernelRounds> measured, int rounds, double budgetSeconds, double roundSeconds) {
    const Clock::time_point start = Clock::now();
    measured = measured.first(std::min(measured.size(), maxCandidates));
    if (measured.empty()) return;
    const double setSeconds = roundSeconds * static_cast<double>(measured.size());
    rounds = std::min(rounds, maxRounds);
    for (int round = measured[0].rounds; round < rounds; ++round) {
        if (secondsSince(start) + setSeconds > budgetSeconds) return;
        timeRoundOfEach(measured, round, roundSeconds);
    }
}

std::size_t calibrationOrder(std::span<const FilterKernel> kernels, const CpuFeatures& features,
                             std::span<const FilterKernel*> out) {
    const auto candidate = [&](const FilterKernel& kernel) {
        return kernel.filterGroups != nullptr && kernelRuns(kernel, features);
    };
    const FilterKernel* widest = nullptr;
    for (const FilterKernel& kernel : kernels) {
        if (candidate(kernel) && (widest == nullptr || kernel.lanes > widest->lanes)) widest = &kernel;
    }
    if (widest == nullptr || out.empty()) return 0;
    std::size_t count = 0;
    for (const FilterKernel& kernel : kernels) {
        if (count + 1 == out.size()) break;  // the widest's place
        if (&kernel != widest && candidate(kernel)) out[count++] = &kernel;
    }
    out[count++] = widest;
    return count;
}

void calibrate(const CpuFeatures& features, Calibration& result) {
    const FilterKernel* candidates[maxCandidates] = {};
    result.count = calibrationOrder(builtKernels(), features, candidates);
    for (std::size_t i = 0; i < result.count; ++i) result.candidates[i] = {candidates[i], {}, 0};
    const std::span measured(result.candidates, result.count);
    if (result.count > 1) {
        // The untimed rounds, then eight rounds and, where they do not
        // settle the choice, up to maxRounds: all within the budget, however
        // busy the machine.
        const Clock::time_point start = Clock::now();
        timeKernels(std::span(candidates, result.count), measured, 0);
        timeMoreRounds(measured, calibrationRounds, calibrationBudgetSeconds - secondsSince(start));
        result.pick = pickKernel(measured);
        if (!result.pick.unsettled) return;
        timeMoreRounds(measured, maxRounds, calibrationBudgetSeconds - secondsSince(start));
    }
    result.pick = pickKernel(measured);
}

const FilterKernel* pickedKernel(const Calibration& calibration) {
    if (calibration.count == 0) return &referenceKernel();
    return calibration.candidates[calibration.pick.chosen].kernel;
}

const FilterKernel* startUpKernel(const char* setting, const CpuFeatures& features, Calibration* shown) {
    Calibration calibration;
    Calibration& result = shown != nullptr ? *shown : calibration;
    result.count = 0;
    result.pick = {};
    if (std::strcmp(setting, "auto") != 0) return runningKernel(setting, features);
    calibrate(features, result);
    return pickedKernel(result);
}

}  // namespace firbench
