// For a build of firbench whose run leaves one wrong output: its main.cpp
// is compiled with runFilter renamed to this function (tests/CMakeLists.txt),
// which runs the filter and then flips the lowest bit of one output.
#include <bit>
#include <cstdint>

#include "filter/filter.h"

namespace firbench {

// The tick within the call whose output is made wrong; program_test.cpp
// expects the self-check to name it.
constexpr std::int32_t wrongTick = ticksPerRun - 1000;

void runFilterWithOneWrongOutput() {
    runFilter();
    double& output = outputHistory[(outputPos - (ticksPerRun - wrongTick)) & outputMask];
    output = std::bit_cast<double>(std::bit_cast<std::uint64_t>(output) ^ 1u);
}

}  // namespace firbench
