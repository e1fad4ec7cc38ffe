// The kernels of the registry, and which of them this machine runs.
#include "kernels.h"

#include <cstring>

#include "kernel_registry.h"

namespace firbench {

std::span<const FilterKernel> builtKernels() { return kernelRegistry; }

const FilterKernel& referenceKernel() { return kernelRegistry[0]; }

const FilterKernel* findKernel(const char* name) {
    for (const FilterKernel& kernel : kernelRegistry) {
        if (std::strcmp(kernel.name, name) == 0) return &kernel;
    }
    return nullptr;
}

bool kernelRuns(const FilterKernel& kernel, const CpuFeatures& features) {
    return kernel.needs == nullptr || features.*kernel.needs;
}

const FilterKernel* widestRunning(const CpuFeatures& features) {
    const FilterKernel* widest = &referenceKernel();
    for (const FilterKernel& kernel : kernelRegistry) {
        if (kernelRuns(kernel, features) && kernel.lanes > widest->lanes) widest = &kernel;
    }
    return widest;
}

const FilterKernel* runningKernel(const char* name, const CpuFeatures& features) {
    const FilterKernel* kernel = findKernel(name);
    return kernel != nullptr && kernelRuns(*kernel, features) ? kernel : nullptr;
}

std::string kernelNote(const FilterKernel& kernel, const CpuFeatures& features) {
    if (!kernel.lengthAgnostic) return "";
    if (kernel.needs == &CpuFeatures::sve) {
        if (!features.sve) return "not run here: the OS reports no SVE (no HWCAP_SVE in AT_HWCAP)";
        return "vector registers of " + std::to_string(8 * features.sveVectorBytes) + " bits here (" +
               std::to_string(features.sveVectorBytes / 8) + " doubles)";
    }
    if (kernel.needs != &CpuFeatures::rvv) return "";
    if (!features.rvv) return "not run here: the OS reports no vector extension (no V in AT_HWCAP)";
    const std::string bytes = std::to_string(features.rvvVectorBytes);
    return "vector registers of " + std::to_string(8 * features.rvvVectorBytes) + " bits here (vlenb " + bytes + ")";
}

const char* pinnedKernelProblem(const char* pinned) {
    return findKernel(pinned) == nullptr ? "which is not built into it"
                                         : "which this processor or operating system does not support";
}

}  // namespace firbench
