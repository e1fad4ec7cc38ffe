// Runs the built programs as a user runs them, for the program tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/build_info.h"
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

// In text mode, as the pipe is read: Windows writes a line end as CR LF.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Runs the program through the shell: prefix may set up the environment,
// suffix holds arguments and redirections.
ProgramRun runProgram(const std::string& prefix, const std::string& suffix, const char* program) {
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

const std::string buildLine = std::string("built with: ") + FIRBENCH_BUILD_COMPILER +
                              "; flags: " + (*FIRBENCH_BUILD_FLAGS ? FIRBENCH_BUILD_FLAGS : "(none)") +
                              "; commit: " FIRBENCH_BUILD_COMMIT;

}  // namespace firbench
