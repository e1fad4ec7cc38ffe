// The peak probes: how many multiply-adds per second one thread can reach at
// each vector width when nothing but independent multiplies and adds, held
// in registers, stand in the way. They bound what a filter kernel of that
// width can do, since every kernel does one multiply and one add per tap and
// never fuses them.
//
// Each probe is an object of its own, compiled for its own instruction set
// from one source (peak_probe.cpp, whose loop is peak_chains.h) and
// registered by one line in harness/CMakeLists.txt; peakProbes() lists those
// this build has. The caller runs a probe only where the CPU and the
// operating system support it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "filter/cpu_features.h"

namespace firbench_bench {

struct PeakProbe {
    const char* name;   // its namespace, firbench_bench::peak_<name>
    const char* width;  // "scalar", "128-bit", ...: the kernels of that width are measured against it
    // What the machine must have to run it; nullptr: every machine of its
    // architecture.
    bool firbench::CpuFeatures::*feature;
    // Runs `rounds` rounds of its chains and returns the multiply-adds they
    // amount to: (multiplies + adds) / 2, times the lanes of its width.
    std::int64_t (*spin)(std::int64_t rounds);
};

// The probes of this build, narrowest first; empty where the architecture
// has none.
std::span<const PeakProbe> peakProbes();

// The probe of that width that this machine runs, or nullptr: of several,
// the last in the list (a variant with more registers, registered after the
// one every machine of its width runs).
const PeakProbe* runningProbe(std::string_view width, const firbench::CpuFeatures& features);

}  // namespace firbench_bench
