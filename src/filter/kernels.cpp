// The one list of kernels, and the choice between them.
#include "kernels.h"

#include <algorithm>
#include <cstring>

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

namespace {

// Name, lanes, ticks per group, the feature it needs, its entry.
constexpr FilterKernel kernels[] = {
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
};

static_assert(std::all_of(std::begin(kernels), std::end(kernels),
                          [](const FilterKernel& k) { return passTicks % k.groupTicks == 0; }),
              "a pass must be a whole number of every kernel's groups");

const FilterKernel* active = nullptr;

}  // namespace

std::span<const FilterKernel> builtKernels() { return kernels; }

const FilterKernel& referenceKernel() { return kernels[0]; }

bool kernelRuns(const FilterKernel& kernel, const CpuFeatures& features) {
    return kernel.needs == nullptr || features.*kernel.needs;
}

const FilterKernel* chooseKernel(const char* pinned, const CpuFeatures& features) {
    const bool automatic = std::strcmp(pinned, "auto") == 0;
    const FilterKernel* chosen = nullptr;
    for (const FilterKernel& kernel : kernels) {
        if (automatic ? kernelRuns(kernel, features) : std::strcmp(kernel.name, pinned) == 0) chosen = &kernel;
    }
    if (chosen != nullptr && !kernelRuns(*chosen, features)) return nullptr;
    return chosen;
}

const FilterKernel* activeKernel() {
    if (active == nullptr) active = chooseKernel("auto", detectCpuFeatures());
    return active;
}

void setActiveKernel(const FilterKernel* kernel) { active = kernel; }

}  // namespace firbench
