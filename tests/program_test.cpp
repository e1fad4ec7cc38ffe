// firbench, the built program, run as a user runs it: its report, its
// arguments and environment, its failures and its pinned builds.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include "app/report.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_support.h"

namespace firbench {
namespace {

const char* const firstLine = "Processed 60000000 ticks,  calculated 9840000000 base filtering operations \n";

// The second line must follow from its own elapsed time: the time is a whole
// number of milliseconds, and the rates are the counts divided by it. The
// time is stored in *seconds if given.
void expectConsistentReport(const std::string& out, double* seconds = nullptr) {
    ASSERT_EQ(out.rfind(firstLine, 0), 0u) << out;
    const std::string second = out.substr(std::string(firstLine).size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(second, match,
                                 std::regex("The time to calculate=  (-?[0-9]+)\\.([0-9]{3})000 seconds, "
                                            "Ticks per second = [-0-9.inf]+,  base filtering operations "
                                            "per second = [-0-9.inf]+ \n")))
        << second;
    const long long milliseconds = std::stoll(match[1].str()) * 1000 + std::stoll(match[2].str());
    char expected[reportCapacity];
    const std::size_t length =
        formatReport(expected, 60'000'000, 9'840'000'000, elapsedSeconds(0, static_cast<std::int32_t>(milliseconds)));
    EXPECT_EQ(out, std::string(expected, length));
    if (seconds != nullptr) *seconds = static_cast<double>(milliseconds) / 1000;
}

// Each case runs the whole benchmark; as parameters they run in parallel.
struct Invocation {
    const char* name;
    const char* environment;
    const char* arguments;
};

const Invocation invocations[] = {
    {"no_arguments", "", ""},
#if defined(_WIN32)
    {"arguments_and_environment", "set LANG=de_DE.UTF-8&& set LC_ALL=de_DE&& set TZ=NZST-12NZDT&&",
     "--help -n 5 \"two words\" NUL"},
#else
    {"arguments_and_empty_environment", "env -i", "--help -n 5 'two words' /dev/null"},
    {"foreign_locale",
     "env LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 LC_NUMERIC=de_DE.UTF-8 TZ=Pacific/Chatham POSIXLY_CORRECT=1", "-"},
#endif
};

class ProgramInvocation : public ::testing::TestWithParam<Invocation> {};

TEST_P(ProgramInvocation, IgnoresArgumentsAndEnvironment) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = runProgram(GetParam().environment, GetParam().arguments);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    double seconds = -1;
    expectConsistentReport(run.out, &seconds);
    // The run is timed inside the process, so it took no longer than the
    // process did, however busy the machine (a clock of the wrong unit is
    // a thousand times off).
    EXPECT_GE(seconds, 0.0);
    EXPECT_LE(seconds, wall.count()) << "the process took " << wall.count() << " s";
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramInvocation, ::testing::ValuesIn(invocations),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// firbench fails, and says why, when its report cannot be written.
struct Redirection {
    const char* name;
    const char* program;
    const char* redirect;
    const char* message;  // what comes before the reason
    int error;            // whose reason it is
};

class UnwritableOutput : public ::testing::TestWithParam<Redirection> {};

TEST_P(UnwritableOutput, IsAFailureThatSaysWhy) {
    const Redirection& c = GetParam();
    if (c.error == EBADF && std::string(FIRBENCH_EMULATOR) != "") {
        GTEST_SKIP() << "an emulator opens files of its own, and the first one takes the closed descriptor";
    }
    const ProgramRun run = runProgram("", c.redirect, c.program);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(c.message) + std::strerror(c.error) + "\n");
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Program, UnwritableOutput,
                         ::testing::Values(Redirection{"full_device", FIRBENCH_PROGRAM, ">/dev/full",
                                                       "firbench: could not write the report: ", ENOSPC},
                                           Redirection{"closed", FIRBENCH_PROGRAM, ">&-",
                                                       "firbench: could not write the report: ", EBADF}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// A run that leaves a wrong output has still written its report; the
// self-check then names the tick and the kernel, and fails the process.
TEST(Program, AWrongOutputFailsTheSelfCheck) {
    if (std::string(FIRBENCH_EMULATOR) != "") {
        GTEST_SKIP() << "a whole run under the emulator takes minutes; the check is the same code natively";
    }
    const ProgramRun run = runProgram("", "", FIRBENCH_ONE_WRONG_OUTPUT_PROGRAM);
    EXPECT_EQ(run.status, 2);
    expectConsistentReport(run.out);
    // The kernel that ran is the one the start-up picked: any group kernel
    // that runs here, never the reference kernel the filter starts with.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        run.err, match,
        std::regex("firbench: self-check failed: the output of tick " + std::to_string(ticksPerRun - 1000) +
                   " differs from plain IEEE double arithmetic \\(([a-z0-9_]+) kernel\\)\n")))
        << run.err;
    const FilterKernel* kernel = findKernel(match[1].str().c_str());
    ASSERT_NE(kernel, nullptr) << match[1];
    const CpuFeatures features = detectCpuFeatures();
    EXPECT_TRUE(kernelRuns(*kernel, features)) << kernel->name;
    EXPECT_TRUE(kernel->filterGroups != nullptr || widestRunning(features)->filterGroups == nullptr) << kernel->name;
}

// A build pinned to a kernel this machine lacks, or to one not built in,
// stops at start-up and says which of the two it is.
struct PinnedBuild {
    const char* kernel;
    const char* program;
};

const PinnedBuild pinnedBuilds[] = {
    {"avx2", FIRBENCH_PINNED_AVX2_PROGRAM},
#if defined(FIRBENCH_PINNED_AVX512_PROGRAM)
    {"avx512", FIRBENCH_PINNED_AVX512_PROGRAM},
#endif
};

class PinnedProgram : public ::testing::TestWithParam<PinnedBuild> {};

TEST_P(PinnedProgram, RunsOnlyAKernelBuiltInThatTheMachineRuns) {
    const PinnedBuild& build = GetParam();
    const ProgramRun run = runProgram("", "", build.program);
    const FilterKernel* kernel = findKernel(build.kernel);
    if (kernel != nullptr && kernelRuns(*kernel, detectCpuFeatures())) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        expectConsistentReport(run.out);
        return;
    }
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              std::string("firbench: this build is pinned to the ") + build.kernel +
                  (kernel == nullptr ? " kernel, which is not built into it\n"
                                     : " kernel, which this processor or operating system does not support\n"));
}

INSTANTIATE_TEST_SUITE_P(Program, PinnedProgram, ::testing::ValuesIn(pinnedBuilds),
                         [](const auto& info) { return std::string(info.param.kernel); });

#if defined(FIRBENCH_I686)
// qemu-user takes the processor to emulate from QEMU_CPU: a Pentium II has
// no SSE at all, a Pentium III SSE without SSE2. (The C library of an i686
// build needs CMOV, which the first Pentium lacks.)
TEST(Program, AProcessorWithoutSse2IsRefusedAtStartUp) {
    if (std::string(FIRBENCH_EMULATOR).find("qemu-i386") == std::string::npos) {
        GTEST_SKIP() << "needs qemu-i386 to emulate a processor without SSE2";
    }
    for (const char* cpu : {"pentium2", "pentium3"}) {
        for (const char* program : {FIRBENCH_PROGRAM, FIRBENCH_KERNELS_PROGRAM}) {
            SCOPED_TRACE(std::string(cpu) + " " + program);
            const ProgramRun run = runProgram(std::string("QEMU_CPU=") + cpu, "", program);
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "firbench: this build computes with SSE2, which this processor does not support\n");
        }
    }
}
#endif

}  // namespace
}  // namespace firbench
