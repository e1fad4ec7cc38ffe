// firbench-kernels, the built companion, run as a user runs it: its list,
// its digests, its arguments and its failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "filter/calibration.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_support.h"

namespace firbench {
namespace {

// firbench-kernels lists every kernel of the registry in order, with its
// lanes, whether this machine runs it and, where the build chooses at
// start-up between more than one group kernel, the median and spread of each
// one's calibration rounds; then a note for each kernel of which the machine
// decides more (the rvv and sve kernels' vector length, or why they do not
// run);
// then the kernel firbench uses and what built it.
// A build pinned to a kernel the machine lacks names none and fails; a
// pinned build times nothing.
struct KernelsProgram {
    const char* name;
    const char* program;
    const char* setting;  // the build's FIRBENCH_KERNEL
};

const KernelsProgram kernelsPrograms[] = {
    {"this_build", FIRBENCH_KERNELS_PROGRAM, FIRBENCH_KERNEL_SETTING},
    {"pinned_to_avx2", FIRBENCH_KERNELS_PINNED_AVX2_PROGRAM, "avx2"},
#if defined(FIRBENCH_KERNELS_PINNED_AVX512_PROGRAM)
    {"pinned_to_avx512", FIRBENCH_KERNELS_PINNED_AVX512_PROGRAM, "avx512"},
#endif
#if defined(FIRBENCH_KERNELS_PINNED_SVE_PROGRAM)
    {"pinned_to_sve", FIRBENCH_KERNELS_PINNED_SVE_PROGRAM, "sve"},
#endif
};

class KernelsListing : public ::testing::TestWithParam<KernelsProgram> {};

TEST_P(KernelsListing, AgreesWithTheRegistryAndThisMachine) {
    const KernelsProgram& build = GetParam();
    const CpuFeatures features = detectCpuFeatures();
    const bool automatic = std::string(build.setting) == "auto";
    int candidates = 0;
    for (const FilterKernel& kernel : builtKernels())
        candidates += kernel.filterGroups != nullptr && kernelRuns(kernel, features);
    const bool timed = automatic && candidates > 1;

    const ProgramRun run = runProgram("", "", build.program);
    std::istringstream lines(run.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << run.out;
    EXPECT_EQ(line.rfind("kernel", 0), 0u) << line;
    std::string widestCandidate;  // the first of the widest width
    int widestLanes = 0;
    for (const FilterKernel& kernel : builtKernels()) {
        ASSERT_TRUE(std::getline(lines, line)) << run.out;
        std::istringstream fields(line);
        std::string name, runs, rate, spread, rest;
        int lanes = 0;
        ASSERT_TRUE(fields >> name >> lanes >> runs >> rate >> spread) << line;
        EXPECT_FALSE(fields >> rest) << line;
        EXPECT_EQ(name, kernel.name);
        EXPECT_EQ(lanes, kernel.lanes) << kernel.name;
        ASSERT_TRUE(runs == "yes" || runs == "no") << line;
        EXPECT_EQ(runs == "yes", kernelRuns(kernel, features)) << kernel.name;
        const bool candidate = kernel.filterGroups != nullptr && runs == "yes";
        if (candidate && kernel.lanes > widestLanes) {
            widestCandidate = kernel.name;
            widestLanes = kernel.lanes;
        }
        if (timed && candidate) {
            EXPECT_GT(std::stod(rate), 0.0) << line;
            EXPECT_EQ(spread.back(), '%') << line;
            EXPECT_GE(std::stod(spread), 0.0) << line;
        } else {
            EXPECT_EQ(rate + " " + spread, "- -") << line;
        }
    }
    // Then a line for each kernel with more to say on this machine.
    for (const FilterKernel& kernel : builtKernels()) {
        const std::string note = kernelNote(kernel, features);
        if (note.empty()) continue;
        ASSERT_TRUE(std::getline(lines, line)) << run.out;
        EXPECT_EQ(line, std::string(kernel.name) + ": " + note);
    }
    const FilterKernel* used = automatic ? nullptr : runningKernel(build.setting, features);
    if (!automatic && used == nullptr) {
        EXPECT_EQ(run.status, 3);
        ASSERT_TRUE(std::getline(lines, line)) << run.out;
        EXPECT_EQ(line, buildLine);
        EXPECT_FALSE(std::getline(lines, line)) << line;
        const char* reason = findKernel(build.setting) == nullptr ? " kernel, which is not built into it"
                                                                  : " kernel, which this processor or";
        EXPECT_NE(run.err.find(std::string("pinned to the ") + build.setting + reason), std::string::npos) << run.err;
        return;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    if (timed) {
        ASSERT_TRUE(std::getline(lines, line)) << run.out;
        EXPECT_EQ(line.rfind("calibration: ", 0), 0u) << line;
        // A line for each width of several candidates, naming its fastest.
        std::map<int, int> widths;
        for (const FilterKernel& kernel : builtKernels())
            widths[kernel.lanes] += kernel.filterGroups != nullptr && kernelRuns(kernel, features);
        for (const auto& [lanes, count] : widths) {
            if (count < 2) continue;
            ASSERT_TRUE(std::getline(lines, line)) << run.out;
            EXPECT_EQ(line.rfind(std::to_string(lanes) + " lanes: ", 0), 0u) << line;
        }
    }
    ASSERT_TRUE(std::getline(lines, line)) << run.out;
    std::istringstream fields(line);
    std::string program, uses, name, why;
    ASSERT_TRUE(fields >> program >> uses >> name >> why) << line;
    EXPECT_EQ(program + " " + uses, "firbench uses:") << line;
    EXPECT_EQ(why, automatic ? "(auto:" : "(pinned") << line;
    if (automatic) {
        // The measured pick is one of the candidates; the widest unless the
        // line says a narrower one, or another of its width, was faster.
        const bool narrower = line.find("(auto: narrower than " + widestCandidate) != std::string::npos ||
                              line.find("(auto: as wide as " + widestCandidate) != std::string::npos;
        if (narrower) {
            EXPECT_NE(name, widestCandidate) << line;
        } else {
            EXPECT_EQ(name, widestCandidate.empty() ? "reference" : widestCandidate) << line;
        }
        const FilterKernel* named = runningKernel(name.c_str(), features);
        ASSERT_NE(named, nullptr) << line;
        EXPECT_TRUE(named->filterGroups != nullptr || widestCandidate.empty()) << line;
    } else {
        EXPECT_EQ(name, used->name);
    }
    ASSERT_TRUE(std::getline(lines, line)) << run.out;
    EXPECT_EQ(line, buildLine);
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Program, KernelsListing, ::testing::ValuesIn(kernelsPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// firbench-kernels --digest: one full call on a fresh filter per kernel, each
// digest on a line with the kernel's name, then the build; a digest other
// than the known one is an error, written after the digest line it is about.
// Without --all the kernel is the start-up choice's, a group kernel this
// machine runs (which one, the calibration of that run tells). The build
// checked against a wrong digest shows that a difference is caught, with
// every kernel (--all); under an emulator, where a full call takes minutes,
// only this build's own digest is checked.
std::string digestLine(std::uint64_t digest, const char* kernel) {
    std::ostringstream line;
    line << "state digest after one call: " << std::hex << digest << " (" << kernel << " kernel)";
    return line.str();
}

std::string mismatchLine(const char* kernel, std::uint64_t expected) {
    std::ostringstream err;
    err << std::hex << "firbench-kernels: the " << kernel << " kernel leaves the state digest " << oneCallDigest
        << " after one call, not " << expected << ": this build does not compute the same filter as every other\n";
    return err.str();
}

// The kernel a "state digest" line names, checked to be one the start-up
// choice may give here.
std::string chosenKernelOf(const std::string& out, const CpuFeatures& features) {
    std::smatch match;
    if (!std::regex_search(out, match,
                           std::regex("^state digest after one call: [0-9a-f]+ \\(([a-z0-9]+) kernel\\)\n")))
        return "";
    const FilterKernel* kernel = runningKernel(match[1].str().c_str(), features);
    const bool setting = std::string(FIRBENCH_KERNEL_SETTING) == "auto"
                             ? kernel != nullptr
                             : kernel != nullptr && std::string(kernel->name) == FIRBENCH_KERNEL_SETTING;
    return setting && (kernel->filterGroups != nullptr || widestRunning(features)->filterGroups == nullptr)
               ? kernel->name
               : "";
}

struct DigestCase {
    const char* name;
    const char* program;
    std::uint64_t expected;  // the digest the build checks against
    bool all;
};

const DigestCase digestCases[] = {
    {"this_build", FIRBENCH_KERNELS_PROGRAM, oneCallDigest, false},
    {"checked_against_a_wrong_digest", FIRBENCH_WRONG_DIGEST_KERNELS_PROGRAM, FIRBENCH_WRONG_DIGEST, true},
};

class KernelsDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(KernelsDigest, NamesEachKernelAndCatchesADifferentDigest) {
    const DigestCase& build = GetParam();
    const CpuFeatures features = detectCpuFeatures();
    if (build.all && std::string(FIRBENCH_EMULATOR) != "")
        GTEST_SKIP() << "every kernel's full call takes minutes here";
    const ProgramRun run = runProgram("", build.all ? "--digest --all" : "--digest", build.program);

    std::string expectedOut, expectedErr;
    for (const FilterKernel& kernel : builtKernels()) {
        if (build.all ? !kernelRuns(kernel, features) : kernel.name != chosenKernelOf(run.out, features)) continue;
        expectedOut += digestLine(oneCallDigest, kernel.name) + "\n";
        if (build.expected != oneCallDigest) expectedErr += mismatchLine(kernel.name, build.expected);
    }
    EXPECT_NE(expectedOut, "") << run.out;
    EXPECT_EQ(run.out, expectedOut + buildLine + "\n");
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_EQ(run.status, build.expected == oneCallDigest ? 0 : 4);
}

#if !defined(_WIN32)
// In a log of both streams, each mismatch follows its digest line: for the
// builds that mismatch.
class KernelsDigestMismatch : public KernelsDigest {};

TEST_P(KernelsDigestMismatch, ADigestLineComesBeforeItsMismatch) {
    const DigestCase& build = GetParam();
    const ProgramRun run = runProgram("", "--digest 2>&1 | cat", build.program);
    const CpuFeatures features = detectCpuFeatures();
    const std::string kernel = chosenKernelOf(run.out, features);
    ASSERT_NE(kernel, "") << run.out;
    EXPECT_EQ(run.out, digestLine(oneCallDigest, kernel.c_str()) + "\n" + mismatchLine(kernel.c_str(), build.expected) +
                           buildLine + "\n");
}
#endif

const auto digestCaseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Program, KernelsDigest, ::testing::ValuesIn(digestCases), digestCaseName);
#if !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Program, KernelsDigestMismatch, ::testing::Values(digestCases[1]), digestCaseName);
#endif

// Each refusal names the argument, then gives the usage; --help alone gives
// the usage on standard output.
TEST(Program, KernelsRefusesUnknownArguments) {
    const std::string usage = "usage: firbench-kernels [--digest [--all]]\n";
    struct Case {
        const char* arguments;
        const char* refusal;
    };
    for (const Case c :
         {Case{"--bogus", "unknown argument '--bogus'"}, Case{"--digest extra", "unknown argument 'extra'"},
          Case{"--digest --digest", "argument given twice: '--digest'"},
          Case{"--all", "--all only goes with --digest: '--all'"},
          Case{"--help --digest", "unknown argument '--help'"}}) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = runProgram("", c.arguments, FIRBENCH_KERNELS_PROGRAM);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("firbench-kernels: ") + c.refusal + "\n" + usage);
    }
    const ProgramRun help = runProgram("", "--help", FIRBENCH_KERNELS_PROGRAM);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage);
    EXPECT_EQ(help.err, "");
}

#if !defined(_WIN32)
TEST(Program, KernelsSaysWhyItsListCannotBeWritten) {
    const ProgramRun run = runProgram("", ">/dev/full", FIRBENCH_KERNELS_PROGRAM);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("firbench-kernels: could not write the list: ") + std::strerror(ENOSPC) + "\n");
}
#endif

}  // namespace
}  // namespace firbench
