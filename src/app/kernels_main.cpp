// firbench-kernels: lists the kernels built into this build of firbench,
// whether this machine runs each, the rates of the calibration that picks
// firbench's kernel (a calibration of its own, with firbench's settings),
// which kernel firbench uses and why, and what built them.
//
//   firbench-kernels                  the list
//   firbench-kernels --digest         one full call of the filter on a fresh
//                                     state with the kernel firbench uses, and
//                                     the digest of the state it leaves
//   firbench-kernels --digest --all   the same with every kernel this machine
//                                     runs
//
// The digest is the same on every machine, kernel and compiler: a build whose
// digest differs from the known one computes a different filter.
//
// Exit status: 0 firbench runs here (and the digests are the known one); 1
// the output could not be written; 2 unknown arguments; 3 this build is
// pinned to a kernel that is not built in or that this machine does not run,
// or (as for firbench) a 32-bit x86 build's processor lacks SSE2, as
// firbench's own exit status says; 4 a digest differs from the known one.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/build_info.h"
#include "filter/calibration.h"
#include "filter/cpu_features.h"
#include "filter/filter.h"
#include "filter/kernels.h"

// The same setting as firbench's: the kernel the build is pinned to, or
// "auto".
#ifndef FIRBENCH_PINNED_KERNEL
#define FIRBENCH_PINNED_KERNEL "auto"
#endif

// The digest every build must reach; a test build sets another one to see a
// differing digest reported.
#ifndef FIRBENCH_EXPECTED_DIGEST
#define FIRBENCH_EXPECTED_DIGEST firbench::oneCallDigest
#endif

namespace {

enum class Mode { list, digest, digestAll, usage };

Mode parseArguments(int argc, char** argv) {
    if (argc == 1) return Mode::list;
    bool digest = false, all = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--digest" && !digest) {
            digest = true;
        } else if (arg == "--all" && !all) {
            all = true;
        } else {
            return Mode::usage;
        }
    }
    if (!digest) return Mode::usage;
    return all ? Mode::digestAll : Mode::digest;
}

void printBuild() {
    const char* flags = FIRBENCH_BUILD_FLAGS;
    std::printf("built with: %s; flags: %s; commit: %s\n", FIRBENCH_BUILD_COMPILER, *flags ? flags : "(none)",
                FIRBENCH_BUILD_COMMIT);
}

bool outputFailed(const char* what) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return false;
    std::fprintf(stderr, "firbench-kernels: could not write the %s: %s\n", what, std::strerror(errno));
    return true;
}

// One full call with `kernel` on a fresh filter: prints the digest of the
// state it leaves, and whether that is the known one.
bool digestMatches(const firbench::FilterKernel& kernel) {
    const auto fresh = std::make_unique<firbench::FilterInstance>();
    firbench::advanceWith(kernel, firbench::stateOf(*fresh), firbench::ticksPerRun);
    const std::uint64_t digest = firbench::stateDigest(firbench::stateOf(*fresh));
    std::printf("state digest after one call: %" PRIx64 " (%s kernel)\n", digest, kernel.name);
    std::fflush(stdout);
    const std::uint64_t expected = FIRBENCH_EXPECTED_DIGEST;
    if (digest == expected) return true;
    std::fprintf(stderr,
                 "firbench-kernels: the %s kernel leaves the state digest %" PRIx64 " after one call, not %" PRIx64
                 ": this build does not compute the same filter as every other\n",
                 kernel.name, digest, expected);
    return false;
}

// firbench stops at start-up where the kernel its build is pinned to cannot
// run; so does this program.
int pinnedKernelMissing() {
    const bool builtIn = firbench::findKernel(FIRBENCH_PINNED_KERNEL) != nullptr;
    std::fprintf(stderr, "firbench-kernels: this build is pinned to the %s kernel, %s: firbench stops at start-up%s\n",
                 FIRBENCH_PINNED_KERNEL, firbench::pinnedKernelProblem(FIRBENCH_PINNED_KERNEL), builtIn ? " here" : "");
    return 3;
}

// --digest: the kernel firbench uses; with all, every kernel that runs here.
int printDigests(bool all, const firbench::FilterKernel* used, const firbench::CpuFeatures& features) {
    if (used == nullptr && !all) return pinnedKernelMissing();
    bool same = true;
    for (const firbench::FilterKernel& kernel : firbench::builtKernels()) {
        const bool wanted = all ? firbench::kernelRuns(kernel, features) : &kernel == used;
        if (wanted && !digestMatches(kernel)) same = false;
    }
    printBuild();
    if (outputFailed("digests")) return 1;
    return same ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace firbench;

    const Mode mode = parseArguments(argc, argv);
    if (mode == Mode::usage) {
        std::fprintf(stderr, "usage: firbench-kernels [--digest [--all]]\n");
        return 2;
    }
    const CpuFeatures features = detectCpuFeatures();
    const bool automatic = std::strcmp(FIRBENCH_PINNED_KERNEL, "auto") == 0;
    const FilterKernel* used = chooseKernel(FIRBENCH_PINNED_KERNEL, features);
    if (mode != Mode::list) return printDigests(mode == Mode::digestAll, used, features);

    // With auto, the kernel firbench uses is the one its calibration picks:
    // the list shows a calibration of this program's own.
    Calibration calibration;
    if (automatic) {
        calibrate(features, calibration);
        used = pickedKernel(calibration, features);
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
    printBuild();
    if (outputFailed("list")) return 1;
    if (used == nullptr) return pinnedKernelMissing();
    return 0;
}
