// Helpers shared by the tests.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "filter/filter.h"

namespace firbench {

inline std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

// Puts the filter back into the state the process starts with.
inline void resetFilterState() {
    std::fill(std::begin(sampleHistory), std::end(sampleHistory), 0.0);
    std::fill(std::begin(outputHistory), std::end(outputHistory), 0.0);
    historyWritePos = historyMask;
    outputPos = 0;
    tickCount = 0;
    operationCount = 0;
}

}  // namespace firbench
