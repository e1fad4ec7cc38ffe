// firbench-kernels: lists the kernels built into this build of firbench,
// whether this machine runs each, the rates of the calibration that picks
// firbench's kernel (a calibration of its own, with firbench's settings), and
// which kernel firbench uses and why.
//
// Exit status: 0 firbench runs here; 1 the list could not be written; 3
// this build is pinned to a kernel that this machine does not run, as
// firbench's own exit status says.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filter/calibration.h"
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
    Calibration calibration;
    if (automatic) {
        calibrate(features, calibration);
        if (calibration.count > 0) used = calibration.candidates[calibration.pick.chosen].kernel;
    }
    const auto roundsOf = [&calibration](const FilterKernel* kernel) -> const KernelRounds* {
        for (std::size_t i = 0; i < calibration.count; ++i) {
            if (calibration.candidates[i].kernel == kernel && calibration.candidates[i].rounds > 0)
                return &calibration.candidates[i];
        }
        return nullptr;
    };

    std::printf("%-10s %5s  %-9s  %9s  %6s\n", "kernel", "lanes", "runs here", "Mticks/s", "spread");
    for (const FilterKernel& kernel : builtKernels()) {
        std::printf("%-10s %5d  %-9s", kernel.name, kernel.lanes, kernelRuns(kernel, features) ? "yes" : "no");
        if (const KernelRounds* rounds = roundsOf(&kernel)) {
            const RoundStats stats = roundStats(*rounds);
            std::printf("  %9.2f  %5.1f%%\n", stats.median / 1e6, 100 * stats.spread);
        } else {
            std::printf("  %9s  %6s\n", "-", "-");
        }
    }
    if (automatic && calibration.count > 1) {
        std::printf(
            "calibration: %d rounds of %.0f ms per kernel, interleaved; median and spread (between the quartiles, "
            "over the median) of their ticks per second\n",
            calibration.candidates[0].rounds, calibrationRoundSeconds * 1e3);
    }
    if (used != nullptr && automatic) {
        const KernelPick& pick = calibration.pick;
        const char* widest = calibration.count > 0 ? calibration.candidates[calibration.count - 1].kernel->name : "";
        const char* rival = calibration.count > 0 ? calibration.candidates[pick.rival].kernel->name : "";
        const double gain = 100 * pick.gain, margin = 100 * calibrationMargin;
        std::printf("firbench uses: %s (auto: ", used->name);
        if (calibration.count == 0) {
            std::printf("no group kernel runs here, nothing timed)\n");
        } else if (pick.reason == PickReason::onlyCandidate) {
            std::printf("the only group kernel this machine runs, nothing timed)\n");
        } else if (pick.reason == PickReason::widestFastest) {
            std::printf("the widest, %.1f%% faster than %s)\n", 100 * (1 / (1 + pick.gain) - 1), rival);
        } else if (pick.reason == PickReason::withinMargin) {
            std::printf("the widest; %s was %.1f%% faster, within the %.0f%% margin)\n", rival, gain, margin);
        } else if (pick.reason == PickReason::noisyRounds) {
            std::printf("the widest; %s looked %.1f%% faster, but rounds spreading over %.0f%% cannot tell)\n", rival,
                        gain, 100 * calibrationNoiseLimit);
        } else {
            std::printf("narrower than %s, %.1f%% faster, beyond the %.0f%% margin)\n", widest, gain, margin);
        }
    } else if (used != nullptr) {
        std::printf("firbench uses: %s (pinned at configure time, nothing timed; -DFIRBENCH_KERNEL=auto unpins)\n",
                    used->name);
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
