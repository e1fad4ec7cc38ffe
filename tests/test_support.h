// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "filter/filter.h"
#include "filter/kernels.h"

namespace firbench {

inline std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

// Puts the program's filter back into the state the process starts with, and
// has runFilter and advanceFilter use the widest kernel this machine runs:
// the tests' stand-in for the start-up choice, which times the kernels.
inline void resetFilterState() {
    resetState(programState());
    setActiveKernel(widestRunning(detectCpuFeatures()));
}

// A copy of a filter's rings, positions and counters.
inline std::unique_ptr<FilterInstance> copyOf(const FilterStateView& state) {
    auto copy = std::make_unique<FilterInstance>();
    std::copy(std::begin(state.sampleHistory), std::end(state.sampleHistory), copy->sampleHistory);
    std::copy(std::begin(state.outputHistory), std::end(state.outputHistory), copy->outputHistory);
    copy->historyWritePos = state.historyWritePos;
    copy->outputPos = state.outputPos;
    copy->tickCount = state.tickCount;
    copy->operationCount = state.operationCount;
    return copy;
}

// Rings, positions and counters, bit for bit, with the first differing slot
// of each ring named.
inline void expectSameState(const FilterStateView& expected, const FilterStateView& actual) {
    EXPECT_EQ(actual.historyWritePos, expected.historyWritePos);
    EXPECT_EQ(actual.outputPos, expected.outputPos);
    EXPECT_EQ(actual.tickCount, expected.tickCount);
    EXPECT_EQ(actual.operationCount, expected.operationCount);
    const auto firstDifference = [](const double* a, const double* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return static_cast<std::ptrdiff_t>(i);
        }
        return std::ptrdiff_t{-1};
    };
    EXPECT_EQ(firstDifference(expected.sampleHistory, actual.sampleHistory, historySize), -1) << "sampleHistory";
    EXPECT_EQ(firstDifference(expected.outputHistory, actual.outputHistory, outputSize), -1) << "outputHistory";
}

// What a program run left: its standard output and error, and its exit
// status.
struct ProgramRun {
    std::string out, err;
    int status = -1;
};

// Runs the program through the shell (tests/program_run.cpp): prefix may set
// up the environment, suffix holds arguments and redirections.
ProgramRun runProgram(const std::string& prefix, const std::string& suffix, const char* program = FIRBENCH_PROGRAM);

// The last line of firbench-kernels' list and digests: the compiler and the
// flags of this build, as CMake knew them.
extern const std::string buildLine;

}  // namespace firbench
