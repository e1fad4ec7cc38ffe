// firbench-kernels: lists the kernels built into this build of firbench,
// whether this machine runs each, which one firbench uses, and what built
// them.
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
// as firbench's own exit status says; 4 a digest differs from the known one.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/build_info.h"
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
    std::fprintf(stderr,
                 firbench::findKernel(FIRBENCH_PINNED_KERNEL) == nullptr
                     ? "firbench-kernels: this build is pinned to the %s kernel, which is not built into it: "
                       "firbench stops at start-up\n"
                     : "firbench-kernels: this build is pinned to the %s kernel, which this processor or "
                       "operating system does not support: firbench stops at start-up here\n",
                 FIRBENCH_PINNED_KERNEL);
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

    std::printf("%-10s %5s  %s\n", "kernel", "lanes", "runs here");
    for (const FilterKernel& kernel : builtKernels()) {
        std::printf("%-10s %5d  %s\n", kernel.name, kernel.lanes, kernelRuns(kernel, features) ? "yes" : "no");
    }
    if (used != nullptr && automatic) {
        std::printf("firbench uses: %s (auto: the widest kernel this machine runs)\n", used->name);
    } else if (used != nullptr) {
        std::printf("firbench uses: %s (pinned at configure time; -DFIRBENCH_KERNEL=auto unpins)\n", used->name);
    }
    printBuild();
    if (outputFailed("list")) return 1;
    if (used == nullptr) return pinnedKernelMissing();
    return 0;
}
