// The cores whose floating-point pipes we know: for each, how many no-FMA
// multiply-adds per cycle one core can issue at each vector width, from the
// number of multiply and add pipes and their width. The harness names the
// core it ran on and these limits in its JSON, and the report compares the
// peak probes' rates per measured cycle with them: a probe below its limit
// ran on a core that was shared or throttled.
//
// A core is known by its CPUID vendor, family and model range on x86-64, by
// the implementer and part number of its MIDR on Arm. Only what the vendors'
// optimisation guides state, or a measurement here confirmed, is in the
// table; a width it does not state is 0, unknown.
#pragma once

#include <span>
#include <string_view>

namespace firbench {

struct CycleLimits {
    // Multiply-adds per cycle (a multiply and an add each) at each width.
    double scalar = 0, bits128 = 0, bits256 = 0, bits512 = 0;
};

struct KnownCore {
    const char* name;                // "AMD Zen 4"
    const char* vendor;              // the CPUID vendor string, or "arm" for a MIDR
    unsigned family;                 // the CPUID family, or the MIDR implementer
    unsigned firstModel, lastModel;  // CPUID models, or MIDR part numbers, inclusive
    CycleLimits limits;
};

// The whole table.
std::span<const KnownCore> knownCores();

// The table's entry for an x86-64 processor, or nullptr.
const KnownCore* knownX86Core(std::string_view vendor, unsigned family, unsigned model);

// The table's entry for an Arm core, from its MIDR's implementer and part
// number (as /proc/cpuinfo gives them: "CPU implementer : 0x41", "CPU part :
// 0xd0c"), or nullptr.
const KnownCore* knownArmCore(unsigned implementer, unsigned part);

// The limit at a width the harness names ("scalar", "128-bit", "256-bit",
// "512-bit"); 0 where the table does not know it or the width is another.
double cycleLimit(const CycleLimits& limits, std::string_view width);

}  // namespace firbench
