// The one list of the kernels built into this program, and the facts about
// each: its name, its lanes, its ticks per group, the feature it runs on and
// its entry. Each group kernel's file reads its own row from here (see
// kernelRow), so a kernel's shape is written in one place; CMake's list of
// kernels (firbench_add_kernel in src/CMakeLists.txt) is checked against
// this one by a test.
//
// A new kernel takes one row below, in its place by width, and the
// declaration of its entry beside the others. One kernel per width per
// architecture: the rows' lanes rise strictly (a static assertion below),
// so that "the widest" that the start-up choice keeps on a tie is one kernel.
// A kernel that not every compiler of its architecture can build (CHECK in
// its firbench_add_kernel call) has its row under FIRBENCH_KERNEL_NAME,
// which the build defines where it builds the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "cpu_features.h"
#include "kernel_contract.h"

namespace firbench {

// Each group kernel's entry, defined in the kernel's own file.
namespace sse2 {
GroupKernel filterGroups;
}
namespace avx {
GroupKernel filterGroups;
}
namespace avx512 {
GroupKernel filterGroups;
}
namespace neon {
GroupKernel filterGroups;
}
// The two-lane vector kernel, one source built once per instruction set.
namespace vsx {
GroupKernel filterGroups;
}
namespace zvector {
GroupKernel filterGroups;
}
namespace rvv {
GroupKernel filterGroups;
}

// The reference kernel first, then from the narrowest to the widest: the
// last group kernel that runs is the widest, the one the start-up choice
// keeps unless a narrower one is measurably faster.
// Name, lanes, ticks per group, the feature it needs, its entry.
inline constexpr FilterKernel kernelRegistry[] = {
    {"reference", 1, 1, nullptr, nullptr},
#if defined(FIRBENCH_X86_64)
    {"sse2", 2, 24, &CpuFeatures::sse2, sse2::filterGroups},
    {"avx", 4, 48, &CpuFeatures::avx, avx::filterGroups},
    {"avx512", 8, 192, &CpuFeatures::avx512f, avx512::filterGroups},
#endif
#if defined(FIRBENCH_AARCH64)
    {"neon", 2, 24, &CpuFeatures::neon, neon::filterGroups},
#endif
#if defined(FIRBENCH_PPC64LE)
    {"vsx", 2, 24, &CpuFeatures::vsx, vsx::filterGroups},
#endif
#if defined(FIRBENCH_S390X)
    {"zvector", 2, 24, &CpuFeatures::vx, zvector::filterGroups},
#endif
#if defined(FIRBENCH_RISCV64) && defined(FIRBENCH_KERNEL_RVV)
    // The shape at the vector extension's smallest length, 128 bits; the
    // kernel takes the machine's at run time (kernel_rvv.cpp).
    {"rvv", 2, 96, &CpuFeatures::rvv, rvv::filterGroups},
#endif
};

// The row of the kernel called `name`; not a constant expression (so a
// compile error) if there is none. Only evaluated at compile time, so a
// kernel's file that reads its row defines nothing more.
consteval const FilterKernel& kernelRow(std::string_view name) {
    for (const FilterKernel& kernel : kernelRegistry) {
        if (name == kernel.name) return kernel;
    }
    throw "no kernel of that name in the registry";
}

// The group kernels built in: as many as the calibration may have to time.
inline constexpr std::size_t groupKernelCount = std::size(kernelRegistry) - 1;

// What the start-up choice and the pass driver rely on.
static_assert(kernelRegistry[0].needs == nullptr && kernelRegistry[0].filterGroups == nullptr &&
                  kernelRegistry[0].lanes == 1 && kernelRegistry[0].groupTicks == 1,
              "the reference kernel comes first");
static_assert(
    [] {
        for (std::size_t i = 1; i < std::size(kernelRegistry); ++i) {
            const FilterKernel& kernel = kernelRegistry[i];
            if (kernel.needs == nullptr) return false;
            if (kernel.lanes <= kernelRegistry[i - 1].lanes) return false;
        }
        return true;
    }(),
    "after the reference kernel, group kernels, each needing a feature, from the narrowest to the widest");
static_assert(
    [] {
        for (const FilterKernel& kernel : kernelRegistry) {
            if (kernel.groupTicks % kernel.lanes != 0 || passTicks % kernel.groupTicks != 0) return false;
        }
        return true;
    }(),
    "a group must be whole registers of ticks, and a pass a whole number of every kernel's groups");

}  // namespace firbench
