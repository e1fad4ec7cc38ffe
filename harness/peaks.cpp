// The registry of the peak probes: one FIRBENCH_PEAK_PROBE(name, width,
// feature) line for each, in the header harness/CMakeLists.txt generates from
// its firbench_add_peak lines.
#include <cstdint>
#include <span>
#include <string_view>

#include "peak.h"

namespace firbench_bench {

#define FIRBENCH_PEAK_PROBE(name, width, feature) \
    namespace peak_##name {                       \
        std::int64_t spin(std::int64_t rounds);   \
    }
#include "peak_probes.inc"
#undef FIRBENCH_PEAK_PROBE

namespace {

constexpr PeakProbe probes[] = {
#define FIRBENCH_PEAK_PROBE(name, width, feature) {#name, width, feature, peak_##name::spin},
#include "peak_probes.inc"
#undef FIRBENCH_PEAK_PROBE
};

}  // namespace

std::span<const PeakProbe> peakProbes() { return probes; }

const PeakProbe* runningProbe(std::string_view width, const firbench::CpuFeatures& features) {
    const PeakProbe* found = nullptr;
    for (const PeakProbe& probe : probes) {
        if (probe.width == width && (probe.feature == nullptr || features.*probe.feature)) found = &probe;
    }
    return found;
}

}  // namespace firbench_bench
