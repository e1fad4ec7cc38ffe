// firbench-kernels: lists the kernels built into this build of firbench,
// whether this machine runs each, and which one firbench uses.
//
// Exit status: 0 firbench runs here; 1 the list could not be written; 3
// this build is pinned to a kernel that this machine does not run, as
// firbench's own exit status says.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filter/cpu_features.h"
#include "filter/kernels.h"

// The same setting as firbench's: the kernel the build is pinned to, or
// "auto".
#ifndef FIRBENCH_PINNED_KERNEL
#define FIRBENCH_PINNED_KERNEL "auto"
#endif

int main() {
    using namespace firbench;

    const CpuFeatures features = detectCpuFeatures();
    const bool automatic = std::strcmp(FIRBENCH_PINNED_KERNEL, "auto") == 0;
    const FilterKernel* used = chooseKernel(FIRBENCH_PINNED_KERNEL, features);

    std::printf("%-10s %5s  %s\n", "kernel", "lanes", "runs here");
    for (const FilterKernel& kernel : builtKernels()) {
        std::printf("%-10s %5d  %s\n", kernel.name, kernel.lanes, kernelRuns(kernel, features) ? "yes" : "no");
    }
    if (used != nullptr && automatic) {
        std::printf("firbench uses: %s (auto: the widest kernel this machine runs)\n", used->name);
    } else if (used != nullptr) {
        std::printf("firbench uses: %s (pinned at configure time; -DFIRBENCH_KERNEL=auto unpins)\n", used->name);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "firbench-kernels: could not write the list: %s\n", std::strerror(errno));
        return 1;
    }
    if (used == nullptr) {
        std::fprintf(stderr,
                     findKernel(FIRBENCH_PINNED_KERNEL) == nullptr
                         ? "firbench-kernels: this build is pinned to the %s kernel, which is not built into it: "
                           "firbench stops at start-up\n"
                         : "firbench-kernels: this build is pinned to the %s kernel, which this processor or "
                           "operating system does not support: firbench stops at start-up here\n",
                     FIRBENCH_PINNED_KERNEL);
        return 3;
    }
    return 0;
}
