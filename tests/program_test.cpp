// The built program, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/report.h"
#include "filter/kernels.h"
#include "test_support.h"

#if defined(_WIN32)
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace firbench {
namespace {

struct ProgramRun {
    std::string out, err;
    int status = -1;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program through the shell: prefix may set up the environment,
// suffix holds arguments and redirections.
ProgramRun runProgram(const std::string& prefix, const std::string& suffix, const char* program = FIRBENCH_PROGRAM) {
    // Tests run in parallel processes: each needs its own file.
    const std::string errPath = ::testing::TempDir() + "firbench_stderr_" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    const std::string command =
        prefix + " " FIRBENCH_EMULATOR " \"" + program + "\" " + suffix + " 2>\"" + errPath + "\"";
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
// number of milliseconds, and the rates are the counts divided by it.
void expectConsistentReport(const std::string& out) {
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
}

TEST(Program, IgnoresArgumentsAndEnvironment) {
    struct Case {
        const char* environment;
        const char* arguments;
    };
    const Case cases[] = {
        {"", ""},
#if !defined(_WIN32)
        {"env -i", "--help -n 5 'two words' /dev/null"},
        {"env LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 LC_NUMERIC=de_DE.UTF-8 TZ=Pacific/Chatham POSIXLY_CORRECT=1",
         "-"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.environment) + " | " + c.arguments);
        const ProgramRun run = runProgram(c.environment, c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        expectConsistentReport(run.out);
    }
}

#if !defined(_WIN32)
TEST(Program, AReportThatCannotBeWrittenIsAFailure) {
    for (const char* redirect : {">/dev/full", ">&-"}) {
        SCOPED_TRACE(redirect);
        const ProgramRun run = runProgram("", redirect);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("firbench: could not write the report: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_EQ(run.out, "");
    }
}
#endif

#if defined(FIRBENCH_PINNED_PROGRAM)
TEST(Program, APinnedKernelTheMachineLacksIsRefusedAtStartUp) {
    const ProgramRun run = runProgram("", "", FIRBENCH_PINNED_PROGRAM);
    if (detectCpuFeatures().avx512f) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        expectConsistentReport(run.out);
    } else {
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "firbench: this build is pinned to the avx512 kernel, which this processor or operating system "
                  "does not support\n");
    }
}
#endif

}  // namespace
}  // namespace firbench
