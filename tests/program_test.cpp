// The built program, run as a user runs it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/build_info.h"
#include "app/report.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_support.h"

#if defined(_WIN32)
#include <process.h>
#define popen _popen
#define pclose _pclose
#define getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace firbench {
namespace {

struct ProgramRun {
    std::string out, err;
    int status = -1;
};

// In text mode, as the pipe is read: Windows writes a line end as CR LF.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program through the shell: prefix may set up the environment,
// suffix holds arguments and redirections.
ProgramRun runProgram(const std::string& prefix, const std::string& suffix, const char* program = FIRBENCH_PROGRAM) {
    // Tests run in parallel processes, and other builds' tests may run beside
    // them: each needs a file of its own.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '_' : c;
    const std::string errPath =
        ::testing::TempDir() + "firbench_stderr_" + std::to_string(getpid()) + "_" + name + ".txt";
    std::string command = prefix + " " FIRBENCH_EMULATOR " \"" + program + "\" " + suffix + " 2>\"" + errPath + "\"";
#if defined(_WIN32)
    // cmd /c drops the first and the last quote of a line with several.
    command = "\"" + command + "\"";
#endif
    ProgramRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.out.append(chunk, n);
    const int status = pclose(pipe);
#if defined(_WIN32)
    run.status = status;
#else
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    run.err = readFile(errPath);
    std::remove(errPath.c_str());
    return run;
}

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
// Both programs fail, and say why, when their output cannot be written.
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
                                                       "firbench: could not write the report: ", EBADF},
                                           Redirection{"kernels_full_device", FIRBENCH_KERNELS_PROGRAM, ">/dev/full",
                                                       "firbench-kernels: could not write the list: ", ENOSPC}),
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
    // The kernel is the one the start-up picked: any that runs here.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        run.err, match,
        std::regex("firbench: self-check failed: the output of tick " + std::to_string(ticksPerRun - 1000) +
                   " differs from plain IEEE double arithmetic \\(([a-z0-9_]+) kernel\\)\n")))
        << run.err;
    const FilterKernel* kernel = findKernel(match[1].str().c_str());
    ASSERT_NE(kernel, nullptr) << match[1];
    EXPECT_TRUE(kernelRuns(*kernel, detectCpuFeatures())) << kernel->name;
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

// firbench-kernels lists every kernel of the registry in order, with its
// lanes, whether this machine runs it and, where the build chooses at
// start-up between more than one group kernel, the median and spread of each
// one's calibration rounds; then the kernel firbench uses and what built it.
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
};

// The last line of the list and of the digests: the compiler and the flags
// of this build, as CMake knew them.
const std::string buildLine = std::string("built with: ") + FIRBENCH_BUILD_COMPILER +
                              "; flags: " + (*FIRBENCH_BUILD_FLAGS ? FIRBENCH_BUILD_FLAGS : "(none)") +
                              "; commit: " FIRBENCH_BUILD_COMMIT;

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
    std::string widestCandidate;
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
        if (candidate) widestCandidate = kernel.name;
        if (timed && candidate) {
            EXPECT_GT(std::stod(rate), 0.0) << line;
            EXPECT_EQ(spread.back(), '%') << line;
            EXPECT_GE(std::stod(spread), 0.0) << line;
        } else {
            EXPECT_EQ(rate + " " + spread, "- -") << line;
        }
    }
    const FilterKernel* used = automatic ? nullptr : chooseKernel(build.setting, features);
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
    }
    ASSERT_TRUE(std::getline(lines, line)) << run.out;
    std::istringstream fields(line);
    std::string program, uses, name, why;
    ASSERT_TRUE(fields >> program >> uses >> name >> why) << line;
    EXPECT_EQ(program + " " + uses, "firbench uses:") << line;
    EXPECT_EQ(why, automatic ? "(auto:" : "(pinned") << line;
    if (automatic) {
        // The measured pick is one of the candidates; the widest unless the
        // line says a narrower one was faster.
        const bool narrower = line.find("(auto: narrower than " + widestCandidate + ", ") != std::string::npos;
        if (!narrower) {
            EXPECT_EQ(name, widestCandidate.empty() ? "reference" : widestCandidate) << line;
        }
        const FilterKernel* named = chooseKernel(name.c_str(), features);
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
// than the known one is an error. The build checked against a wrong digest
// shows that a difference is caught, with every kernel (--all); under an
// emulator, where a full call takes minutes, only this build's own digest is
// checked, with the kernel firbench uses.
std::string digestLine(std::uint64_t digest, const char* kernel) {
    std::ostringstream line;
    line << "state digest after one call: " << std::hex << digest << " (" << kernel << " kernel)";
    return line.str();
}

struct DigestCase {
    const char* name;
    const char* program;
    std::uint64_t expected;  // the digest the build checks against
};

const DigestCase digestCases[] = {
    {"this_build", FIRBENCH_KERNELS_PROGRAM, oneCallDigest},
    {"checked_against_a_wrong_digest", FIRBENCH_WRONG_DIGEST_KERNELS_PROGRAM, FIRBENCH_WRONG_DIGEST},
};

class KernelsDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(KernelsDigest, NamesEachKernelAndCatchesADifferentDigest) {
    const DigestCase& build = GetParam();
    const CpuFeatures features = detectCpuFeatures();
    const FilterKernel* used = chooseKernel(FIRBENCH_KERNEL_SETTING, features);
    ASSERT_NE(used, nullptr);
    const bool all = build.expected != oneCallDigest;
    if (all && std::string(FIRBENCH_EMULATOR) != "") GTEST_SKIP() << "every kernel's full call takes minutes here";
    const ProgramRun run = runProgram("", all ? "--digest --all" : "--digest", build.program);

    std::string expectedOut, expectedErr;
    for (const FilterKernel& kernel : builtKernels()) {
        if (all ? !kernelRuns(kernel, features) : &kernel != used) continue;
        expectedOut += digestLine(oneCallDigest, kernel.name) + "\n";
        if (build.expected != oneCallDigest) {
            std::ostringstream err;
            err << std::hex << "firbench-kernels: the " << kernel.name << " kernel leaves the state digest "
                << oneCallDigest << " after one call, not " << build.expected
                << ": this build does not compute the same filter as every other\n";
            expectedErr += err.str();
        }
    }
    EXPECT_EQ(run.out, expectedOut + buildLine + "\n");
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_EQ(run.status, build.expected == oneCallDigest ? 0 : 4);
}

INSTANTIATE_TEST_SUITE_P(Program, KernelsDigest, ::testing::ValuesIn(digestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, KernelsRefusesUnknownArguments) {
    for (const char* arguments : {"--all", "--digest --digest", "--digest extra", "--help"}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = runProgram("", arguments, FIRBENCH_KERNELS_PROGRAM);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("usage: firbench-kernels ", 0), 0u) << run.err;
    }
}

}  // namespace
}  // namespace firbench
