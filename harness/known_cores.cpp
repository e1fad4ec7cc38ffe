// The table of known cores (known_cores.h). Each limit is the multiplies and
// adds the core can start per cycle, paired: with m multiply pipes and a add
// pipes of one kind each (AMD) it is min(m, a) times the lanes a pipe holds;
// where one set of pipes does both (Intel, Arm), half their number. A
// vector wider than a pipe takes two of its slots.
#include "known_cores.h"

namespace firbench {

namespace {

// AMD since Zen: two multiply (FMA) pipes and two add pipes, 128 bits wide
// on Zen and Zen+, 256 bits from Zen 2 on; Zen 4 runs a 512-bit operation as
// two 256-bit halves, Zen 5 in one 512-bit pipe (measured on family 26 model
// 2: the 512-bit probe at 16 per cycle, the 256-bit at 8). Intel from Haswell
// to Ice Lake: two pipes that multiply, of which Haswell and Broadwell add in
// one and later cores in both; whether a Xeon of those has a second 512-bit
// unit depends on the part, so the table leaves 512 bits unknown. Arm
// Neoverse N1 and Cortex-A76: two 128-bit pipes that each multiply and add.
constexpr CycleLimits zen{2, 4, 4, 0}, zen2{2, 4, 8, 0}, zen4{2, 4, 8, 8}, zen5{2, 4, 8, 16};
constexpr CycleLimits intel{1, 2, 4, 0}, neoverseN1{1, 2, 0, 0};

constexpr KnownCore cores[] = {
    {"AMD Zen or Zen+", "AuthenticAMD", 23, 0x00, 0x2f, zen},
    {"AMD Zen 2", "AuthenticAMD", 23, 0x30, 0xff, zen2},
    {"AMD Zen 3", "AuthenticAMD", 25, 0x00, 0x0f, zen2},
    {"AMD Zen 4", "AuthenticAMD", 25, 0x10, 0x1f, zen4},
    {"AMD Zen 3", "AuthenticAMD", 25, 0x20, 0x2f, zen2},
    {"AMD Zen 3+", "AuthenticAMD", 25, 0x40, 0x4f, zen2},
    {"AMD Zen 3", "AuthenticAMD", 25, 0x50, 0x5f, zen2},
    {"AMD Zen 4", "AuthenticAMD", 25, 0x60, 0x7f, zen4},
    {"AMD Zen 4", "AuthenticAMD", 25, 0xa0, 0xaf, zen4},
    {"AMD Zen 5 (EPYC 9005)", "AuthenticAMD", 26, 0x00, 0x0f, zen5},
    {"Intel Haswell", "GenuineIntel", 6, 0x3c, 0x3c, intel},
    {"Intel Haswell", "GenuineIntel", 6, 0x3f, 0x3f, intel},
    {"Intel Haswell", "GenuineIntel", 6, 0x45, 0x46, intel},
    {"Intel Broadwell", "GenuineIntel", 6, 0x3d, 0x3d, intel},
    {"Intel Broadwell", "GenuineIntel", 6, 0x47, 0x47, intel},
    {"Intel Broadwell", "GenuineIntel", 6, 0x4f, 0x4f, intel},
    {"Intel Broadwell", "GenuineIntel", 6, 0x56, 0x56, intel},
    {"Intel Skylake", "GenuineIntel", 6, 0x4e, 0x4e, intel},
    {"Intel Skylake-SP or Cascade Lake", "GenuineIntel", 6, 0x55, 0x55, intel},
    {"Intel Skylake", "GenuineIntel", 6, 0x5e, 0x5e, intel},
    {"Intel Ice Lake-SP", "GenuineIntel", 6, 0x6a, 0x6a, intel},
    {"Intel Ice Lake-D", "GenuineIntel", 6, 0x6c, 0x6c, intel},
    {"Intel Ice Lake", "GenuineIntel", 6, 0x7d, 0x7e, intel},
    {"Intel Tiger Lake", "GenuineIntel", 6, 0x8c, 0x8d, intel},
    {"Intel Kaby Lake or Coffee Lake", "GenuineIntel", 6, 0x8e, 0x8e, intel},
    {"Intel Kaby Lake or Coffee Lake", "GenuineIntel", 6, 0x9e, 0x9e, intel},
    {"Intel Comet Lake", "GenuineIntel", 6, 0xa5, 0xa6, intel},
    {"Intel Rocket Lake", "GenuineIntel", 6, 0xa7, 0xa7, intel},
    {"Arm Cortex-A76", "arm", 0x41, 0xd0b, 0xd0b, neoverseN1},
    {"Arm Neoverse N1", "arm", 0x41, 0xd0c, 0xd0c, neoverseN1},
};

const KnownCore* find(std::string_view vendor, unsigned family, unsigned model) {
    for (const KnownCore& core : cores) {
        if (core.vendor == vendor && core.family == family && core.firstModel <= model && model <= core.lastModel)
            return &core;
    }
    return nullptr;
}

}  // namespace

std::span<const KnownCore> knownCores() { return cores; }

const KnownCore* knownX86Core(std::string_view vendor, unsigned family, unsigned model) {
    return vendor == "arm" ? nullptr : find(vendor, family, model);
}

const KnownCore* knownArmCore(unsigned implementer, unsigned part) { return find("arm", implementer, part); }

double cycleLimit(const CycleLimits& limits, std::string_view width) {
    if (width == "scalar") return limits.scalar;
    if (width == "128-bit") return limits.bits128;
    if (width == "256-bit") return limits.bits256;
    if (width == "512-bit") return limits.bits512;
    return 0;
}

}  // namespace firbench
