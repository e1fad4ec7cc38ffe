// One pass of one kernel on a fresh filter, for the instruction budgets
// (.ci/check-instruction-budget counts it under callgrind): the first pass of
// a call, the one a call from a finite history takes on the kernel's plain
// path, or, with "nonfinite", from a history that holds a NaN within reach
// of the taps, which a kernel with masks takes on its masked path.
//
//   firbench_one_pass KERNEL finite|nonfinite
//
// KERNEL is a kernel of the registry or one for the tests alone. Exit
// status: 0 the pass ran; 2 an unknown kernel or state; 77 this machine (or
// the emulator it runs under) lacks the kernel's instructions.
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_kernels.h"

namespace {

using namespace firbench;

std::vector<FilterKernel> knownKernels() {
    std::vector<FilterKernel> kernels(builtKernels().begin(), builtKernels().end());
    addTestKernels(kernels);
    return kernels;
}

}  // namespace

int main(int argc, char** argv) {
    const bool finite = argc == 3 && std::strcmp(argv[2], "finite") == 0;
    if (argc != 3 || (!finite && std::strcmp(argv[2], "nonfinite") != 0)) {
        std::fputs("usage: firbench_one_pass KERNEL finite|nonfinite\n", stderr);
        return 2;
    }
    for (const FilterKernel& kernel : knownKernels()) {
        if (std::strcmp(kernel.name, argv[1]) != 0) continue;
        if (!kernelRuns(kernel, detectCpuFeatures())) {
            std::printf("this machine lacks the %s kernel's instructions\n", kernel.name);
            return 77;
        }
        const auto filter = std::make_unique<FilterInstance>();
        if (!finite) {
            // The oldest sample the first tick's last tap reads.
            filter->sampleHistory[(filter->historyWritePos + tapCount - 1) & historyMask] =
                std::numeric_limits<double>::quiet_NaN();
        }
        advanceWith(kernel, stateOf(*filter), passTicks);
        std::printf("%s: one pass of %d ticks from a %s history, state digest %016llx\n", kernel.name, passTicks,
                    finite ? "finite" : "non-finite", static_cast<unsigned long long>(stateDigest(stateOf(*filter))));
        return 0;
    }
    std::fprintf(stderr, "firbench_one_pass: no kernel called %s\n", argv[1]);
    return 2;
}
