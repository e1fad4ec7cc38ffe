// The checks of a run's result: the self-check that recomputes the outputs
// the ring holds, the state digest, and the reset that starts a filter anew.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iostream>
#include <memory>

#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_support.h"

namespace firbench {
namespace {

TEST(Kernels, OneFullCallWithTheChosenKernelMatchesTheReferenceKernel) {
    // The reference kernel on a fresh filter of its own gives the digest that
    // firbench-kernels --digest checks every build against.
    const auto fresh = std::make_unique<FilterInstance>();
    advanceWith(referenceKernel(), stateOf(*fresh), ticksPerRun);
    EXPECT_EQ(stateDigest(stateOf(*fresh)), oneCallDigest)
        << std::hex << stateDigest(stateOf(*fresh)) << " instead of " << oneCallDigest;
    resetFilterState();
    runFilter();
    expectSameState(stateOf(*fresh), programState());
    // One figure for the whole state, to compare across targets and compilers.
    std::cout << "state digest after one call: " << std::hex << stateDigest(programState()) << std::dec << " ("
              << activeKernel()->name << " kernel)\n";
}

TEST(SelfCheck, PassesACorrectRunAndNamesTheFirstCorruptedTick) {
    struct Case {
        std::int32_t callTicks, corruptedTick;
    };
    // A call of 100,000 ticks leaves ticks 34464 .. 99999 in the ring; a call
    // of 1002 ticks leaves all of them, and ticks from 163 on are checked; a
    // call of the ring and the taps, 65,700 ticks, leaves ticks 164 .. 65699.
    for (const Case c : {Case{100'000, 34'464}, Case{100'000, 70'000}, Case{100'000, 99'999}, Case{1002, 163},
                         Case{1002, 1001}, Case{outputSize + tapCount, tapCount}}) {
        SCOPED_TRACE(c.corruptedTick);
        resetFilterState();
        advanceFilter(c.callTicks);
        EXPECT_EQ(firstWrongOutput(programState(), c.callTicks), -1);

        double& slot = outputHistory[c.corruptedTick % outputSize];
        const double saved = slot;
        slot = std::bit_cast<double>(bitsOf(saved) ^ 1u);  // the lowest bit of the mantissa
        EXPECT_EQ(firstWrongOutput(programState(), c.callTicks), c.corruptedTick);
        slot = saved;
        EXPECT_EQ(firstWrongOutput(programState(), c.callTicks), -1);
    }
}

// A reset leaves nothing of the calls before it: after a reset and a short
// call, the whole state is that of a fresh filter after the same call.
TEST(SelfCheck, AResetFilterEndsAsAFreshOne) {
    resetFilterState();
    advanceFilter(70'001);
    resetFilterState();
    advanceFilter(10);
    const auto fresh = std::make_unique<FilterInstance>();
    advanceWith(*activeKernel(), stateOf(*fresh), 10);
    expectSameState(stateOf(*fresh), programState());
}

}  // namespace
}  // namespace firbench
