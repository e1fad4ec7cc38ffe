// firbench: times one run of the FIR filter and prints the two-line report.
//
// Exit status: 0 the report was written and the self-check passed; 1 the
// report could not be written; 2 the self-check found an output that differs
// from plain IEEE double arithmetic; 3 the kernel this build is pinned to
// does not run on this machine, or a 32-bit x86 build's processor lacks
// SSE2 (filter/sse2_check_i686.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filter/calibration.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "report.h"

// The kernel the build is pinned to, or "auto" for the one a calibration
// before the timed run picks.
#ifndef FIRBENCH_PINNED_KERNEL
#define FIRBENCH_PINNED_KERNEL "auto"
#endif

int main() {
    using namespace firbench;

    // The one choice of kernel, made here once before the clock starts and
    // handed to runFilter, which chooses none of its own.
    const FilterKernel* kernel = startUpKernel(FIRBENCH_PINNED_KERNEL, detectCpuFeatures());
    if (kernel == nullptr) {
        std::fprintf(stderr, "firbench: this build is pinned to the %s kernel, %s\n", FIRBENCH_PINNED_KERNEL,
                     pinnedKernelProblem(FIRBENCH_PINNED_KERNEL));
        return 3;
    }
    setActiveKernel(kernel);

    const std::int32_t start = clockMilliseconds();
    runFilter();
    const std::int32_t end = clockMilliseconds();

    char report[reportCapacity];
    const std::size_t length = formatReport(report, tickCount, operationCount, elapsedSeconds(start, end));
    if (!writeAll(stdout, report, length)) {
        std::fprintf(stderr, "firbench: could not write the report: %s\n", std::strerror(errno));
        return 1;
    }

    // Outside the timing: a miscompiled kernel or an unstable machine shows
    // here as an output that plain arithmetic does not reproduce.
    const std::int32_t wrongTick = firstWrongOutput(programState(), ticksPerRun);
    if (wrongTick >= 0) {
        std::fprintf(stderr,
                     "firbench: self-check failed: the output of tick %d differs from plain IEEE double "
                     "arithmetic (%s kernel)\n",
                     static_cast<int>(wrongTick), activeKernel()->name);
        return 2;
    }
    return 0;
}
