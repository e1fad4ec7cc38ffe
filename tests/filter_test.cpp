// The kernel against an independent model of the filter: y(g) is the sum,
// in tap order from +0.0, of h[t] times the sample of global tick g - t,
// where the sample of a tick is its index within its own call.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "filter/filter.h"
#include "test_support.h"

namespace firbench {
namespace {

// The sample that global tick g (counted from process start) fed in, when
// every call advanced callTicks ticks.
double modelSample(std::int64_t g, std::int64_t callTicks) {
    return g < 0 ? initialState.ringValue : static_cast<double>(g % callTicks);
}

double modelOutput(std::int64_t g, std::int64_t callTicks) {
    double sum = 0.0;
    for (int t = 0; t < tapCount; ++t) sum += modelSample(g - t, callTicks) * filterCoefficients[t];
    return sum;
}

// Checks every output the ring still holds, and the sample ring, against the
// model after `calls` calls of callTicks ticks from the fresh state.
void expectStateMatchesModel(int calls, std::int64_t callTicks) {
    const std::int64_t ticks = calls * callTicks;
    ASSERT_EQ(tickCount, ticks);
    ASSERT_EQ(operationCount, ticks * tapCount);
    ASSERT_EQ(historyWritePos, ((initialState.historyWritePos - ticks) % historySize + historySize) % historySize);
    ASSERT_EQ(outputPos, (initialState.outputPos + ticks) % outputSize);

    const std::int64_t held = ticks < outputSize ? ticks : outputSize;
    for (std::int64_t g = ticks - held; g < ticks; ++g) {
        const double expected = modelOutput(g, callTicks);
        ASSERT_EQ(bitsOf(outputHistory[g % outputSize]), bitsOf(expected)) << "tick " << g;
    }
    for (int t = 0; t < tapCount; ++t) {
        const double expected = modelSample(ticks - 1 - t, callTicks);
        ASSERT_EQ(bitsOf(sampleHistory[(historyWritePos + 1 + t) & historyMask]), bitsOf(expected)) << "tap " << t;
    }
}

TEST(Filter, CoefficientsSumToTheGainAtZeroFrequency) {
    double sum = 0.0;
    for (double h : filterCoefficients) sum += h;
    EXPECT_NEAR(sum, 1.051672204, 1e-12);
    EXPECT_EQ(filterCoefficients[0], 0.00057906);
    EXPECT_EQ(filterCoefficients[81], 0.0135352);
    EXPECT_EQ(filterCoefficients[163], 0.00057906);
}

TEST(Filter, FirstTicksOfAFreshFilter) {
    resetFilterState();
    advanceFilter(3);
    EXPECT_EQ(bitsOf(outputHistory[0]), bitsOf(0.0));  // +0.0, not -0.0
    EXPECT_EQ(bitsOf(outputHistory[1]), bitsOf(filterCoefficients[0]));
    EXPECT_EQ(bitsOf(outputHistory[2]), bitsOf(2.0 * 0.00057906 + 0.000209315));
    // The first sample went to slot 4095, the next ones downward from it.
    EXPECT_EQ(sampleHistory[4095], 0.0);
    EXPECT_EQ(sampleHistory[4094], 1.0);
    EXPECT_EQ(sampleHistory[4093], 2.0);
    EXPECT_EQ(historyWritePos, 4092);
    EXPECT_EQ(outputPos, 3);
}

TEST(Filter, ShortCallsMatchTheModelThroughRingWraps) {
    // 5000 ticks wrap the sample ring; three calls restart the ramp twice
    // while the history continues.
    resetFilterState();
    for (int call = 0; call < 3; ++call) advanceFilter(5000);
    expectStateMatchesModel(3, 5000);
}

TEST(Filter, FollowsTheLinearPhaseLineFromTick163On) {
    resetFilterState();
    advanceFilter(2000);
    for (int k : {163, 164, 1000, 1999}) {
        const double line = (k - 81.5) * 1.051672204;
        EXPECT_NEAR(outputHistory[k], line, 1e-12 * k) << "tick " << k;
    }
    EXPECT_NEAR(outputHistory[163], 85.7113, 1e-4);
}

TEST(Filter, PositionsWrapAtTheEndsOfTheRings) {
    struct Case {
        std::int32_t writePos, outPos, nextWritePos, nextOutPos;
    };
    for (const Case& c : {Case{0, 65535, 4095, 0}, Case{1, 65534, 0, 65535}, Case{4095, 0, 4094, 1}}) {
        resetFilterState();
        historyWritePos = c.writePos;
        outputPos = c.outPos;
        sampleHistory[c.writePos] = -1.0;
        advanceFilter(1);
        EXPECT_EQ(historyWritePos, c.nextWritePos);
        EXPECT_EQ(outputPos, c.nextOutPos);
        EXPECT_EQ(sampleHistory[c.writePos], 0.0);
        // The first tap reads the slot just written.
        EXPECT_EQ(bitsOf(outputHistory[c.outPos]), bitsOf(0.0));
    }
}

TEST(Filter, OneFullRunAndASecondOneContinuingIt) {
    resetFilterState();
    runFilter();
    EXPECT_EQ(tickCount, 60'000'000);
    EXPECT_EQ(operationCount, 9'840'000'000);
    EXPECT_EQ(historyWritePos, 2303);
    EXPECT_EQ(outputPos, 34560);
    expectStateMatchesModel(1, ticksPerRun);

    runFilter();
    EXPECT_EQ(historyWritePos, 511);
    EXPECT_EQ(outputPos, 3584);
    expectStateMatchesModel(2, ticksPerRun);
}

}  // namespace
}  // namespace firbench
