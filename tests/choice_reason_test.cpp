// The words firbench-kernels gives for the start-up choice, from made-up
// calibrations: one row per reason of the rule, and the refusal of a pinned
// build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/choice_reason.h"
#include "filter/calibration.h"
#include "filter/kernels.h"

namespace firbench {
namespace {

const FilterKernel narrow{"narrow", 2, 24, nullptr, nullptr};
const FilterKernel middle{"middle", 4, 48, nullptr, nullptr};
const FilterKernel wide{"wide", 8, 192, nullptr, nullptr};
const FilterKernel wideToo{"wide-too", 8, 192, nullptr, nullptr};

KernelRounds timed(const FilterKernel& kernel, int rounds) {
    KernelRounds measured;
    measured.kernel = &kernel;
    measured.rounds = rounds;
    return measured;
}

TEST(ChoiceReason, OneSentencePerReason) {
    const std::vector<KernelRounds> two{timed(narrow, 8), timed(wide, 8)};
    const std::vector<KernelRounds> three{timed(narrow, 16), timed(middle, 16), timed(wide, 16)};
    const std::vector<KernelRounds> sameWidth{timed(narrow, 16), timed(wideToo, 16), timed(wide, 16)};
    struct Case {
        const char* setting;
        std::vector<KernelRounds> candidates;
        KernelPick pick;
        const char* reason;
    };
    const Case cases[] = {
        {"wide", {}, {}, "(pinned at configure time, nothing timed; -DFIRBENCH_KERNEL=auto unpins)"},
        {"auto", {}, {}, "(auto: no group kernel runs here, nothing timed)"},
        {"auto",
         {KernelRounds{&wide, {}, 0}},
         {0, PickReason::onlyCandidate, 0, 0.0, 0.5, false},
         "(auto: the only group kernel this machine runs, nothing timed)"},
        {"auto",
         two,
         {1, PickReason::widestFastest, 0, -0.2, 0.0, false},
         "(auto: the widest, 25.0% faster than narrow)"},
        {"auto",
         two,
         {1, PickReason::withinBand, 0, 0.012, 0.5, true},
         "(auto: the widest; narrow was 1.2% faster, within the 1.5% band)"},
        {"auto",
         three,
         {1, PickReason::narrowerFaster, 1, 0.2, 1.0, false},
         "(auto: narrower than wide, 20.0% faster, beyond the 1.5% band)"},
        {"auto",
         sameWidth,
         {1, PickReason::narrowerFaster, 1, 0.2, 1.0, false},
         "(auto: as wide as wide, 20.0% faster, beyond the 1.5% band)"},
        {"auto",
         sameWidth,
         {1, PickReason::narrowerWinsPairs, 1, 0.04, 0.8125, true},
         "(auto: as wide as wide; rounds spreading over 5%, it won 13 of 16 paired rounds)"},
        {"auto",
         sameWidth,
         {2, PickReason::withinBand, 1, 0.012, 0.5, true},
         "(auto: the widest; wide-too was 1.2% faster, within the 1.5% band)"},
        {"auto",
         three,
         {2, PickReason::widestWinsPairs, 1, 0.04, 0.125, true},
         "(auto: the widest; rounds spreading over 5%, it won 14 of 16 paired rounds against middle)"},
        {"auto",
         three,
         {0, PickReason::narrowerWinsPairs, 0, 0.04, 0.8125, true},
         "(auto: narrower than wide; rounds spreading over 5%, it won 13 of 16 paired rounds)"},
        {"auto",
         two,
         {1, PickReason::widestWinsBest, 0, 0.3, 0.5, true, -0.2},
         "(auto: the widest; rounds spreading over 5%, narrow won 4 of 8 paired rounds, too few to tell, and the "
         "widest's best round was 25.0% faster, beyond the 3.0% band)"},
        {"auto",
         three,
         {1, PickReason::narrowerWinsBest, 1, -0.3, 0.5625, true, 0.125},
         "(auto: narrower than wide; rounds spreading over 5%, it won 9 of 16 paired rounds, too few to tell, but "
         "its best round was 12.5% faster, beyond the 3.0% band)"},
        {"auto",
         two,
         {1, PickReason::cannotTell, 0, 0.3, 0.5, true},
         "(auto: the widest; rounds spreading over 5%, narrow won 4 of 8 paired rounds, too few to tell)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(choiceReason(c.setting, c.candidates, c.pick), c.reason);
    }
}

TEST(ChoiceReason, TheCalibrationLineGivesRoundsAndTheirLength) {
    const std::vector<KernelRounds> twelve{timed(narrow, 12), timed(wide, 12)};
    const struct {
        std::vector<KernelRounds> candidates;
        const char* rounds;
    } cases[] = {{twelve, "12 rounds"}, {{}, "0 rounds"}};
    for (const auto& c : cases) {
        EXPECT_EQ(calibrationSummary(c.candidates),
                  std::string("calibration: ") + c.rounds +
                      " of 2 ms per kernel, interleaved; median and spread (between the quartiles, over the median) "
                      "of their ticks per second");
    }
}

// Rounds at a steady rate, for the medians.
KernelRounds at(const FilterKernel& kernel, double rate) {
    KernelRounds measured = timed(kernel, 3);
    for (int r = 0; r < 3; ++r) measured.ticksPerSecond[r] = rate;
    return measured;
}

TEST(ChoiceReason, AWidthOfSeveralKernelsNamesItsFastest) {
    const FilterKernel middleToo{"middle-too", 4, 96, nullptr, nullptr};
    const FilterKernel middleThree{"middle-three", 4, 48, nullptr, nullptr};
    struct Case {
        const char* name;
        std::vector<KernelRounds> candidates;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one kernel a width", {at(narrow, 50), at(middle, 80), at(wide, 100)}, {}},
        {"two of one width, the second faster",
         {at(narrow, 50), at(middle, 80), at(middleToo, 100), at(wide, 100)},
         {"4 lanes: middle-too fastest, 25.0% faster than middle"}},
        {"three of one width, a tie at the top: the first of them",
         {at(middle, 100), at(middleToo, 100), at(middleThree, 90), at(wide, 100)},
         {"4 lanes: middle fastest, 0.0% faster than middle-too"}},
        {"two widths of two, the widest last",
         {at(middle, 80), at(middleToo, 100), at(wideToo, 100), at(wide, 125)},
         {"4 lanes: middle-too fastest, 25.0% faster than middle",
          "8 lanes: wide fastest, 25.0% faster than wide-too"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(widthChoices(c.candidates), c.lines);
    }
}

// A kernel built in that cannot run stops firbench here; a name not built in
// stops it on every machine.
TEST(ChoiceReason, APinnedBuildSaysWhereFirbenchStops) {
    EXPECT_EQ(pinnedRefusal("avx2"),
              "firbench-kernels: this build is pinned to the avx2 kernel, which is not built into it: firbench stops "
              "at start-up");
    EXPECT_EQ(pinnedRefusal("reference"),
              "firbench-kernels: this build is pinned to the reference kernel, which this processor or operating "
              "system does not support: firbench stops at start-up here");
}

}  // namespace
}  // namespace firbench
