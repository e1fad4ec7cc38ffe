// The checks of the state a run leaves: the self-check, which recomputes one
// tap at a time the outputs the ring holds, and the state digest that
// compares two builds or machines.
#include <bit>
#include <cstring>
#include <memory>

#include "filter.h"

namespace firbench {

std::int32_t firstWrongOutput(const FilterStateView& state, std::int32_t callTicks) {
    const std::int32_t held = callTicks < outputSize ? callTicks : outputSize;
    std::int32_t first = callTicks - held;
    if (first < tapCount - 1) first = tapCount - 1;
    // Four ticks at a time, each summed on its own in tap order: the four
    // chains of additions overlap, and each sum is still the reference one.
    constexpr int together = 4;
    for (std::int32_t k = first; k < callTicks; k += together) {
        double sums[together] = {};
        for (int t = 0; t < tapCount; ++t) {
            for (int i = 0; i < together; ++i) sums[i] += static_cast<double>(k + i - t) * filterCoefficients[t];
        }
        for (int i = 0; i < together && k + i < callTicks; ++i) {
            const double stored = state.outputHistory[(state.outputPos - (callTicks - (k + i))) & outputMask];
            if (std::memcmp(&stored, &sums[i], sizeof stored) != 0) return k + i;
        }
    }
    return -1;
}

std::uint64_t stateDigest(const FilterStateView& state) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    const auto mix = [&hash](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xffu)) * 0x100000001b3u;
    };
    for (double sample : state.sampleHistory) mix(std::bit_cast<std::uint64_t>(sample), 8);
    for (double output : state.outputHistory) mix(std::bit_cast<std::uint64_t>(output), 8);
    mix(static_cast<std::uint32_t>(state.historyWritePos), 4);
    mix(static_cast<std::uint32_t>(state.outputPos), 4);
    mix(static_cast<std::uint64_t>(state.tickCount), 8);
    mix(static_cast<std::uint64_t>(state.operationCount), 8);
    return hash;
}

std::uint64_t oneCallStateDigest(const FilterKernel& kernel) {
    // On the heap: an instance is over half a megabyte.
    const auto fresh = std::make_unique<FilterInstance>();
    advanceWith(kernel, stateOf(*fresh), ticksPerRun);
    return stateDigest(stateOf(*fresh));
}

}  // namespace firbench
