// The words for the start-up choice of kernel, one sentence per reason of
// pickKernel's rule, with the figures the rule judged by.
#include "choice_reason.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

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
    const char* rival = candidates[pick.rival].kernel->name;
    const bool sameWidth = candidates[pick.rival].kernel->lanes == candidates.back().kernel->lanes;
    const std::string beside = format(sameWidth ? "as wide as %s" : "narrower than %s", candidates.back().kernel->name);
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
            return format("(auto: %s, %.1f%% faster, beyond the %.1f%% band)", beside.c_str(), gain, band);
        case PickReason::widestWinsPairs:
            return format("(auto: the widest; rounds spreading over %.0f%%, it won %d of %d paired rounds against %s)",
                          noise, pairs - rivalWins, pairs, rival);
        case PickReason::narrowerWinsPairs:
            return format("(auto: %s; rounds spreading over %.0f%%, it won %d of %d paired rounds)", beside.c_str(),
                          noise, rivalWins, pairs);
        case PickReason::widestWinsBest:
            return format(
                "(auto: the widest; rounds spreading over %.0f%%, %s won %d of %d paired rounds, too few to "
                "tell, and the widest's best round was %.1f%% faster, beyond the %.1f%% band)",
                noise, rival, rivalWins, pairs, widestAhead(pick.bestGain), bestBand);
        case PickReason::narrowerWinsBest:
            return format(
                "(auto: %s; rounds spreading over %.0f%%, it won %d of %d paired rounds, too "
                "few to tell, but its best round was %.1f%% faster, beyond the %.1f%% band)",
                beside.c_str(), noise, rivalWins, pairs, 100 * pick.bestGain, bestBand);
        case PickReason::cannotTell:
        case PickReason::onlyCandidate: break;
    }
    return format("(auto: the widest; rounds spreading over %.0f%%, %s won %d of %d paired rounds, too few to tell)",
                  noise, rival, rivalWins, pairs);
}

std::vector<std::string> widthChoices(std::span<const KernelRounds> candidates) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const int lanes = candidates[i].kernel->lanes;
        bool first = true;  // the first candidate of its width
        for (std::size_t j = 0; j < i; ++j) first = first && candidates[j].kernel->lanes != lanes;
        if (!first) continue;
        // Its width's candidates by median, the higher first; of equal ones
        // the first in the candidates' order.
        std::vector<std::pair<double, std::size_t>> ranked;
        for (std::size_t j = i; j < candidates.size(); ++j) {
            if (candidates[j].kernel->lanes == lanes) ranked.push_back({roundStats(candidates[j]).median, j});
        }
        if (ranked.size() < 2) continue;
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        const double lead = ranked[1].first > 0.0 ? 100 * (ranked[0].first / ranked[1].first - 1) : 0.0;
        lines.push_back(format("%d lanes: %s fastest, %.1f%% faster than %s", lanes,
                               candidates[ranked[0].second].kernel->name, lead,
                               candidates[ranked[1].second].kernel->name));
    }
    return lines;
}

std::string pinnedRefusal(const char* pinned) {
    const bool builtIn = findKernel(pinned) != nullptr;
    return format("firbench-kernels: this build is pinned to the %s kernel, %s: firbench stops at start-up%s", pinned,
                  pinnedKernelProblem(pinned), builtIn ? " here" : "");
}

}  // namespace firbench
