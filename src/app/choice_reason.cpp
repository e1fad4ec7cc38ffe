// The words for the start-up choice of kernel, one sentence per reason of
// pickKernel's rule, with the figures the rule judged by.
#include "choice_reason.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "filter/kernels.h"

namespace firbench {

namespace {

template <typename... Values>
std::string format(const char* pattern, Values... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

}  // namespace

std::string calibrationSummary(std::span<const KernelRounds> candidates) {
    return format(
        "calibration: %d rounds of %.0f ms per kernel, interleaved; median and spread (between the quartiles, over "
        "the median) of their ticks per second",
        candidates.empty() ? 0 : candidates[0].rounds, calibrationRoundSeconds * 1e3);
}

std::string choiceReason(const char* setting, std::span<const KernelRounds> candidates, const KernelPick& pick) {
    if (std::strcmp(setting, "auto") != 0) {
        return "(pinned at configure time, nothing timed; -DFIRBENCH_KERNEL=auto unpins)";
    }
    if (candidates.empty()) return "(auto: no group kernel runs here, nothing timed)";
    if (pick.reason == PickReason::onlyCandidate) {
        return "(auto: the only group kernel this machine runs, nothing timed)";
    }
    const char* widest = candidates.back().kernel->name;
    const char* rival = candidates[pick.rival].kernel->name;
    const double gain = 100 * pick.gain, band = 100 * calibrationBand, noise = 100 * calibrationNoiseLimit,
                 bestBand = 100 * calibrationBestBand;
    // How much faster the widest was, from a gain of the rival's over it.
    const auto widestAhead = [](double rivalGain) { return 100 * (1 / (1 + rivalGain) - 1); };
    const int pairs = std::min(candidates.back().rounds, candidates[pick.rival].rounds);
    const int rivalWins = static_cast<int>(std::lround(pick.share * pairs));
    switch (pick.reason) {
        case PickReason::widestFastest:
            return format("(auto: the widest, %.1f%% faster than %s)", widestAhead(pick.gain), rival);
        case PickReason::withinBand:
            return format("(auto: the widest; %s was %.1f%% faster, within the %.1f%% band)", rival, gain, band);
        case PickReason::narrowerFaster:
            return format("(auto: narrower than %s, %.1f%% faster, beyond the %.1f%% band)", widest, gain, band);
        case PickReason::widestWinsPairs:
            return format("(auto: the widest; rounds spreading over %.0f%%, it won %d of %d paired rounds against %s)",
                          noise, pairs - rivalWins, pairs, rival);
        case PickReason::narrowerWinsPairs:
            return format("(auto: narrower than %s; rounds spreading over %.0f%%, it won %d of %d paired rounds)",
                          widest, noise, rivalWins, pairs);
        case PickReason::widestWinsBest:
            return format(
                "(auto: the widest; rounds spreading over %.0f%%, %s won %d of %d paired rounds, too few to "
                "tell, and the widest's best round was %.1f%% faster, beyond the %.1f%% band)",
                noise, rival, rivalWins, pairs, widestAhead(pick.bestGain), bestBand);
        case PickReason::narrowerWinsBest:
            return format(
                "(auto: narrower than %s; rounds spreading over %.0f%%, it won %d of %d paired rounds, too "
                "few to tell, but its best round was %.1f%% faster, beyond the %.1f%% band)",
                widest, noise, rivalWins, pairs, 100 * pick.bestGain, bestBand);
        case PickReason::cannotTell:
        case PickReason::onlyCandidate: break;
    }
    return format("(auto: the widest; rounds spreading over %.0f%%, %s won %d of %d paired rounds, too few to tell)",
                  noise, rival, rivalWins, pairs);
}

std::string pinnedRefusal(const char* pinned) {
    const bool builtIn = findKernel(pinned) != nullptr;
    return format("firbench-kernels: this build is pinned to the %s kernel, %s: firbench stops at start-up%s", pinned,
                  pinnedKernelProblem(pinned), builtIn ? " here" : "");
}

}  // namespace firbench
