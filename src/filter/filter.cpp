// The program's filter state, its reset, runFilter, and the pass driver that
// advances any filter through a kernel: whole passes of whole groups through
// the group kernel, the ticks left over through the reference kernel
// (kernel_reference.cpp). The checks of a state that a run leaves are in
// self_check.cpp.
#include "filter.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "kernel_registry.h"

// Every product and every partial sum must round to IEEE double. Evaluation
// in a wider format (the x87 unit without 53-bit precision control) would
// change the results.
static_assert(std::numeric_limits<double>::is_iec559, "firbench needs IEEE double arithmetic");
#if defined(FLT_EVAL_METHOD)
#if FLT_EVAL_METHOD != 0
#error "firbench needs doubles evaluated in double precision (FLT_EVAL_METHOD == 0)"
#endif
#elif !defined(_M_X64) && !defined(_M_ARM64)
#error "cannot tell how this compiler evaluates doubles (FLT_EVAL_METHOD is not defined)"
#endif

namespace firbench {

alignas(64) double sampleHistory[historySize] = {};
std::int32_t historyWritePos = initialState.historyWritePos;
alignas(64) double outputHistory[outputSize] = {};
std::int32_t outputPos = initialState.outputPos;
std::int64_t tickCount = initialState.tickCount;
std::int64_t operationCount = initialState.operationCount;

namespace {
PassBuffers programBuffers;
// The reference kernel until main sets the one it chose.
std::atomic<const FilterKernel*> active{&kernelRegistry[0]};
constexpr std::int32_t olderSamples = tapCount - 1;
}  // namespace

FilterStateView programState() {
    return {sampleHistory, historyWritePos, outputHistory, outputPos, tickCount, operationCount, programBuffers};
}

FilterStateView stateOf(FilterInstance& f) {
    return {f.sampleHistory, f.historyWritePos, f.outputHistory, f.outputPos, f.tickCount, f.operationCount, f.buffers};
}

void resetState(const FilterStateView& state) {
    std::fill(std::begin(state.sampleHistory), std::end(state.sampleHistory), initialState.ringValue);
    std::fill(std::begin(state.outputHistory), std::end(state.outputHistory), initialState.ringValue);
    state.historyWritePos = initialState.historyWritePos;
    state.outputPos = initialState.outputPos;
    state.tickCount = initialState.tickCount;
    state.operationCount = initialState.operationCount;
}

const FilterKernel* activeKernel() { return active.load(std::memory_order_acquire); }

void setActiveKernel(const FilterKernel* kernel) { active.store(kernel, std::memory_order_release); }

void runFilter() { advanceFilter(ticksPerRun); }

void advanceFilter(std::int32_t ticks) { advanceWith(*activeKernel(), programState(), ticks); }

void advanceWith(const FilterKernel& kernel, const FilterStateView& state, std::int32_t ticks) {
    if (ticks <= 0) return;
    if (kernel.filterGroups == nullptr) {
        reference::advance(state, 0, ticks);
        return;
    }
    double* const passSamples = state.buffers.samples;
    double* const passOutputs = state.buffers.outputs;

    // The sample written t ticks before this call sits t slots above the
    // write position.
    const std::int32_t firstWritePos = state.historyWritePos;
    bool samplesFinite = true;  // the ramp always is; the history may not be
    for (std::int32_t t = 1; t <= olderSamples; ++t) {
        const double sample = state.sampleHistory[(firstWritePos + t) & historyMask];
        passSamples[olderSamples - t] = sample;
        samplesFinite = samplesFinite && std::isfinite(sample);
    }

    const std::int32_t grouped = ticks - ticks % kernel.groupTicks;
    std::int32_t outPos = state.outputPos;
    for (std::int32_t done = 0; done < grouped;) {
        const std::int32_t n = std::min(passTicks, grouped - done);
        // Straight into the output ring, unless the pass wraps around its end.
        const std::int32_t beforeWrap = std::min(n, outputSize - outPos);
        double* outputs = beforeWrap == n ? state.outputHistory + outPos : passOutputs;
        kernel.filterGroups(passSamples + olderSamples, done, outputs, n / kernel.groupTicks, samplesFinite);
        if (outputs == passOutputs) {
            std::memcpy(state.outputHistory + outPos, passOutputs, sizeof(double) * beforeWrap);
            std::memcpy(state.outputHistory, passOutputs + beforeWrap, sizeof(double) * (n - beforeWrap));
        }
        outPos = (outPos + n) & outputMask;

        // The newest 163 samples are the older ones of the next pass: all of
        // them from the ramp once a pass has had that many.
        std::memmove(passSamples, passSamples + n, sizeof(double) * olderSamples);
        samplesFinite = samplesFinite || n >= olderSamples;
        done += n;
    }

    // Nothing reads the sample ring during a call, so only the samples that
    // stay in it are stored: tick k of the call writes slot firstWritePos - k.
    for (std::int32_t k = std::max(0, grouped - historySize); k < grouped; ++k) {
        state.sampleHistory[(firstWritePos - k) & historyMask] = static_cast<double>(k);
    }
    state.historyWritePos = (firstWritePos - grouped) & historyMask;
    state.outputPos = outPos;
    state.tickCount += grouped;
    state.operationCount += static_cast<std::int64_t>(grouped) * tapCount;

    // Fewer ticks than a group are left: one at a time.
    reference::advance(state, grouped, ticks - grouped);
}

}  // namespace firbench
