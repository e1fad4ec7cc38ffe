// The choice between the kernels of the registry.
#include "kernels.h"

#include <atomic>
#include <cstring>

#include "kernel_registry.h"

namespace firbench {

namespace {
// Null until a kernel is set or first asked for.
std::atomic<const FilterKernel*> active{nullptr};
}  // namespace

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
        if (kernelRuns(kernel, features)) widest = &kernel;
    }
    return widest;
}

const FilterKernel* chooseKernel(const char* pinned, const CpuFeatures& features) {
    if (std::strcmp(pinned, "auto") == 0) return widestRunning(features);
    const FilterKernel* kernel = findKernel(pinned);
    return kernel != nullptr && kernelRuns(*kernel, features) ? kernel : nullptr;
}

const char* pinnedKernelProblem(const char* pinned) {
    return findKernel(pinned) == nullptr ? "which is not built into it"
                                         : "which this processor or operating system does not support";
}

const FilterKernel* activeKernel() {
    const FilterKernel* kernel = active.load(std::memory_order_acquire);
    if (kernel != nullptr) return kernel;
    // Threads that ask first may each choose; the first to store wins, and
    // all of them return that one.
    const FilterKernel* chosen = widestRunning(detectCpuFeatures());
    return active.compare_exchange_strong(kernel, chosen, std::memory_order_acq_rel) ? chosen : kernel;
}

void setActiveKernel(const FilterKernel* kernel) { active.store(kernel, std::memory_order_release); }

}  // namespace firbench
