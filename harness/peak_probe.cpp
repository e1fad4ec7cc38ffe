// One peak probe (peak.h), built once for each width by firbench_add_peak
// (harness/CMakeLists.txt): FIRBENCH_PEAK_NAMESPACE names it,
// FIRBENCH_PEAK_LANES gives the doubles in each of its registers (1 for the
// scalar probe), and the probe's own compiler flags its instruction set.
// Its loop is the one of every probe, peak_chains.h.
#include <cstdint>

#include "peak_chains.h"

namespace firbench_bench::FIRBENCH_PEAK_NAMESPACE {

std::int64_t spin(std::int64_t rounds) { return spinChains<FIRBENCH_PEAK_LANES>(rounds); }

}  // namespace firbench_bench::FIRBENCH_PEAK_NAMESPACE
