// Helpers shared by the tests.
#pragma once

#include <bit>
#include <cstdint>

#include "filter/filter.h"

namespace firbench {

inline std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

// Puts the program's filter back into the state the process starts with.
inline void resetFilterState() { resetState(programState()); }

}  // namespace firbench
