// The table of known cores: the lookups by CPUID and by MIDR, and the
// table's own consistency (no model named twice, no limit that a wider
// vector could not give).
#include <gtest/gtest.h>

#include <string>

#include "known_cores.h"

namespace firbench {
namespace {

TEST(KnownCores, LookUpByCpuidAndByMidr) {
    struct Case {
        const char* name;
        const KnownCore* found;
        const char* core;  // nullptr: not in the table
        CycleLimits limits;
    };
    const Case cases[] = {
        // The build machine, and the Zen 4 whose 512-bit operations take two
        // 256-bit halves: the same per-cycle limit at 256 and 512 bits.
        {"Zen 5 EPYC", knownX86Core("AuthenticAMD", 26, 2), "AMD Zen 5 (EPYC 9005)", {2, 4, 8, 16}},
        {"Zen 4 EPYC", knownX86Core("AuthenticAMD", 25, 17), "AMD Zen 4", {2, 4, 8, 8}},
        {"Zen 3 Ryzen", knownX86Core("AuthenticAMD", 25, 0x21), "AMD Zen 3", {2, 4, 8, 0}},
        {"Zen EPYC", knownX86Core("AuthenticAMD", 23, 1), "AMD Zen or Zen+", {2, 4, 4, 0}},
        {"Zen 2 EPYC", knownX86Core("AuthenticAMD", 23, 0x31), "AMD Zen 2", {2, 4, 8, 0}},
        {"Skylake-SP: 512 bits depend on the part",
         knownX86Core("GenuineIntel", 6, 85),
         "Intel Skylake-SP or Cascade Lake",
         {1, 2, 4, 0}},
        {"Neoverse N1", knownArmCore(0x41, 0xd0c), "Arm Neoverse N1", {1, 2, 0, 0}},
        // Models between the ranges, another vendor's numbers, a part of
        // another implementer: unknown, never a neighbour's limits.
        {"family 25 model 0x30", knownX86Core("AuthenticAMD", 25, 0x30), nullptr, {}},
        {"family 26 model 0x24", knownX86Core("AuthenticAMD", 26, 0x24), nullptr, {}},
        {"Intel numbers, AMD's vendor", knownX86Core("AuthenticAMD", 6, 85), nullptr, {}},
        {"AMD numbers, Intel's vendor", knownX86Core("GenuineIntel", 25, 17), nullptr, {}},
        {"an Arm entry by CPUID", knownX86Core("arm", 0x41, 0xd0c), nullptr, {}},
        {"N1's part number, another implementer", knownArmCore(0x51, 0xd0c), nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.core == nullptr) {
            EXPECT_EQ(c.found, nullptr) << c.found->name;
            continue;
        }
        ASSERT_NE(c.found, nullptr);
        EXPECT_EQ(std::string(c.found->name), c.core);
        EXPECT_EQ(cycleLimit(c.found->limits, "scalar"), c.limits.scalar);
        EXPECT_EQ(cycleLimit(c.found->limits, "128-bit"), c.limits.bits128);
        EXPECT_EQ(cycleLimit(c.found->limits, "256-bit"), c.limits.bits256);
        EXPECT_EQ(cycleLimit(c.found->limits, "512-bit"), c.limits.bits512);
        EXPECT_EQ(cycleLimit(c.found->limits, "64-bit"), 0);
    }
}

// A doubling of the width at most doubles what a core does per cycle, and
// never lowers it; every known core has a scalar limit; no model or part
// belongs to two entries.
TEST(KnownCores, EveryEntryIsConsistent) {
    const auto entries = knownCores();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const KnownCore& core = entries[i];
        SCOPED_TRACE(core.name);
        EXPECT_LE(core.firstModel, core.lastModel);
        const double byWidth[] = {core.limits.scalar, core.limits.bits128, core.limits.bits256, core.limits.bits512};
        EXPECT_GT(byWidth[0], 0);
        for (int w = 1; w < 4 && byWidth[w] > 0; ++w) {
            EXPECT_GE(byWidth[w], byWidth[w - 1]) << "width " << w;
            EXPECT_LE(byWidth[w], 2 * byWidth[w - 1]) << "width " << w;
        }
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const KnownCore& other = entries[j];
            const bool same = std::string(core.vendor) == other.vendor && core.family == other.family;
            EXPECT_FALSE(same && core.firstModel <= other.lastModel && other.firstModel <= core.lastModel)
                << "overlaps " << other.name;
        }
    }
}

}  // namespace
}  // namespace firbench
