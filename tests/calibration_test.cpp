// The start-up choice of kernel: the decision rule on rounds made up for the
// purpose, the timing loop against a kernel made slow on purpose, and the
// choice that a build's setting and the machine's features lead to.
#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <limits>
#include <span>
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

// n rounds at `rate`, each within 1% of it: steady.
KernelRounds steady(double rate, int n = calibrationRounds) {
    KernelRounds measured;
    for (int r = 0; r < n; ++r) measured.ticksPerSecond[measured.rounds++] = rate * (1 + 0.01 * ((r % 3) - 1));
    return measured;
}

// n rounds that alternate between about `rate` (the best of them exactly
// that) and `low`, from the first round or, with lowFirst, the second: two
// such kernels, one of each kind, win half of their paired rounds each.
KernelRounds alternating(double rate, double low, int n, bool lowFirst = false) {
    KernelRounds measured;
    for (int r = 0; r < n; ++r) {
        const bool atRate = (r % 2 == 0) != lowFirst;
        measured.ticksPerSecond[measured.rounds++] = atRate ? rate * (1 - 0.002 * (r / 2)) : low;
    }
    return measured;
}

TEST(CalibrationRule, MedianSpreadBetweenTheQuartilesAndBestRound) {
    struct Case {
        std::initializer_list<double> rates;
        double median, spread, best;
    };
    const Case cases[] = {
        {{5}, 5, 0, 5},
        {{8, 1, 3, 2, 7, 4, 6, 5}, 4.5, (6.25 - 2.75) / 4.5, 8},  // in any order
        {{4, 4, 4, 100, 4}, 4, 0, 100},                           // one far round moves neither
    };
    for (const Case& c : cases) {
        const RoundStats stats = roundStats(roundsOf(c.rates));
        EXPECT_EQ(stats.median, c.median);
        EXPECT_EQ(stats.spread, c.spread);
        EXPECT_EQ(stats.best, c.best);
    }
}

TEST(CalibrationRule, PairedShareCountsTheRoundsBothHave) {
    EXPECT_EQ(pairedShare(roundsOf({2, 2, 2, 2}), roundsOf({1, 3, 1, 1})), 0.75);
    EXPECT_EQ(pairedShare(roundsOf({2, 2, 2}), roundsOf({1, 3})), 0.5);  // a third round has no pair
    EXPECT_EQ(pairedShare(roundsOf({1, 1}), roundsOf({1, 1})), 0.0);     // a tie is no win
    EXPECT_EQ(pairedShare(KernelRounds{}, roundsOf({1})), 0.5);
}

// Band, noise limit and paired share are those firbench uses unless a case
// names its own band.
TEST(CalibrationRule, TheFastestMedianWinsUnlessWithinTheBandOfTheWidest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double band = calibrationBand;
    const double bestBand = calibrationBestBand;
    KernelRounds tooMany = steady(100, maxRounds);
    tooMany.rounds = maxRounds + 1;
    struct Case {
        const char* name;
        std::vector<KernelRounds> candidates;  // narrowest first
        std::size_t chosen;
        PickReason reason;
        bool unsettled;
        double band = calibrationBand;
    };
    const Case cases[] = {
        {"the only candidate", {steady(100)}, 0, PickReason::onlyCandidate, false},
        {"equal", {steady(100), steady(100)}, 1, PickReason::widestFastest, true},
        {"widest clearly faster", {steady(50), steady(100)}, 1, PickReason::widestFastest, false},
        {"narrower faster, within the band",
         {steady(100 * (1 + band * 0.9)), steady(100)},
         1,
         PickReason::withinBand,
         true},
        {"narrower faster, just beyond the band",
         {steady(100 * (1 + band * 1.1)), steady(100)},
         0,
         PickReason::narrowerFaster,
         true},
        {"narrower 3% faster", {steady(103), steady(100)}, 0, PickReason::narrowerFaster, true},
        {"narrower 3% faster, one round interrupted",
         {roundsOf({103, 103, 40, 103, 103, 102, 104, 103}), steady(100)},
         0,
         PickReason::narrowerFaster,
         true},
        {"narrower faster by twice the settle distance beyond the band",
         {steady(100 * (1 + band + 2 * calibrationSettleDistance)), steady(100)},
         0,
         PickReason::narrowerFaster,
         false},
        // A band that is a binary fraction puts a median exactly on its edge.
        {"on the edge of a band of 1/4",
         {roundsOf({125, 125, 125}), roundsOf({100, 100, 100})},
         1,
         PickReason::withinBand,
         true,
         0.25},
        {"just beyond a band of 1/4",
         {roundsOf({125.001, 125.001, 125.001}), roundsOf({100, 100, 100})},
         0,
         PickReason::narrowerFaster,
         true,
         0.25},
        {"three candidates, the middle one clearly faster",
         {steady(60), steady(125), steady(100)},
         1,
         PickReason::narrowerFaster,
         false},
        {"two narrower candidates with bit-equal medians: the narrowest is the rival",
         {steady(110), steady(110), steady(100)},
         0,
         PickReason::narrowerFaster,
         false},
        // Exactly the settle distance from the band settles, on either side:
        // a gain of 0 or of 1/32, against bands that put it there exactly.
        {"a gain exactly the settle distance below the band",
         {roundsOf({100, 100, 100}), roundsOf({100, 100, 100})},
         1,
         PickReason::widestFastest,
         false,
         calibrationSettleDistance},
        {"a gain exactly the settle distance above the band",
         {roundsOf({33, 33, 33}), roundsOf({32, 32, 32})},
         0,
         PickReason::narrowerFaster,
         false,
         1.0 / 32 - calibrationSettleDistance},
        {"as many rounds as a calibration holds",
         {steady(110, maxRounds), steady(100, maxRounds)},
         0,
         PickReason::narrowerFaster,
         false},
        // Quartiles 97.5 and 102.5 around a median of 100: a spread of
        // exactly the noise limit is steady, and the medians decide (the
        // narrower one wins 4 of its 5 paired rounds as well).
        {"a spread exactly at the noise limit",
         {roundsOf({97.5, 100, 102.5, 90, 110}), roundsOf({95, 95, 95, 95, 95})},
         0,
         PickReason::narrowerFaster,
         false},
        {"the widest's spread exactly at the noise limit",
         {roundsOf({110, 110, 110, 110, 110}), roundsOf({97.5, 100, 102.5, 90, 110})},
         0,
         PickReason::narrowerFaster,
         false},
        {"spreading rounds, the narrower one wins exactly the share that tells",
         {roundsOf({60, 200, 90, 180, 135, 70, 210, 140}), roundsOf({50, 100, 80, 100, 100, 65, 220, 150})},
         0,
         PickReason::narrowerWinsPairs,
         true},
        {"spreading rounds, the narrower one wins the pairs",
         {roundsOf({60, 200, 90, 180, 135, 70, 210, 140}), roundsOf({50, 100, 80, 100, 100, 65, 100, 99})},
         0,
         PickReason::narrowerWinsPairs,
         true},
        // The widest's edge of the share: the narrower one wins 2 of 8, and
        // its best round, far ahead, must not decide.
        {"spreading rounds, the widest wins exactly the share that tells",
         {roundsOf({90, 90, 90, 90, 90, 90, 150, 150}), roundsOf({100, 100, 100, 100, 100, 100, 50, 50})},
         1,
         PickReason::widestWinsPairs,
         true},
        {"spreading rounds, the widest wins the pairs",
         {roundsOf({130, 131, 129, 130, 132, 130, 128, 130}), roundsOf({160, 150, 180, 140, 200, 170, 160, 135})},
         1,
         PickReason::widestWinsPairs,
         true},
        {"a loaded machine: every kernel's rounds scatter, and their best rounds are close",
         {roundsOf({40, 150, 90, 160, 30, 130, 140, 60}), roundsOf({100, 30, 120, 50, 90, 35, 110, 80}),
          roundsOf({20, 160, 60, 162, 40, 100, 150, 45})},
         2,
         PickReason::cannotTell,
         true},
        // A core the scheduler shares: each kernel's rounds alternate between
        // its own rate and far less, and each wins half the pairs.
        {"a shared core, the narrower one's best round ahead by more than the band",
         {alternating(100 * (1 + bestBand * 1.1), 30, 8), alternating(100, 30, 8, true)},
         0,
         PickReason::narrowerWinsBest,
         true},
        {"a shared core, the narrower one's best round ahead within the band",
         {alternating(100 * (1 + bestBand * 0.9), 30, 8), alternating(100, 30, 8, true)},
         1,
         PickReason::cannotTell,
         true},
        {"a shared core, the narrower one twice as fast",
         {alternating(200, 30, 16), alternating(100, 30, 16, true)},
         0,
         PickReason::narrowerWinsBest,
         true},
        {"a shared core, the widest's best round ahead by more than the band",
         {alternating(100, 30, 8), alternating(100 * (1 + bestBand * 1.1), 30, 8, true)},
         1,
         PickReason::widestWinsBest,
         true},
        {"a round that measured nothing",
         {roundsOf({130, 131, 129, 130, 0, 130, 128, 130}), steady(100)},
         1,
         PickReason::cannotTell,
         true},
        {"a round that measured NaN",
         {roundsOf({130, 131, 129, 130, nan, 130, 128, 130}), steady(100)},
         1,
         PickReason::cannotTell,
         true},
        {"no rounds of the widest", {steady(130), KernelRounds{}}, 1, PickReason::cannotTell, true},
        {"more rounds than a calibration holds", {steady(130), tooMany}, 1, PickReason::cannotTell, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KernelPick pick = pickKernel(c.candidates, c.band);
        EXPECT_EQ(pick.chosen, c.chosen);
        EXPECT_EQ(pick.reason, c.reason);
        EXPECT_EQ(pick.unsettled, c.unsettled);
    }
}

TEST(CalibrationRule, GainIsTheFastestNarrowerMedianOverTheWidest) {
    const KernelRounds candidates[] = {roundsOf({90, 90, 90}), roundsOf({120, 120, 120}), roundsOf({100, 100, 100})};
    const KernelPick pick = pickKernel(candidates);
    EXPECT_EQ(pick.rival, 1u);
    EXPECT_DOUBLE_EQ(pick.gain, 0.2);
    EXPECT_EQ(pick.share, 1.0);
}

// Several kernels of one width, in a registry made up for the purpose: rows
// from the narrowest to the widest, within a width in order of preference,
// each on a feature of its own (the features stand for any; no kernel runs).
void noFilterGroups(double*, std::int32_t, double*, std::int32_t, bool) {}
const FilterKernel madeUpRegistry[] = {
    {"reference", 1, 1, nullptr, nullptr},
    {"two", 2, 24, &CpuFeatures::sse2, noFilterGroups},
    {"four", 4, 48, &CpuFeatures::avx, noFilterGroups},
    {"four-b", 4, 96, &CpuFeatures::avx512vl, noFilterGroups},  // of four's width, second in preference
    {"eight", 8, 192, &CpuFeatures::avx512f, noFilterGroups},
    {"eight-b", 8, 192, &CpuFeatures::avx2, noFilterGroups},
};

std::string namesOf(std::span<const FilterKernel* const> kernels) {
    std::string names;
    for (const FilterKernel* kernel : kernels) {
        if (!names.empty()) names += ' ';
        names += kernel->name;
    }
    return names;
}

TEST(CalibrationRule, CandidatesGoInTheRegistrysOrderWithTheWidestLast) {
    const CpuFeatures all{.sse2 = true, .avx = true, .avx2 = true, .avx512f = true, .avx512vl = true};
    struct Case {
        const char* name;
        CpuFeatures features;
        std::size_t room;
        const char* order;
    };
    const Case cases[] = {
        {"every kernel: the first of the widest width last", all, 8, "two four four-b eight-b eight"},
        {"the preferred kernel of the widest width missing",
         {.sse2 = true, .avx = true, .avx2 = true},
         8,
         "two four eight-b"},
        {"four's rival of its width runs only here",
         {.sse2 = true, .avx = true, .avx512vl = true},
         8,
         "two four-b four"},
        {"of four's width only the second in preference", {.avx512vl = true}, 8, "four-b"},
        {"room for three: the widest keeps its place", all, 3, "two four eight"},
        {"no group kernel", {}, 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilterKernel* out[8] = {};
        const std::size_t count = calibrationOrder(madeUpRegistry, c.features, std::span(out, c.room));
        EXPECT_EQ(namesOf(std::span(out, count)), c.order);
    }
}

// The whole choice among the made-up registry's kernels that `features`
// run, each timed at the steady rate the case gives it.
TEST(CalibrationRule, SeveralKernelsOfOneWidth) {
    const CpuFeatures all{.sse2 = true, .avx = true, .avx2 = true, .avx512f = true, .avx512vl = true};
    const CpuFeatures fours{.sse2 = true, .avx = true, .avx512vl = true};
    struct Case {
        const char* name;
        CpuFeatures features;
        double two, four, fourB, eight, eightB;  // steady rates
        const char* chosen;
        PickReason reason;
    };
    const Case cases[] = {
        {"a tie of the widest width: the preferred one stays", all, 50, 60, 60, 100, 100, "eight",
         PickReason::widestFastest},
        {"the widest width's second kernel within the band", all, 50, 60, 60, 100, 101, "eight",
         PickReason::withinBand},
        {"the widest width's second kernel clearly faster", all, 50, 60, 60, 100, 110, "eight-b",
         PickReason::narrowerFaster},
        {"a tie of a narrower width, faster than the widest: the preferred of the two", all, 50, 120, 120, 100, 100,
         "four", PickReason::narrowerFaster},
        {"a narrower kernel clearly faster than both of the widest width", all, 130, 60, 60, 100, 100, "two",
         PickReason::narrowerFaster},
        {"the second of a narrower width clearly faster", all, 50, 60, 120, 100, 100, "four-b",
         PickReason::narrowerFaster},
        // four-b runs only where its feature is: elsewhere four is the widest.
        {"where four's rival of its width runs, and is clearly faster", fours, 50, 100, 110, 0, 0, "four-b",
         PickReason::narrowerFaster},
        {"where four's rival of its width runs, within the band", fours, 50, 100, 101, 0, 0, "four",
         PickReason::withinBand},
        {"where it does not run", {.sse2 = true, .avx = true}, 50, 100, 110, 0, 0, "four", PickReason::widestFastest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilterKernel* order[8] = {};
        const std::size_t count = calibrationOrder(madeUpRegistry, c.features, order);
        std::vector<KernelRounds> measured;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = order[i]->name;
            const double rate = name == "two"      ? c.two
                                : name == "four"   ? c.four
                                : name == "four-b" ? c.fourB
                                : name == "eight"  ? c.eight
                                                   : c.eightB;
            measured.push_back(steady(rate));
            measured.back().kernel = order[i];
        }
        const KernelPick pick = pickKernel(measured);
        EXPECT_STREQ(measured[pick.chosen].kernel->name, c.chosen);
        EXPECT_EQ(pick.reason, c.reason);
    }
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
    const FilterKernel* fast = widestRunning(features);
    if (fast->filterGroups == nullptr) GTEST_SKIP() << "no group kernel runs here";
    wrappedKernel = fast->filterGroups;
    const FilterKernel slow{"slow", fast->lanes, fast->groupTicks, nullptr, slowFilterGroups};

    resetFilterState();
    advanceFilter(5000);
    const std::uint64_t before = stateDigest(programState());

    // The slow kernel as the narrower candidate, and as the widest.
    const FilterKernel* const orders[][2] = {{&slow, fast}, {fast, &slow}};
    for (const auto& candidates : orders) {
        SCOPED_TRACE(std::string("widest: ") + candidates[1]->name);
        const std::size_t fastIndex = candidates[0] == fast ? 0 : 1;
        // A busy machine may spoil one calibration's rounds: a few tries. A
        // timing loop that mixes up its kernels or their rounds fails every
        // try. On a core that other processes share, the scheduler can take
        // the second kernel of every round away in turn, so that each wins
        // half the paired rounds; the best rounds tell then.
        KernelPick pick;
        bool verdict = false;
        for (int attempt = 0; attempt < 5 && !verdict; ++attempt) {
            KernelRounds measured[2];
            timeKernels(candidates, measured);
            for (std::size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(measured[i].kernel, candidates[i]);
                EXPECT_EQ(measured[i].rounds, calibrationRounds);
            }
            EXPECT_EQ(stateDigest(programState()), before);
            EXPECT_GT(roundStats(measured[fastIndex]).median, roundStats(measured[1 - fastIndex]).median);
            pick = pickKernel(measured);
            verdict = pick.reason != PickReason::cannotTell;
            if (!verdict || pick.chosen != fastIndex) {
                std::cout << "try " << attempt + 1 << ": medians " << roundStats(measured[0]).median << " and "
                          << roundStats(measured[1]).median << " ticks/s, "
                          << (verdict ? "the slow kernel picked" : "cannot tell") << "\n";
            }
            if (verdict) {
                EXPECT_EQ(pick.chosen, fastIndex);
            }
        }
        EXPECT_TRUE(verdict) << "five calibrations, none could tell a kernel eight times slower";
    }
}

// Group kernels that only count their calls, each candidate its own count.
int kernelCalls[2] = {};
template <int candidate>
void countingFilterGroups(double*, std::int32_t, double*, std::int32_t, bool) {
    ++kernelCalls[candidate];
}

// Rounds of a hundredth of a millisecond: the counts matter here, not the
// rates. With no timed round asked for, each candidate has still run its
// untimed round.
TEST(CalibrationTiming, RoundsTakenAreTheRoundsAskedForWithinTheBudget) {
    const FilterKernel first{"first", 2, 24, nullptr, countingFilterGroups<0>};
    const FilterKernel second{"second", 2, 24, nullptr, countingFilterGroups<1>};
    const FilterKernel* const candidates[] = {&first, &second};
    KernelRounds measured[2];
    measured[0].rounds = measured[1].rounds = 5;  // stale counts from before
    timeKernels(candidates, measured, 0, 1e-5);
    EXPECT_EQ(measured[0].rounds, 0);
    EXPECT_EQ(measured[1].rounds, 0);
    EXPECT_GT(kernelCalls[0], 0);
    EXPECT_GT(kernelCalls[1], 0);

    timeKernels(candidates, measured, 3, 1e-5);
    timeMoreRounds(measured, maxRounds, 0.0, 1e-5);  // no time left: no more rounds
    EXPECT_EQ(measured[0].rounds, 3);
    timeMoreRounds(measured, maxRounds + 5, 10.0, 1e-5);  // at most as many as a calibration holds
    EXPECT_EQ(measured[0].rounds, maxRounds);
    EXPECT_EQ(measured[1].rounds, maxRounds);
    for (const KernelRounds& m : measured) {
        for (int r = 0; r < m.rounds; ++r) EXPECT_GT(m.ticksPerSecond[r], 0.0) << "round " << r;
    }
}

TEST(CalibrationTiming, AMachineWithOneGroupKernelTimesNothing) {
    if (builtKernels().size() < 2) GTEST_SKIP() << "no group kernel built in";
    // Only the narrowest group kernel's feature.
    CpuFeatures one{};
    one.*builtKernels()[1].needs = true;
    Calibration calibration;
    calibrate(one, calibration);
    ASSERT_EQ(calibration.count, 1u);
    EXPECT_EQ(calibration.candidates[0].kernel, &builtKernels()[1]);
    EXPECT_EQ(calibration.candidates[0].rounds, 0);
    EXPECT_EQ(calibration.pick.reason, PickReason::onlyCandidate);
    EXPECT_EQ(pickedKernel(calibration), &builtKernels()[1]);
}

TEST(CalibrationTiming, StartUpPicksAKernelThisMachineRuns) {
    const CpuFeatures features = detectCpuFeatures();
    Calibration calibration;
    const FilterKernel* picked = startUpKernel("auto", features, &calibration);
    ASSERT_NE(picked, nullptr);
    EXPECT_TRUE(kernelRuns(*picked, features)) << picked->name;
    EXPECT_EQ(picked, pickedKernel(calibration));
    for (std::size_t i = 0; i < calibration.count; ++i) {
        const KernelRounds& candidate = calibration.candidates[i];
        EXPECT_NE(candidate.kernel->filterGroups, nullptr) << candidate.kernel->name;
        EXPECT_TRUE(kernelRuns(*candidate.kernel, features)) << candidate.kernel->name;
        if (calibration.count > 1) {
            // Eight or more, unless a busy machine spent the budget first.
            EXPECT_GE(candidate.rounds, 1) << candidate.kernel->name;
            EXPECT_LE(candidate.rounds, maxRounds) << candidate.kernel->name;
            EXPECT_EQ(candidate.rounds, calibration.candidates[0].rounds) << candidate.kernel->name;
        } else {
            EXPECT_EQ(candidate.rounds, 0) << candidate.kernel->name;
        }
    }
    std::cout << "calibration picks here: " << picked->name << "\n";
}

// The choice a build's setting leads to, where nothing or one group kernel
// is there to time: a pinned kernel where the machine runs it, and "auto"
// where it has a single candidate.
TEST(Kernels, ChoiceFollowsWhatTheMachineSupports) {
    [[maybe_unused]] const CpuFeatures none{}, sse2{.sse2 = true}, avx{.sse2 = true, .avx = true},
        avx2{.sse2 = true, .avx = true, .avx2 = true}, avx512{.sse2 = true, .avx = true, .avx2 = true, .avx512f = true},
        avx512vl{.sse2 = true, .avx = true, .avx2 = true, .avx512f = true, .avx512vl = true}, neon{.neon = true},
        sve{.neon = true, .sve = true, .sveVectorBytes = 32}, vsx{.vsx = true}, vx{.vx = true},
        rvv{.rvv = true, .rvvVectorBytes = 16};
    struct Case {
        const char* setting;
        CpuFeatures features;
        const char* chosen;  // null: refused
    };
    const Case cases[] = {
        {"auto", none, "reference"},
        {"reference", avx512, "reference"},
        {"no-such-kernel", avx512, nullptr},
#if defined(FIRBENCH_X86_64)
        {"auto", sse2, "sse2"},
        {"sse2", avx512, "sse2"},
        {"avx", avx512, "avx"},
        {"avx", avx2, "avx"},
        {"avx512", avx512, "avx512"},
        {"avx512", avx2, nullptr},
        {"avx512vl256", avx512vl, "avx512vl256"},
        {"avx512vl256", avx512, nullptr},
        {"avx512", avx512vl, "avx512"},
        {"avx", sse2, nullptr},
        {"neon", neon, nullptr},
#endif
#if defined(FIRBENCH_AARCH64)
        {"auto", neon, "neon"},
        {"neon", none, nullptr},
        {"avx", avx512, nullptr},
#endif
#if defined(FIRBENCH_KERNEL_SVE)
        {"sve", sve, "sve"},
        {"neon", sve, "neon"},
        {"sve", neon, nullptr},
#endif
#if defined(FIRBENCH_PPC64LE)
        {"auto", vsx, "vsx"},
        {"vsx", none, nullptr},
        {"zvector", vx, nullptr},
#endif
#if defined(FIRBENCH_S390X)
        {"auto", vx, "zvector"},
        {"zvector", none, nullptr},
        {"vsx", vsx, nullptr},
#endif
#if defined(FIRBENCH_KERNEL_RVV)
        {"auto", rvv, "rvv"},
        {"rvv", none, nullptr},
        {"neon", neon, nullptr},
#endif
    };
    for (const Case& c : cases) {
        Calibration calibration;
        calibration.count = 2;  // what an earlier calibration left
        const FilterKernel* chosen = startUpKernel(c.setting, c.features, &calibration);
        SCOPED_TRACE(c.setting);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            EXPECT_STREQ(chosen->name, c.chosen);
        }
        // Nothing is timed: a pinned build's calibration stays empty.
        for (std::size_t i = 0; i < calibration.count; ++i) EXPECT_EQ(calibration.candidates[i].rounds, 0);
        if (std::string(c.setting) != "auto") {
            EXPECT_EQ(calibration.count, 0u);
        }
    }
}

}  // namespace
}  // namespace firbench
