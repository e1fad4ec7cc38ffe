// The peak probes as the tests can see them, on every target and under qemu:
// what they count, not how fast they run (the harness times them).
#include <gtest/gtest.h>

#include <string_view>

#include "filter/cpu_features.h"
#include "peak.h"

namespace firbench_bench {
namespace {

const PeakProbe* probeNamed(std::string_view name) {
    for (const PeakProbe& probe : peakProbes()) {
        if (name == probe.name) return &probe;
    }
    return nullptr;
}

// The sve kernel takes the machine's vector length, so its probe must too:
// the 128-bit probe where SVE runs counts the machine's lanes, which the
// NEON probe's 128-bit registers hold a part of (a quarter at 512 bits).
TEST(PeakProbes, The128BitProbeCountsTheLanesOfTheMachinesSveRegisters) {
    const PeakProbe* sve = probeNamed("sve");
    const PeakProbe* neon = probeNamed("neon");
    if (sve == nullptr) GTEST_SKIP() << "this build has no SVE probe";
    ASSERT_NE(neon, nullptr);
    const firbench::CpuFeatures features = firbench::detectCpuFeatures();
    if (!features.sve) {
        EXPECT_EQ(runningProbe("128-bit", features), neon) << "without SVE the 128-bit probe is NEON's";
        GTEST_SKIP() << "the OS reports no SVE here";
    }
    EXPECT_EQ(runningProbe("128-bit", features), sve);
    ASSERT_GE(features.sveVectorBytes, 16);
    for (const std::int64_t rounds : {1, 3}) {
        EXPECT_EQ(sve->spin(rounds), neon->spin(rounds) * features.sveVectorBytes / 16)
            << rounds << " rounds at " << 8 * features.sveVectorBytes << " bits";
    }
}

}  // namespace
}  // namespace firbench_bench
