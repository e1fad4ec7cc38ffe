// The measured choice of kernel: the decision rule on rounds made up for
// the purpose, and the timing loop against a kernel made slow on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "filter/calibration.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_support.h"

namespace firbench {
namespace {

KernelRounds roundsOf(std::initializer_list<double> rates) {
    KernelRounds measured;
    for (double rate : rates) measured.ticksPerSecond[measured.rounds++] = rate;
    return measured;
}

TEST(CalibrationRule, MedianAndSpreadBetweenTheQuartiles) {
    struct Case {
        std::initializer_list<double> rates;
        double median, spread;
    };
    const Case cases[] = {
        {{5}, 5, 0},
        {{8, 1, 3, 2, 7, 4, 6, 5}, 4.5, (6.25 - 2.75) / 4.5},  // in any order
        {{4, 4, 4, 100, 4}, 4, 0},                             // one far round moves neither
    };
    for (const Case& c : cases) {
        const RoundStats stats = roundStats(roundsOf(c.rates));
        EXPECT_EQ(stats.median, c.median);
        EXPECT_EQ(stats.spread, c.spread);
    }
}

TEST(CalibrationRule, KeepsTheWidestUnlessANarrowerOneIsClearlyAndSteadilyFaster) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<KernelRounds> candidates;  // narrowest first
        std::size_t chosen;
        PickReason reason;
    };
    const Case cases[] = {
        {"the only candidate", {roundsOf({100, 101, 99})}, 0, PickReason::onlyCandidate},
        {"equal",
         {roundsOf({100, 100, 100, 100, 100, 100, 100, 100}), roundsOf({100, 100, 100, 100, 100, 100, 100, 100})},
         1,
         PickReason::widestFastest},
        {"widest faster",
         {roundsOf({50, 51, 50, 49, 50, 50, 51, 50}), roundsOf({100, 101, 99, 100, 100, 102, 100, 99})},
         1,
         PickReason::widestFastest},
        {"narrower clearly faster",
         {roundsOf({130, 131, 129, 130, 132, 130, 128, 130}), roundsOf({100, 101, 99, 100, 100, 102, 100, 99})},
         0,
         PickReason::narrowerFaster},
        {"narrower faster within the margin",
         {roundsOf({104, 104, 103, 104, 105, 104, 104, 103}), roundsOf({100, 101, 99, 100, 100, 102, 100, 99})},
         1,
         PickReason::withinMargin},
        {"narrower faster, but its rounds noisy",
         {roundsOf({60, 200, 90, 180, 135, 70, 210, 140}), roundsOf({100, 101, 99, 100, 100, 102, 100, 99})},
         1,
         PickReason::noisyRounds},
        {"narrower steady and faster, the widest's rounds noisy",
         {roundsOf({130, 131, 129, 130, 132, 130, 128, 130}), roundsOf({60, 150, 80, 140, 100, 70, 160, 100})},
         1,
         PickReason::noisyRounds},
        {"a loaded machine: every kernel's rounds scatter",
         {roundsOf({40, 150, 90, 160, 30, 130, 140, 60}), roundsOf({100, 30, 120, 50, 90, 35, 110, 80}),
          roundsOf({20, 90, 60, 130, 40, 100, 70, 45})},
         2,
         PickReason::noisyRounds},
        {"one interrupted round is not noise",
         {roundsOf({130, 131, 40, 130, 132, 130, 128, 130}), roundsOf({100, 101, 99, 100, 30, 102, 100, 99})},
         0,
         PickReason::narrowerFaster},
        {"three candidates, the middle one clearly faster",
         {roundsOf({60, 61, 60, 60, 59, 60, 61, 60}), roundsOf({125, 124, 126, 125, 125, 124, 126, 125}),
          roundsOf({100, 101, 99, 100, 100, 102, 100, 99})},
         1,
         PickReason::narrowerFaster},
        {"a round that measured nothing",
         {roundsOf({130, 131, 129, 130, 0, 130, 128, 130}), roundsOf({100, 101, 99, 100, 100, 102, 100, 99})},
         1,
         PickReason::noisyRounds},
        {"a round that measured NaN",
         {roundsOf({130, 131, 129, 130, nan, 130, 128, 130}), roundsOf({100, 101, 99, 100, 100, 102, 100, 99})},
         1,
         PickReason::noisyRounds},
        {"no rounds of the widest", {roundsOf({130, 131, 129}), KernelRounds{}}, 1, PickReason::noisyRounds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KernelPick pick = pickKernel(c.candidates);
        EXPECT_EQ(pick.chosen, c.chosen);
        EXPECT_EQ(pick.reason, c.reason);
    }
}

TEST(CalibrationRule, GainIsTheFastestNarrowerMedianOverTheWidest) {
    const KernelRounds candidates[] = {roundsOf({90, 90, 90}), roundsOf({120, 120, 120}), roundsOf({100, 100, 100})};
    const KernelPick pick = pickKernel(candidates);
    EXPECT_EQ(pick.rival, 1u);
    EXPECT_DOUBLE_EQ(pick.gain, 0.2);
}

// A group kernel made slow on purpose: the wrapped one, eight times over the
// same groups (it writes the same outputs each time).
GroupKernel* wrappedKernel = nullptr;
void slowFilterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups,
                      bool samplesFinite) {
    for (int i = 0; i < 8; ++i) wrappedKernel(samples, firstSample, outputs, groups, samplesFinite);
}

TEST(CalibrationTiming, NeverPicksAKernelMadeSlowOnPurposeAndLeavesTheProgramStateAlone) {
    const CpuFeatures features = detectCpuFeatures();
    const FilterKernel* fast = nullptr;
    for (const FilterKernel& kernel : builtKernels()) {
        if (kernel.filterGroups != nullptr && kernelRuns(kernel, features)) fast = &kernel;
    }
    if (fast == nullptr) GTEST_SKIP() << "no group kernel runs here";
    wrappedKernel = fast->filterGroups;
    const FilterKernel slow{"slow", fast->lanes, fast->groupTicks, nullptr, slowFilterGroups};

    resetFilterState();
    advanceFilter(5000);
    const std::uint64_t before = stateDigest(programState());

    // The slow kernel as the narrower candidate, and as the widest: the one
    // the rule keeps unless another is clearly faster.
    const FilterKernel* const orders[][2] = {{&slow, fast}, {fast, &slow}};
    for (const auto& candidates : orders) {
        SCOPED_TRACE(std::string("widest: ") + candidates[1]->name);
        const std::size_t fastIndex = candidates[0] == fast ? 0 : 1;
        const PickReason expected = fastIndex == 0 ? PickReason::narrowerFaster : PickReason::widestFastest;
        KernelPick pick;
        // A busy machine may spoil one calibration's rounds: a few tries, and
        // rounds that spread too much (which keep the widest, by design) are
        // judged on their medians alone. A timing loop that mixes up its
        // kernels or their rounds fails every try.
        for (int attempt = 0; attempt < 5; ++attempt) {
            KernelRounds measured[2];
            timeKernels(candidates, measured);
            for (std::size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(measured[i].kernel, candidates[i]);
                EXPECT_EQ(measured[i].rounds, calibrationRounds);
            }
            EXPECT_EQ(stateDigest(programState()), before);
            pick = pickKernel(measured);
            if (pick.reason == PickReason::noisyRounds) {
                pick = pickKernel(measured, calibrationMargin, std::numeric_limits<double>::infinity());
            }
            if (pick.chosen == fastIndex && pick.reason == expected) break;
            std::cout << "try " << attempt + 1 << ": medians " << roundStats(measured[0]).median << " and "
                      << roundStats(measured[1]).median << " ticks/s\n";
        }
        EXPECT_EQ(pick.chosen, fastIndex);
        EXPECT_EQ(pick.reason, expected);
    }
}

TEST(CalibrationTiming, StartUpPicksAKernelThisMachineRuns) {
    const CpuFeatures features = detectCpuFeatures();
    const FilterKernel* picked = startUpKernel("auto", features);
    ASSERT_NE(picked, nullptr);
    EXPECT_TRUE(kernelRuns(*picked, features)) << picked->name;
    Calibration calibration;
    calibrate(features, calibration);
    for (std::size_t i = 0; i < calibration.count; ++i) {
        const KernelRounds& candidate = calibration.candidates[i];
        EXPECT_NE(candidate.kernel->filterGroups, nullptr) << candidate.kernel->name;
        EXPECT_TRUE(kernelRuns(*candidate.kernel, features)) << candidate.kernel->name;
        EXPECT_EQ(candidate.rounds, calibration.count > 1 ? calibrationRounds : 0) << candidate.kernel->name;
    }
    std::cout << "calibration picks here: "
              << (calibration.count > 0 ? calibration.candidates[calibration.pick.chosen].kernel->name : "none")
              << "\n";
}

}  // namespace
}  // namespace firbench
