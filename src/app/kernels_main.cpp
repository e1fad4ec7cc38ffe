// firbench-kernels: lists the kernels built into this build of firbench,
// whether this machine runs each, the rates of the calibration that picks
// firbench's kernel (a calibration of its own, by the same start-up choice as
// firbench's), the fastest of each width it timed several kernels of, which
// kernel firbench uses and why, and what built them.
//
//   firbench-kernels                  the list
//   firbench-kernels --digest         one full call of the filter on a fresh
//                                     state with the kernel the start-up
//                                     choice gives (firbench's, unless a busy
//                                     machine tips a close calibration), and
//                                     the digest of the state it leaves
//   firbench-kernels --digest --all   the same with every kernel this machine
//                                     runs
//   firbench-kernels --help           the usage, on standard output
//
// The digest is the same on every machine, kernel and compiler: a build whose
// digest differs from the known one computes a different filter.
//
// Exit status: 0 firbench runs here (and the digests are the known one); 1
// the output could not be written; 2 an argument it does not take; 3 this
// build is pinned to a kernel that is not built in or that this machine does
// not run, or (as for firbench) a 32-bit x86 build's processor lacks SSE2, as
// firbench's own exit status says; 4 a digest differs from the known one.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "app/build_info.h"
#include "app/choice_reason.h"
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

enum class Mode { list, digest, digestAll, help, refused };

const char* const usage = "usage: firbench-kernels [--digest [--all]]\n";

Mode refuse(const char* why, std::string_view arg) {
    std::fprintf(stderr, "firbench-kernels: %s '%.*s'\n%s", why, static_cast<int>(arg.size()), arg.data(), usage);
    return Mode::refused;
}

Mode parseArguments(int argc, char** argv) {
    bool digest = false, all = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" && argc == 2) return Mode::help;
        if (arg != "--digest" && arg != "--all") return refuse("unknown argument", arg);
        bool& seen = arg == "--digest" ? digest : all;
        if (seen) return refuse("argument given twice:", arg);
        seen = true;
    }
    if (all && !digest) return refuse("--all only goes with --digest:", "--all");
    if (!digest) return Mode::list;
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
    const std::uint64_t digest = firbench::oneCallStateDigest(kernel);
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
    std::fprintf(stderr, "%s\n", firbench::pinnedRefusal(FIRBENCH_PINNED_KERNEL).c_str());
    return 3;
}

// --digest: the start-up choice's kernel; with all, every kernel that runs
// here.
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
    if (mode == Mode::refused) return 2;
    if (mode == Mode::help) {
        std::fputs(usage, stdout);
        return outputFailed("usage") ? 1 : 0;
    }
    const CpuFeatures features = detectCpuFeatures();
    if (mode == Mode::digestAll) return printDigests(true, nullptr, features);
    // The start-up choice firbench makes, with a calibration of this
    // program's own.
    Calibration calibration;
    const FilterKernel* used = startUpKernel(FIRBENCH_PINNED_KERNEL, features, &calibration);
    if (mode == Mode::digest) return printDigests(false, used, features);

    const auto roundsOf = [&calibration](const FilterKernel* kernel) -> const KernelRounds* {
        for (std::size_t i = 0; i < calibration.count; ++i) {
            if (calibration.candidates[i].kernel == kernel && calibration.candidates[i].rounds > 0)
                return &calibration.candidates[i];
        }
        return nullptr;
    };

    std::printf("%-12s %5s  %-9s  %9s  %6s\n", "kernel", "lanes", "runs here", "Mticks/s", "spread");
    for (const FilterKernel& kernel : builtKernels()) {
        std::printf("%-12s %5d  %-9s", kernel.name, kernel.lanes, kernelRuns(kernel, features) ? "yes" : "no");
        if (const KernelRounds* rounds = roundsOf(&kernel)) {
            const RoundStats stats = roundStats(*rounds);
            std::printf("  %9.2f  %5.1f%%\n", stats.median / 1e6, 100 * stats.spread);
        } else {
            std::printf("  %9s  %6s\n", "-", "-");
        }
    }
    for (const FilterKernel& kernel : builtKernels()) {
        const std::string note = kernelNote(kernel, features);
        if (!note.empty()) std::printf("%s: %s\n", kernel.name, note.c_str());
    }
    const std::span timed(calibration.candidates, calibration.count);
    if (calibration.count > 1) std::printf("%s\n", calibrationSummary(timed).c_str());
    for (const std::string& line : widthChoices(timed)) std::printf("%s\n", line.c_str());
    if (used != nullptr) {
        std::printf("firbench uses: %s %s\n", used->name,
                    choiceReason(FIRBENCH_PINNED_KERNEL, timed, calibration.pick).c_str());
    }
    printBuild();
    if (outputFailed("list")) return 1;
    if (used == nullptr) return pinnedKernelMissing();
    return 0;
}
